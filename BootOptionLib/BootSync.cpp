// Boot-option synchronisation before a remote boot. Cost: the candidates are built once per
// device; every stored option is then compared with the candidate list and, for liveness, with
// the handles once, so one run is O(options x devices) comparisons.
#include "BootOptionLib/BootSync.h"

#include "BootOptionLib/Boot.h"
#include "BootOptionLib/BootDevice.h"
#include "BootOptionLib/BootFile.h"
#include "BootOptionLib/BootPolicy.h"
#include "BootOptionLib/LoadOptionInternal.h"
#include "Kit/Print.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/PlatformBootConfig.h"
#include "Uefi/BlockIo.h"
#include "Uefi/ComponentName2.h"
#include "Uefi/LoadFile.h"
#include "Uefi/PciIo.h"
#include "Uefi/SimpleFileSystem.h"

namespace {

// The older Component Name protocol: the same table with ISO 639-2 languages.
struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                        EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName);
  CHAR8 *SupportedLanguages;
};
constexpr EFI_GUID kComponentNameGuid = {0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

constexpr UINT32 kOpenByChildController = 0x08;
constexpr UINT32 kOpenByDriver = 0x10;
constexpr UINTN kDescriptionBufferBytes = 200;
constexpr UINT32 kSyncClassMask = 0x7F8;
const CHAR16 *const kNonBlockDescription = u"UEFI Non-Block Boot Device";

// Looked up once per run: the synchronisation runs once per boot.
const KzExcludedDescriptions *gExcluded;

VOID LookUpExcludedList() {
  PlatformBootConfigProtocol *Record = nullptr;
  LocateProtocol(&Record);
  gExcluded = Record ? Record->ExcludedDescriptions : nullptr;
}

BOOLEAN IsExcluded(const LoadOptionRecord &Option) {
  if (kzbol::IsBbsPath(Option.FilePath) || Option.Description == nullptr) return FALSE;
  const KzExcludedDescriptions *List = gExcluded;
  if (List == nullptr || List->Descriptions == nullptr) return FALSE;
  for (UINTN I = 0; I < List->Count; ++I) {
    if (List->Descriptions[I] != nullptr && StrCmp(List->Descriptions[I], Option.Description) == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN StartsWithHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && DevicePathType(Path) == MEDIA_DEVICE_PATH && DevicePathSubType(Path) == MEDIA_HARDDRIVE_DP;
}

BOOLEAN HasAutoTag(const LoadOptionRecord &Option) {
  return Option.OptionalDataSize == sizeof(EFI_GUID) && Option.OptionalData != nullptr &&
         CompareMem(Option.OptionalData, &gAutoOptionTagGuid, sizeof(EFI_GUID)) == 0;
}

// A's first Length bytes equal B's, both at least that long.
BOOLEAN PathPrefixBytes(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B, UINTN Length) {
  return GetDevicePathSize(A) >= Length && GetDevicePathSize(B) >= Length && CompareMem(A, B, Length) == 0;
}

EFI_DEVICE_PATH_PROTOCOL *HandlePath(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  HandleProtocol(Handle, &Path);
  return GetDevicePathSize(Path) ? Path : nullptr;
}

// The handle's path without its end node begins Path.
BOOLEAN HandleIsPrefixOf(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Own = HandlePath(Handle);
  if (Own == nullptr) return FALSE;
  const UINTN Size = GetDevicePathSize(Own) - 4;
  return GetDevicePathSize(Path) >= Size && CompareMem(Own, Path, Size) == 0;
}

BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &Guid, &Interface));
}

// The candidate array, grown one record at a time.
struct CandidateList {
  LoadOptionRecord *Items = nullptr;
  UINTN Count = 0;
  // FALSE once a present device could not be listed (no pool, a lookup that failed): the list
  // then cannot tell which devices are gone.
  BOOLEAN Complete = TRUE;
  ~CandidateList() {
    if (Items) FreeLoadOptions(Items, Count);
  }
  // Takes the description (NULL: it could not be made); a failed allocation drops the candidate.
  VOID Add(CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *Path, UINT32 Flags) {
    PoolPtr<CHAR16> Owned(Description);
    Complete = Complete && Owned && Path != nullptr;
    if (!Owned || Path == nullptr) return;
    auto *Grown = static_cast<LoadOptionRecord *>(
        ReallocatePool(Count * sizeof(LoadOptionRecord), (Count + 1) * sizeof(LoadOptionRecord), Items));
    if (Grown == nullptr) {
      Complete = FALSE;
      return;
    }
    Items = Grown;
    const KzOptionTrailer Trailer = {Flags, KZ_OPTION_SIGNATURE};
    if (EFI_ERROR(InitLoadOption(&Items[Count], OPTION_NUMBER_NONE, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, Owned.get(),
                                 Path, nullptr, 0, &Trailer))) {
      Complete = FALSE;
      return;
    }
    ++Count;
  }
  // A handle lookup that found none is no failure.
  VOID Located(EFI_STATUS Status) { Complete = Complete && (!EFI_ERROR(Status) || Status == EFI_NOT_FOUND); }
  LoadOptionRecord *Release(UINTN *Out) {
    *Out = Count;
    LoadOptionRecord *R = Items;
    Items = nullptr;
    Count = 0;
    if (*Out == 0) {
      FreePool(R);
      return nullptr;
    }
    return R;
  }
};

struct DeviceFilter {
  BootDeviceFilterProtocol *Filter = nullptr;
  BOOLEAN Include = TRUE;  // one variable per enumeration, as the filter's owner expects
  BOOLEAN Skips(EFI_DEVICE_PATH_PROTOCOL *Path) {
    if (Filter == nullptr || Filter->Filter == nullptr) return FALSE;
    return !EFI_ERROR(Filter->Filter(Path, &Include)) && !Include;
  }
};

// The controller name of a Load File handle's network controller; *Name stays NULL when it has
// none. A lookup that ran out of pool fails instead: a description without the name would not
// match the one stored before.
EFI_STATUS ControllerName(EFI_HANDLE LoadFileHandle, CHAR16 **Name) {
  *Name = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = HandlePath(LoadFileHandle);
  EFI_HANDLE PciHandle = nullptr;
  if (Remaining == nullptr ||
      EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, &Remaining, &PciHandle)))
    return EFI_SUCCESS;
  HandleBuffer All;
  EFI_STATUS Status = All.Locate(AllHandles, nullptr);
  if (Status == EFI_OUT_OF_RESOURCES) return Status;
  if (EFI_ERROR(Status)) return EFI_SUCCESS;
  EFI_HANDLE Child = nullptr, Controller = nullptr, Driver = nullptr;
  for (EFI_HANDLE H : All) {
    EFI_GUID **Guids = nullptr;
    UINTN GuidCount = 0;
    Status = gBS->ProtocolsPerHandle(H, &Guids, &GuidCount);
    if (Status == EFI_OUT_OF_RESOURCES) return Status;
    if (EFI_ERROR(Status)) continue;
    for (UINTN G = 0; G < GuidCount; ++G) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
      UINTN EntryCount = 0;
      Status = gBS->OpenProtocolInformation(H, Guids[G], &Entries, &EntryCount);
      if (Status == EFI_OUT_OF_RESOURCES) {
        FreePool(Guids);
        return Status;
      }
      if (EFI_ERROR(Status)) continue;
      for (UINTN E = 0; E < EntryCount; ++E) {
        if (Child == nullptr && (Entries[E].Attributes & kOpenByChildController) &&
            Entries[E].ControllerHandle == LoadFileHandle)
          Child = H;
        if (Driver == nullptr && (Entries[E].Attributes & kOpenByDriver) && Entries[E].ControllerHandle == PciHandle) {
          Controller = Entries[E].ControllerHandle;
          Driver = Entries[E].AgentHandle;
        }
      }
      FreePool(Entries);
    }
    FreePool(Guids);
  }
  if (Child == nullptr || Controller == nullptr || Driver == nullptr) return EFI_SUCCESS;
  EFI_COMPONENT_NAME2_PROTOCOL *Name2 = nullptr;
  if (!EFI_ERROR(HandleProtocol(Driver, &Name2)) && Name2 != nullptr) {
    if (EFI_ERROR(Name2->GetControllerName(Name2, Controller, Child, Name2->SupportedLanguages, Name))) *Name = nullptr;
    return EFI_SUCCESS;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Driver, &kComponentNameGuid, &Interface)) || Interface == nullptr)
    return EFI_SUCCESS;
  auto *Name1 = static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(Interface);
  if (EFI_ERROR(Name1->GetControllerName(Name1, Controller, Child, Name1->SupportedLanguages, Name))) *Name = nullptr;
  return EFI_SUCCESS;
}

CHAR16 *NetworkDescription(EFI_HANDLE Handle) {
  PoolPtr<CHAR16> Type(DescribeByDeviceType(Handle));
  if (!Type) return nullptr;
  // The controller name belongs to its driver: it is not freed here.
  CHAR16 *Name = nullptr;
  if (EFI_ERROR(ControllerName(Handle, &Name))) return nullptr;
  auto *Buffer = static_cast<CHAR16 *>(AllocateZeroPool(kDescriptionBufferBytes));
  if (Buffer == nullptr) return nullptr;
  if (Name != nullptr) UnicodeSPrint(Buffer, kDescriptionBufferBytes, u"%s - %s", Type.get(), Name);
  else UnicodeSPrint(Buffer, kDescriptionBufferBytes, u"%s", Type.get());
  return Buffer;
}

VOID DeleteVariable(const CHAR16 *Name, const EFI_GUID *Guid) { gRT->SetVariable(Name, Guid, 0, 0, nullptr); }

VOID DeleteBootOption(UINT16 Number) {
  CHAR16 Name[kzbol::kOptionNameChars];
  kzbol::OptionVariableName(Name, LoadOptionTypeBoot, Number);
  DeleteVariable(Name, &gEfiGlobalVariableGuid);
}

// The stored bytes of Boot#### Source under the backup name of Target; nothing when unreadable.
// EFI_NOT_FOUND when there is no Source to keep; any other failure means the copy is not made.
EFI_STATUS BackUpOption(UINT16 Source, UINT16 Target) {
  CHAR16 Name[kzbol::kOptionNameChars];
  kzbol::OptionVariableName(Name, LoadOptionTypeBoot, Source);
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  KZ_TRY(GetVariable2(Name, &gEfiGlobalVariableGuid, Data.outVoid(), &Size));
  CHAR16 Backup[KZ_BOOT_BACKUP_NAME_CHARS];
  BootBackupName(Backup, Target);
  return gRT->SetVariable(Backup, &gKzVariableGuid, KZ_VAR_NV_BS_RT, Size, Data.get());
}

// What a reconciliation did. Kept: the disk is gone but its backup did not read, so the option
// stays as it is. Failed: a read or a copy failed for another reason than absence while the
// device may be there; nothing was changed, and the run stops, since its candidate would
// otherwise be added as a second option of the device.
enum class Reconciled { Dealt, NotDealt, Kept, Failed };

VOID RemoveCandidate(LoadOptionRecord *Candidates, UINTN *Count, UINTN Index) {
  FreeLoadOption(&Candidates[Index]);
  CopyMem(&Candidates[Index], &Candidates[Index + 1], (*Count - Index - 1) * sizeof(LoadOptionRecord));
  --*Count;
  ZeroMem(&Candidates[*Count], sizeof(LoadOptionRecord));
}

// EFI_SUCCESS when Boot#### is there (its data are not read), EFI_NOT_FOUND when it is not.
EFI_STATUS ProbeBootOption(UINT16 Number) {
  CHAR16 Name[kzbol::kOptionNameChars];
  kzbol::OptionVariableName(Name, LoadOptionTypeBoot, Number);
  UINT8 Byte = 0;
  UINTN Size = 0;
  const EFI_STATUS Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, &Byte);
  if (Status == EFI_BUFFER_TOO_SMALL) return EFI_SUCCESS;
  // An empty variable is no option either.
  return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
}

// F[j] with path P is live: a Block I/O handle, else a file system without Block I/O, else a
// Load File handle, whose path begins P. EFI_NOT_FOUND when none is; a lookup that failed for
// another reason cannot tell.
EFI_STATUS IsLive(const EFI_DEVICE_PATH_PROTOCOL *P) {
  HandleBuffer Handles;
  EFI_STATUS Status = Handles.LocateByProtocol<EFI_BLOCK_IO_PROTOCOL>();
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  for (EFI_HANDLE H : Handles)
    if (HandleIsPrefixOf(H, P)) return EFI_SUCCESS;
  Status = Handles.LocateByProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>();
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  for (EFI_HANDLE H : Handles)
    if (!HasProtocol(H, ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value) && HandleIsPrefixOf(H, P)) return EFI_SUCCESS;
  Status = Handles.LocateByProtocol<EFI_LOAD_FILE_PROTOCOL>();
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  for (EFI_HANDLE H : Handles)
    if (HandleIsPrefixOf(H, P)) return EFI_SUCCESS;
  return EFI_NOT_FOUND;
}

// Step 6 of the reconciliation: the short-form option's disk has no boot file now.
Reconciled ReconcileVanished(LoadOptionRecord *F, UINTN j, LoadOptionRecord *E, UINTN *ECount) {
  const UINT16 Number = static_cast<UINT16>(F[j].OptionNumber);
  CHAR16 Backup[KZ_BOOT_BACKUP_NAME_CHARS];
  BootBackupName(Backup, Number);
  LoadOptionRecord W = {};
  EFI_STATUS Status = ReadLoadOptionVariable(Backup, &W, &gKzVariableGuid);
  // A backup that is there but did not read (the store failed, the bytes do not parse) may be
  // the only copy of the user's option: deleting now could lose it, so this run leaves it.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Reconciled::Kept;
  if (!EFI_ERROR(Status)) {
    BOOLEAN Restore = (W.Flags & KZ_OPTION_FLAG_SYNC) != 0;
    if (!Restore) {
      for (UINTN k = 0; k < *ECount; ++k) {
        if (StrCmp(E[k].Description, W.Description) == 0 && SyncSamePath(E[k].FilePath, W.FilePath)) {
          RemoveCandidate(E, ECount, k);
          Restore = TRUE;
          break;
        }
      }
    }
    if (Restore) {
      W.OptionNumber = Number;
      if (!EFI_ERROR(WriteLoadOptionVariable(&W))) {
        DeleteVariable(Backup, &gKzVariableGuid);
        FreeLoadOption(&F[j]);
        if (EFI_ERROR(ReadBootOption(Number, &F[j]))) ZeroMem(&F[j], sizeof(F[j]));
        F[j].OptionNumber = Number;
      }
      FreeLoadOption(&W);
      return Reconciled::Dealt;
    }
    FreeLoadOption(&W);
  }
  RemoveFromOrderVariable(u"BootOrder", Number);
  DeleteBootOption(Number);
  DeleteVariable(Backup, &gKzVariableGuid);
  return Reconciled::Dealt;
}

}  // namespace

VOID BootBackupName(CHAR16 (&Name)[KZ_BOOT_BACKUP_NAME_CHARS], UINT16 OptionNumber) {
  UnicodeSPrint(Name, sizeof Name, u"Boot%08x", static_cast<UINT32>(OptionNumber));
}

BOOLEAN SyncSamePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  const UINTN Size = GetDevicePathSize(A);
  return Size != 0 && Size == GetDevicePathSize(B) && CompareMem(A, B, Size) == 0;
}

BOOLEAN SyncNodeCover(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  if (GetDevicePathSize(A) == 0 || GetDevicePathSize(B) == 0) return FALSE;
  // Paths are short (a handful of nodes); a B node once matched is not used again.
  constexpr UINTN kMaxNodes = 64;
  BOOLEAN Used[kMaxNodes] = {};
  UINTN BCount = 0;
  for (auto *N = B; !IsDevicePathEndType(N); N = NextDevicePathNode(N)) ++BCount;
  if (BCount > kMaxNodes) return FALSE;
  UINTN ACount = 0;
  for (auto *N = A; !IsDevicePathEndType(N); N = NextDevicePathNode(N)) {
    if (++ACount > BCount) return FALSE;
    const UINTN Length = DevicePathNodeLength(N);
    BOOLEAN Found = FALSE;
    UINTN I = 0;
    for (auto *M = B; !IsDevicePathEndType(M); M = NextDevicePathNode(M), ++I) {
      if (!Used[I] && DevicePathNodeLength(M) == Length && CompareMem(M, N, Length) == 0) {
        Used[I] = TRUE;
        Found = TRUE;
        break;
      }
    }
    if (!Found) return FALSE;
  }
  return TRUE;
}

namespace {

LoadOptionRecord *Enumerate(UINTN *Count, BOOLEAN *Complete) {
  *Count = 0;
  CandidateList List;
  DeviceFilter Filter;
  LocateProtocol(&Filter.Filter);

  HandleBuffer Blocks;
  List.Located(Blocks.LocateByProtocol<EFI_BLOCK_IO_PROTOCOL>());
  for (UINTN Pass = 0; Pass < 2; ++Pass) {
    const BOOLEAN RemovablePass = Pass == 0;
    for (EFI_HANDLE H : Blocks) {
      EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
      if (EFI_ERROR(HandleProtocol(H, &BlockIo)) || BlockIo == nullptr || BlockIo->Media == nullptr) continue;
      if ((BlockIo->Media->RemovableMedia != 0) != RemovablePass || BlockIo->Media->LogicalPartition) continue;
      // The last handler always has a text: none means no pool.
      PoolPtr<CHAR16> Description(DescribeBootDevice(H));
      if (!Description) {
        List.Complete = FALSE;
        continue;
      }
      EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(H);
      if (Path == nullptr || Filter.Skips(Path)) continue;
      List.Add(Description.release(), Path, RemovablePass ? KZ_OPTION_FLAG_REMOVABLE : KZ_OPTION_FLAG_FIXED);
    }
  }

  HandleBuffer FileSystems;
  List.Located(FileSystems.LocateByProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>());
  for (EFI_HANDLE H : FileSystems) {
    if (HasProtocol(H, ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value)) continue;
    EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(H);
    if (Path == nullptr || Filter.Skips(Path)) continue;
    List.Add(StrDup(kNonBlockDescription), Path, 0);
  }

  // Network boot that may be on but could not be read would drop every network option.
  BOOLEAN Network = FALSE;
  if (EFI_ERROR(ReadNetworkBootEnabled(&Network))) List.Complete = FALSE;
  if (Network) {
    HandleBuffer LoadFiles;
    List.Located(LoadFiles.LocateByProtocol<EFI_LOAD_FILE_PROTOCOL>());
    for (EFI_HANDLE H : LoadFiles) {
      EFI_DEVICE_PATH_PROTOCOL *Path = HandlePath(H);
      if (Path == nullptr || Filter.Skips(Path)) continue;
      List.Add(NetworkDescription(H), Path, 0);
    }
  }
  *Complete = List.Complete;
  return List.Release(Count);
}

}  // namespace

LoadOptionRecord *EnumerateBootCandidates(UINTN *Count) {
  BOOLEAN Complete = TRUE;
  return Enumerate(Count, &Complete);
}

VOID PruneStaleBootOptions(const LoadOptionRecord *Candidates, UINTN Count) {
  PoolPtr<UINT8> Order;
  UINTN OrderSize = 0;
  if (EFI_ERROR(GetVariable2(u"BootOrder", &gEfiGlobalVariableGuid, Order.outVoid(), &OrderSize))) return;
  for (UINTN At = 0; At + 2 <= OrderSize; At += 2) {
    const UINT16 Number = ReadUnaligned16(Order.get() + At);
    LoadOptionRecord Stored = {};
    if (EFI_ERROR(ReadBootOption(Number, &Stored))) continue;
    const BOOLEAN Maintained = (Stored.Flags & KZ_OPTION_FLAG_SYNC) && !(Stored.Flags & KZ_OPTION_FLAG_SYNC_KEEP);
    BOOLEAN Present = !Maintained || kzbol::IsBbsPath(Stored.FilePath);
    const UINTN StoredPathSize = GetDevicePathSize(Stored.FilePath);
    for (UINTN k = 0; !Present && k < Count; ++k) {
      const LoadOptionRecord &C = Candidates[k];
      Present = C.OptionType == Stored.OptionType && StrCmp(C.Description, Stored.Description) == 0 &&
                PathPrefixBytes(C.FilePath, Stored.FilePath, StoredPathSize);
    }
    const BOOLEAN Active = (Stored.Attributes & LOAD_OPTION_ACTIVE) != 0;
    FreeLoadOption(&Stored);
    if (Present) continue;
    if (!Active) {
      RemoveFromOrderVariable(u"BootOrder", Number);
      continue;
    }
    CHAR16 Backup[KZ_BOOT_BACKUP_NAME_CHARS];
    BootBackupName(Backup, Number);
    PoolPtr<UINT8> Data;
    UINTN Size = 0;
    if (EFI_ERROR(GetVariable2(Backup, &gKzVariableGuid, Data.outVoid(), &Size))) continue;
    CHAR16 Name[kzbol::kOptionNameChars];
    kzbol::OptionVariableName(Name, LoadOptionTypeBoot, Number);
    if (!EFI_ERROR(gRT->SetVariable(Name, &gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, Size, Data.get())))
      DeleteVariable(Backup, &gKzVariableGuid);
  }
}

namespace {

Reconciled Reconcile(LoadOptionRecord *F, UINTN FCount, UINTN j, LoadOptionRecord *E, UINTN *ECount) {
  if (F == nullptr || E == nullptr || ECount == nullptr || j >= FCount || F[j].OptionNumber > 0xFFFF)
    return Reconciled::NotDealt;
  const UINT16 Number = static_cast<UINT16>(F[j].OptionNumber);
  const EFI_STATUS Probe = ProbeBootOption(Number);
  if (Probe == EFI_NOT_FOUND) return Reconciled::NotDealt;
  if (EFI_ERROR(Probe)) return Reconciled::Failed;

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> P(DuplicateDevicePath(F[j].FilePath));
  if (!P) return Reconciled::Failed;
  if (StartsWithHardDrive(P.get())) {
    // Only a disk or boot file that is really gone leads to step 6, which may delete the option:
    // a device error or a lack of pool leaves everything as it is.
    EFI_STATUS Status = ExpandHardDrivePath(P.inOut());
    if (Status == EFI_NOT_FOUND) return ReconcileVanished(F, j, E, ECount);
    if (EFI_ERROR(Status)) return Reconciled::Failed;
    EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(P.get());
    if (Copy == nullptr) return Reconciled::Failed;
    PoolPtr<VOID> File;
    UINTN FileSize = 0;
    Status = LoadBootFileBuffer(&Copy, File.outVoid(), &FileSize);
    FreePool(Copy);
    if (Status == EFI_NOT_FOUND) return ReconcileVanished(F, j, E, ECount);
    if (EFI_ERROR(Status)) return Reconciled::Failed;
  }

  // Liveness depends on P only: asked once, when a candidate first qualifies.
  INTN Counterpart = -1;
  for (UINTN k = 0; k < *ECount && Counterpart < 0; ++k) {
    if (SyncSamePath(E[k].FilePath, P.get()) || !SyncNodeCover(E[k].FilePath, P.get())) continue;
    const EFI_STATUS Live = IsLive(P.get());
    if (EFI_ERROR(Live) && Live != EFI_NOT_FOUND) return Reconciled::Failed;
    Counterpart = EFI_ERROR(Live) ? -2 : static_cast<INTN>(k);
  }
  if (Counterpart < 0) return Reconciled::NotDealt;
  const UINTN k = static_cast<UINTN>(Counterpart);

  const INTN Idx = FindLoadOption(&E[k], F, FCount, FALSE);
  LoadOptionRecord W = {};
  const BOOLEAN WRead = !EFI_ERROR(ReadBootOption(Number, &W));
  if (Idx < 0) {
    if (WRead && (W.Flags & KZ_OPTION_FLAG_MERGED)) RemoveCandidate(E, ECount, k);
    FreeLoadOption(&W);
    return Reconciled::Dealt;
  }
  if (!WRead) {
    RemoveCandidate(E, ECount, k);
    return Reconciled::Dealt;
  }
  const LoadOptionRecord &Twin = F[Idx];
  UINTN Target = OPTION_NUMBER_NONE;
  if (Twin.OptionNumber <= 0xFFFF) {
    const UINT16 TwinNumber = static_cast<UINT16>(Twin.OptionNumber);
    // The twin's backup comes first: an option is deleted or overwritten only once its old
    // form is kept (or there was none to keep).
    const EFI_STATUS Kept = BackUpOption(TwinNumber, (Twin.Flags & KZ_OPTION_FLAG_SYNC) ? TwinNumber : Number);
    if (EFI_ERROR(Kept) && Kept != EFI_NOT_FOUND) {
      FreeLoadOption(&W);
      return Reconciled::Failed;
    }
    if (Twin.Flags & KZ_OPTION_FLAG_SYNC) {
      W.Flags = Twin.Flags;
      W.Signature = Twin.Signature;
      RemoveFromOrderVariable(u"BootOrder", Number);
      DeleteBootOption(Number);
      Target = TwinNumber;
    } else {
      RemoveFromOrderVariable(u"BootOrder", TwinNumber);
      DeleteBootOption(TwinNumber);
      Target = Number;
    }
  }
  RemoveCandidate(E, ECount, k);
  W.Flags |= KZ_OPTION_FLAG_MERGED;
  W.OptionNumber = Target;
  if (Target != OPTION_NUMBER_NONE) WriteLoadOptionVariable(&W);
  FreeLoadOption(&W);
  return Reconciled::Dealt;
}

}  // namespace

BOOLEAN ReconcileBootOption(LoadOptionRecord *F, UINTN FCount, UINTN j, LoadOptionRecord *E, UINTN *ECount) {
  return Reconcile(F, FCount, j, E, ECount) == Reconciled::Dealt;
}

EFI_STATUS SyncBootOptions() {
  VOID *Marker = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gFullBootMarkerGuid, nullptr, &Marker);
  if (EFI_ERROR(Status)) return Status;
  LookUpExcludedList();

  UINTN ECount = 0;
  BOOLEAN Complete = TRUE;
  LoadOptionRecord *E = Enumerate(&ECount, &Complete);
  // The tag does not take part in pruning: given here, so a run that cannot tag changes nothing.
  for (UINTN k = 0; k < ECount; ++k) {
    E[k].OptionalData = static_cast<UINT8 *>(AllocateCopyPool(sizeof(EFI_GUID), &gAutoOptionTagGuid));
    E[k].OptionalDataSize = E[k].OptionalData ? sizeof(EFI_GUID) : 0;
    // An untagged candidate would match no option the synchronisation made, and be added twice.
    Complete = Complete && E[k].OptionalData != nullptr;
  }
  if (!Complete) {
    // A device that is there but not listed would look gone to every step below.
    if (E) FreeLoadOptions(E, ECount);
    if (KzLegacyRefreshHandler) KzLegacyRefreshHandler();
    return EFI_SUCCESS;
  }
  PruneStaleBootOptions(E, ECount);
  UINTN FCount = 0;
  LoadOptionRecord *F = nullptr;
  // The stored options as GetBootOptions gives them, but any one that did not read counts.
  EFI_STATUS Unread = EFI_SUCCESS;
  Status = kzbol::ListBootOptions(&F, &FCount, &Unread);
  if (EFI_ERROR(Status) || EFI_ERROR(Unread)) {
    // A stored option did not read: adding or renaming against an incomplete list could store
    // a device twice.
    if (F) FreeLoadOptions(F, FCount);
    if (E) FreeLoadOptions(E, ECount);
    if (KzLegacyRefreshHandler) KzLegacyRefreshHandler();
    return EFI_SUCCESS;
  }

  for (UINTN j = 0; j < FCount; ++j) {
    LoadOptionRecord &Stored = F[j];
    if (Stored.FilePath == nullptr || IsExcluded(Stored) || kzbol::IsBbsPath(Stored.FilePath)) continue;
    if (!StartsWithHardDrive(Stored.FilePath) && !HasAutoTag(Stored)) continue;
    const Reconciled Outcome = Reconcile(F, FCount, j, E, &ECount);
    // A device that did not read may be there: no step after this one can tell what is new.
    if (Outcome == Reconciled::Failed) {
      FreeLoadOptions(E, ECount);
      FreeLoadOptions(F, FCount);
      if (KzLegacyRefreshHandler) KzLegacyRefreshHandler();
      return EFI_SUCCESS;
    }
    // A backup that did not read says nothing either: the option keeps its place in BootOrder.
    if (Outcome != Reconciled::NotDealt) continue;
    if (FindLoadOption(&Stored, E, ECount, TRUE) < 0 && !(Stored.Flags & KZ_OPTION_FLAG_SYNC) &&
        Stored.OptionNumber < OPTION_NUMBER_NONE)
      RemoveFromOrderVariable(u"BootOrder", static_cast<UINT16>(Stored.OptionNumber));
  }

  for (UINTN j = 0; j < FCount; ++j)
    if (F[j].Flags & KZ_OPTION_FLAG_SYNC) F[j].Attributes = LOAD_OPTION_ACTIVE;

  for (UINTN k = 0; k < ECount; ++k) {
    const LoadOptionRecord &C = E[k];
    const UINTN CPathSize = GetDevicePathSize(C.FilePath);
    for (UINTN j = 0; j < FCount; ++j) {
      LoadOptionRecord &S = F[j];
      if (S.FilePath == nullptr || IsExcluded(S)) continue;
      if (!(S.Flags & KZ_OPTION_FLAG_SYNC) || (S.Flags & KZ_OPTION_FLAG_SYNC_KEEP)) continue;
      if ((S.Flags & kSyncClassMask) != (C.Flags & kSyncClassMask) || S.OptionType != C.OptionType) continue;
      if (S.Description != nullptr && StrCmp(S.Description, C.Description) == 0) continue;
      if (!PathPrefixBytes(S.FilePath, C.FilePath, CPathSize) || S.Attributes != C.Attributes) continue;
      if (S.OptionalDataSize != C.OptionalDataSize ||
          (C.OptionalDataSize && CompareMem(S.OptionalData, C.OptionalData, C.OptionalDataSize) != 0))
        continue;
      CHAR16 *Renamed = StrDup(C.Description);
      if (Renamed == nullptr) break;
      FreePool(S.Description);
      S.Description = Renamed;
      if (S.OptionNumber <= 0xFFFF) WriteLoadOptionVariable(&S);
      break;
    }
  }

  for (UINTN k = 0; k < ECount; ++k) {
    if (FindLoadOption(&E[k], F, FCount, TRUE) < 0) AddLoadOptionVariable(&E[k]);
  }

  if (E) FreeLoadOptions(E, ECount);
  if (F) FreeLoadOptions(F, FCount);
  if (KzLegacyRefreshHandler) KzLegacyRefreshHandler();
  return EFI_SUCCESS;
}
