/*
 * Stands in for UEFI firmware inside an ordinary process, backing boot services, runtime services
 * and a few device protocols with plain containers. Reset wires the fake functions into the
 * service tables, points gST, gBS and gRT at them and empties the state, so it has to run before
 * the code under test touches a service. A test then fills the stores through calls such as Put,
 * Install and AddBlockDevice, and the code under test reaches them through the tables. Device
 * protocols travel as raw pointers in gProtocols, while the records behind them are owned by
 * separate containers until the next Reset. Counters and injected failures let a test observe and
 * steer the calls.
 */
#include "Tests/Support/FakeFirmware.h"

#include <deque>
#include <memory>
#include <unordered_set>

// The Kit's entry glue wants a module; tests and fuzz targets have none.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace fakefw {
namespace {

// Lookups compare in place: the store is small and a string per call would cost more than
// the code under test.
struct Variable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
  // A slot can exist while the variable does not: FailRead may plant a fault on an absent name,
  // and a delete only clears this flag and the data.
  bool Present;
  EFI_STATUS ReadFault;  // EFI_SUCCESS: reads work
};
std::vector<Variable> gVars;
// gReads runs from Reset, while gHookReads restarts whenever BeforeRead installs a hook, so a
// hook's first call is numbered 1.
size_t gWrites, gResets, gReads, gHookReads;
std::function<void(size_t Call)> gBeforeRead;

// One row per handle and GUID pair. Nothing stops duplicates, and lookups walk in order of
// installation, so the oldest matching row answers.
struct Installed {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
  VOID *Interface;
};
std::vector<Installed> gProtocols;
struct OpenInfo {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Entries;
};
std::vector<OpenInfo> gOpenInfo;
std::vector<EFI_CONFIGURATION_TABLE> gTables;
EFI_TPL gTpl = TPL_APPLICATION;
// With 256 entries and an 8-bit index, no index value can fall outside the bank.
UINT8 gExtCmos[256];
UINT8 gExtCmosIndex;
const KZ_HOST_IO_PROTOCOL *gIoDevice;  // NULL: the extended CMOS bank

// Blocks are exact-size, without a header, so the address sanitizer sees reads on either side.
std::unordered_set<void *> gPool;
// gPoolCalls counts attempts, failed ones too. It is raised before the comparison, so a
// gFailPoolAt of 0 never matches the first calls and means no injected failure.
size_t gPoolCalls, gFailPoolAt;

// Handles are addresses in this array, so a stray handle value is easy to tell.
char gHandleSpace[256];
size_t gHandleCount;

EFI_BOOT_SERVICES gBs;
EFI_RUNTIME_SERVICES gRs;
EFI_SYSTEM_TABLE gSt;

// The walk stops at the first difference, B's terminator included, so B is never read past its
// end. For A "abc" and B "ab", B[2] is 0 and differs from 'c'. For A "ab" and B "abc" the loop
// finishes, and the last test rejects B[2].
bool SameName(const std::u16string &A, const CHAR16 *B) {
  size_t I = 0;
  for (; I < A.size(); ++I)
    if (B[I] != A[I]) return false;
  return B[I] == 0;
}
// Returns absent slots as well, so callers must test Present themselves. The pointer leads into
// gVars and goes stale once a new slot makes the vector grow.
Variable *FindVar(const CHAR16 *Name, const EFI_GUID &Guid) {
  for (auto &V : gVars)
    if (V.Guid == Guid && SameName(V.Name, Name)) return &V;
  return nullptr;
}
// Finds or creates the slot. A new one starts absent and without a fault, so asking for a slot
// does not by itself make a variable visible.
Variable &VarSlot(const CHAR16 *Name, const EFI_GUID &Guid) {
  if (Variable *V = FindVar(Name, Guid)) return *V;
  gVars.push_back({std::u16string(Name), Guid, 0, {}, false, EFI_SUCCESS});
  return gVars.back();
}
// A null result is ambiguous: the pair may be missing, or installed with a null interface. Has
// tells the two apart.
VOID *Find(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  for (auto &P : gProtocols)
    if (P.Handle == Handle && P.Guid == Guid) return P.Interface;
  return nullptr;
}
bool Has(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  for (auto &P : gProtocols)
    if (P.Handle == Handle && P.Guid == Guid) return true;
  return false;
}
// A handle counts as known only while some protocol sits on it; one fresh from NewHandle does not
// qualify until Install records it.
bool Known(EFI_HANDLE Handle) {
  for (auto &P : gProtocols)
    if (P.Handle == Handle) return true;
  return false;
}

EFI_STATUS EFIAPI HandleProtocolFake(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  Check(Guid != nullptr && Interface != nullptr);
  for (auto &P : gProtocols) {
    if (P.Handle == Handle && P.Guid == *Guid) {
      *Interface = P.Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_UNSUPPORTED;
}
// With several handles carrying the GUID, the earliest installation wins, which makes the order of
// a test's setup calls significant.
EFI_STATUS EFIAPI LocateProtocolFake(const EFI_GUID *Guid, VOID *, VOID **Interface) {
  Check(Guid != nullptr && Interface != nullptr);
  for (auto &P : gProtocols) {
    if (P.Guid == *Guid) {
      *Interface = P.Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}
// The caller owns the returned array and gives it back through FreePool. When nothing matches, no
// pool is taken and both outputs are cleared.
EFI_STATUS EFIAPI LocateHandleBufferFake(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, VOID *, UINTN *Count,
                                         EFI_HANDLE **Buffer) {
  Check(Count != nullptr && Buffer != nullptr && (Type == AllHandles || (Type == ByProtocol && Guid != nullptr)));
  std::vector<EFI_HANDLE> Found;
  for (auto &P : gProtocols) {
    if (Type == ByProtocol && P.Guid != *Guid) continue;
    // A handle has one row per protocol, so one with three protocols turns up three times under
    // AllHandles and must be reported once.
    bool Seen = false;
    for (EFI_HANDLE H : Found) Seen = Seen || H == P.Handle;
    if (!Seen) Found.push_back(P.Handle);
  }
  *Count = 0;
  *Buffer = nullptr;
  if (Found.empty()) return EFI_NOT_FOUND;
  // The firmware's arrays come from the pool too, failures injected included.
  if (AllocatePoolFake(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), reinterpret_cast<VOID **>(Buffer)) !=
      EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  memcpy(*Buffer, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Count = Found.size();
  return EFI_SUCCESS;
}

// The handle with Guid whose device path is the longest whole-node prefix of *Path.
EFI_STATUS EFIAPI LocateDevicePathFake(const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) {
  Check(Guid != nullptr && Path != nullptr && *Path != nullptr && Device != nullptr);
  // The size runs through the end node, and 0x10000 bounds the walk.
  const size_t Size = PathBytes(*Path, 0x10000);
  Check(Size != 0);  // firmware walks the path unchecked
  auto *Want = reinterpret_cast<const uint8_t *>(*Path);
  EFI_HANDLE Best = nullptr;
  size_t BestLength = 0;
  bool Any = false;
  for (auto &P : gProtocols) {
    if (P.Guid != *Guid) continue;
    VOID *Own = Find(P.Handle, ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value);
    const size_t OwnSize = Own ? PathBytes(Own, 0x10000) : 0;
    if (OwnSize == 0) continue;
    // Dropping the 4-byte end node leaves the part to compare. Say the wanted path has nodes of
    // 12, 6 and 8 bytes and a candidate has the first two: the sizes are 30 and 22, Nodes is 18,
    // which fits within 26, and on a match *Path moves to offset 18, leaving the 8-byte node and
    // the end node.
    const size_t Nodes = OwnSize - 4;
    if (Nodes > Size - 4 || memcmp(Own, Want, Nodes) != 0) continue;
    size_t At = 0;  // the prefix must end where a node of the wanted path ends
    while (At < Nodes) At += Want[At + 2] | (Want[At + 3] << 8);
    // Only a strictly longer prefix replaces the best, so a tie keeps the earlier installation.
    // Any is needed beside BestLength because a device path made of the end node alone matches
    // with length 0.
    if (At != Nodes || (Any && Nodes <= BestLength)) continue;
    Best = P.Handle;
    BestLength = Nodes;
    Any = true;
  }
  // On failure *Path and *Device stay as the caller passed them.
  if (!Any) return EFI_NOT_FOUND;
  *Device = Best;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Want) + BestLength);
  return EFI_SUCCESS;
}

// Takes GUID and interface pairs up to a null GUID. If *Handle starts null, the first pair creates
// the handle and stores it, and the later pairs join it.
EFI_STATUS EFIAPI InstallMultipleFake(EFI_HANDLE *Handle, ...) {
  Check(Handle != nullptr);
  // On x64, EFIAPI means the Microsoft calling convention. The host's own va_list may follow
  // another layout and would fetch the arguments from the wrong places.
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  for (;;) {
    const EFI_GUID *Guid = __builtin_va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) break;
    VOID *Interface = __builtin_va_arg(Args, VOID *);
    *Handle = Install(*Handle, *Guid, Interface);
  }
  __builtin_ms_va_end(Args);
  return EFI_SUCCESS;
}

// The caller frees the array but not the GUIDs: they point into gProtocols and hold only until a
// later Install makes that vector grow.
EFI_STATUS EFIAPI ProtocolsPerHandleFake(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
  Check(Buffer != nullptr && Count != nullptr);
  std::vector<EFI_GUID *> Guids;
  for (auto &P : gProtocols)
    if (P.Handle == Handle) Guids.push_back(&P.Guid);
  if (Guids.empty()) return EFI_INVALID_PARAMETER;
  if (AllocatePoolFake(EfiBootServicesData, Guids.size() * sizeof(EFI_GUID *), reinterpret_cast<VOID **>(Buffer)) !=
      EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  memcpy(*Buffer, Guids.data(), Guids.size() * sizeof(EFI_GUID *));
  *Count = Guids.size();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OpenProtocolInformationFake(EFI_HANDLE Handle, const EFI_GUID *Guid,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Buffer, UINTN *Count) {
  Check(Guid != nullptr && Buffer != nullptr && Count != nullptr);
  if (!Has(Handle, *Guid)) return EFI_NOT_FOUND;
  const std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> *E = nullptr;
  // The search runs on after a hit, so when SetOpenInfo was called twice for one pair the later
  // entries win.
  for (auto &O : gOpenInfo)
    if (O.Handle == Handle && O.Guid == *Guid) E = &O.Entries;
  // A pair without recorded openers still succeeds with a count of 0. A pool block is handed out
  // even then, and the caller has to free it.
  const size_t N = E ? E->size() : 0;
  if (AllocatePoolFake(EfiBootServicesData, N * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY),
                       reinterpret_cast<VOID **>(Buffer)) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (N) memcpy(*Buffer, E->data(), N * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY));
  *Count = N;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectControllerFake(EFI_HANDLE Handle, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN) {
  Check(Known(Handle));
  Check(Remaining == nullptr || PathBytes(Remaining, 0x10000) != 0);
  return EFI_NOT_FOUND;  // no driver here starts anything
}
// Raising to the current level is allowed, lowering is not. RestoreTplFake mirrors this, so the
// pair catches calls made in the wrong direction.
EFI_TPL EFIAPI RaiseTplFake(EFI_TPL New) {
  Check(New >= gTpl);
  EFI_TPL Old = gTpl;
  gTpl = New;
  return Old;
}
VOID EFIAPI RestoreTplFake(EFI_TPL Old) {
  Check(Old <= gTpl);
  gTpl = Old;
}

EFI_STATUS EFIAPI GetVariableFake(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                  VOID *Data) {
  Check(Name != nullptr && Guid != nullptr && Size != nullptr);
  ++gReads;
  // The hook runs before the lookup on purpose: it may change the store, which can move the slots,
  // and this read then sees the new state.
  if (gBeforeRead) gBeforeRead(++gHookReads);
  Variable *V = FindVar(Name, *Guid);
  // A planted fault comes ahead of the presence test, so it also hides that a variable does not
  // exist.
  if (V != nullptr && V->ReadFault != EFI_SUCCESS) return V->ReadFault;
  if (V == nullptr || !V->Present) return EFI_NOT_FOUND;
  if (*Size < V->Data.size()) {
    *Size = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked only once the size fits, so the usual probe with size 0 and a null buffer gets
  // EFI_BUFFER_TOO_SMALL and the needed size first.
  Check(Data != nullptr);
  *Size = V->Data.size();
  memcpy(Data, V->Data.data(), *Size);
  if (Attributes) *Attributes = V->Attributes;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetVariableFake(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                  const VOID *Data) {
  Check(Name != nullptr && Name[0] != 0 && Guid != nullptr && (Size == 0 || Data != nullptr));
  // Counts attempts, so deletes and refused writes show up in Writes as well.
  ++gWrites;
  Variable *V = FindVar(Name, *Guid);
  // Either a zero size or zero attributes deletes. The slot stays behind with its ReadFault, and a
  // later write may choose new attributes because Present is false.
  if (Size == 0 || Attributes == 0) {
    if (V == nullptr || !V->Present) return EFI_NOT_FOUND;
    V->Present = false;
    V->Data.clear();
    return EFI_SUCCESS;
  }
  // An existing variable keeps its attributes, as a real store insists.
  if (V != nullptr && V->Present && V->Attributes != Attributes) return EFI_INVALID_PARAMETER;
  Variable &S = VarSlot(Name, *Guid);
  auto *P = static_cast<const uint8_t *>(Data);
  S.Data.assign(P, P + Size);
  S.Attributes = Attributes;
  S.Present = true;
  return EFI_SUCCESS;
}
// Unlike a real reset this returns, so the caller's code after the call keeps running; tests look
// at the count instead.
VOID EFIAPI ResetSystemFake(EFI_RESET_TYPE, EFI_STATUS, UINTN, const VOID *) { ++gResets; }

// Ports 0x72/0x73 reach the extended CMOS bank; everything else floats high.
UINT64 EFIAPI HostIoRead(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width) {
  // A routed device takes over every access, the CMOS ports included.
  if (gIoDevice != nullptr) return gIoDevice->Read(Space, Address, Width);
  if (Space == KzHostIoPort && Address == 0x73 && Width == 1) return gExtCmos[gExtCmosIndex];
  // Gives all ones in the width asked for: width 1 shifts by 56 and leaves 0xFF, width 4 shifts by
  // 32 and leaves 0xFFFFFFFF. Width must be 1 to 8, since 0 would shift by the full 64 bits.
  return ~0ULL >> (64 - 8 * Width);
}
VOID EFIAPI HostIoWrite(KZ_HOST_IO_SPACE Space, UINT64 Address, UINT8 Width, UINT64 Value) {
  if (gIoDevice != nullptr) return gIoDevice->Write(Space, Address, Width, Value);
  if (Space != KzHostIoPort || Width != 1) return;
  // The index stays latched until the next write to 0x72; data accesses do not advance it.
  if (Address == 0x72) gExtCmosIndex = static_cast<UINT8>(Value);
  if (Address == 0x73) gExtCmos[gExtCmosIndex] = static_cast<UINT8>(Value);
}
KZ_HOST_IO_PROTOCOL gHostIo = {HostIoRead, HostIoWrite};

// Device records: the protocol first, so This leads back to the record.
struct UsbRecord {
  EFI_USB_IO_PROTOCOL Io;
  UsbDevice D;
};
struct DiskInfoRecord {
  EFI_DISK_INFO_PROTOCOL Info;
  DiskInfoDevice D;
};
// Io.Media points at the Media member of the same record, so a record must stay where it was
// built.
struct BlockRecord {
  EFI_BLOCK_IO_PROTOCOL Io;
  EFI_BLOCK_IO_MEDIA Media;
  BlockDevice D;
};
struct SecurityRecord {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Ssc;
  SecurityDevice D;
};
// Records are held by pointer, so their addresses survive growth of the container. gProtocols
// keeps raw pointers to them and depends on that.
std::deque<std::unique_ptr<UsbRecord>> gUsb;
std::deque<std::unique_ptr<DiskInfoRecord>> gDiskInfo;
std::deque<std::unique_ptr<BlockRecord>> gBlocks;
std::deque<std::unique_ptr<SecurityRecord>> gSecurity;
std::vector<void *> gPaths;  // malloc'd exact copies
size_t gBlockReads;

EFI_STATUS EFIAPI UsbDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Out) {
  Check(Out != nullptr);
  auto *R = reinterpret_cast<UsbRecord *>(This);
  if (R->D.DeviceStatus != EFI_SUCCESS) return R->D.DeviceStatus;
  *Out = R->D.Device;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Out) {
  Check(Out != nullptr);
  auto *R = reinterpret_cast<UsbRecord *>(This);
  if (R->D.InterfaceStatus != EFI_SUCCESS) return R->D.InterfaceStatus;
  *Out = R->D.Interface;
  return EFI_SUCCESS;
}
// The first entry matching both language and index is copied to pool with a terminator added, so
// an empty string still yields one CHAR16 of 0. The caller frees it.
EFI_STATUS EFIAPI UsbStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Index, CHAR16 **Out) {
  Check(Out != nullptr);
  auto *R = reinterpret_cast<UsbRecord *>(This);
  for (auto &T : R->D.Strings) {
    if (T.Language != Language || T.Index != Index) continue;
    if (AllocatePoolFake(EfiBootServicesData, (T.Chars.size() + 1) * sizeof(CHAR16), reinterpret_cast<VOID **>(Out)) !=
        EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (!T.Chars.empty()) memcpy(*Out, T.Chars.data(), T.Chars.size() * sizeof(CHAR16));
    (*Out)[T.Chars.size()] = 0;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
// The table belongs to the record and is not pool, so passing it to FreePool would trip the check
// there. Size is in bytes: two languages give 4. NullLanguages hands out a null table while the
// size still reflects the list.
EFI_STATUS EFIAPI UsbLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
  Check(Table != nullptr && Size != nullptr);
  auto *R = reinterpret_cast<UsbRecord *>(This);
  if (R->D.LanguagesStatus != EFI_SUCCESS) return R->D.LanguagesStatus;
  *Table = R->D.NullLanguages ? nullptr : R->D.Languages.data();
  *Size = static_cast<UINT16>(R->D.Languages.size() * sizeof(UINT16));
  return EFI_SUCCESS;
}

// Shared end of the inquiry and identify calls. A configured status wins over everything else, and
// a short buffer gets the needed size back without a byte being copied.
EFI_STATUS DiskInfoAnswer(EFI_DISK_INFO_PROTOCOL *This, const std::vector<uint8_t> &Data, VOID *Buffer, UINT32 *Size) {
  Check(Size != nullptr);
  auto *R = reinterpret_cast<DiskInfoRecord *>(This);
  if (R->D.Status != EFI_SUCCESS) return R->D.Status;
  if (*Size < Data.size()) {
    *Size = static_cast<UINT32>(Data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  Check(Buffer != nullptr);
  if (!Data.empty()) memcpy(Buffer, Data.data(), Data.size());
  *Size = static_cast<UINT32>(Data.size());
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DiskInquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Buffer, UINT32 *Size) {
  return DiskInfoAnswer(This, reinterpret_cast<DiskInfoRecord *>(This)->D.Inquiry, Buffer, Size);
}
EFI_STATUS EFIAPI DiskIdentify(EFI_DISK_INFO_PROTOCOL *This, VOID *Buffer, UINT32 *Size) {
  return DiskInfoAnswer(This, reinterpret_cast<DiskInfoRecord *>(This)->D.Identify, Buffer, Size);
}

EFI_STATUS EFIAPI ReadBlocksFake(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  auto *R = reinterpret_cast<BlockRecord *>(This);
  // Counted before any test, so refused reads are included in BlockReads.
  ++gBlockReads;
  Check(Buffer != nullptr);
  if (!R->D.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != R->D.MediaId) return EFI_MEDIA_CHANGED;
  if (Size % R->D.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  const uint64_t Blocks = R->D.Image.size() / R->D.BlockSize;
  // Subtracting from Blocks avoids the overflow that adding to Lba could cause. A 4096-byte image
  // with 512-byte blocks has 8: at Lba 6 a read of 1024 bytes passes as 2 of 2, and 1536 bytes is
  // refused as 3 of 2. Bytes after the last whole block cannot be reached.
  if (Lba >= Blocks || Size / R->D.BlockSize > Blocks - Lba) return EFI_INVALID_PARAMETER;
  memcpy(Buffer, R->D.Image.data() + Lba * R->D.BlockSize, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SecurityReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32, UINT64, UINT8, UINT16,
                                  UINTN BufferSize, VOID *Buffer, UINTN *Transferred) {
  Check(Transferred != nullptr && (BufferSize == 0 || Buffer != nullptr));
  auto *R = reinterpret_cast<SecurityRecord *>(This);
  if (R->D.Status != EFI_SUCCESS) return R->D.Status;
  // A reply longer than the buffer is cut to fit and still reported as success, so the caller
  // learns only how much was copied.
  const size_t N = R->D.Reply.size() < BufferSize ? R->D.Reply.size() : BufferSize;
  if (N) memcpy(Buffer, R->D.Reply.data(), N);
  *Transferred = N;
  return EFI_SUCCESS;
}

// Must follow every change to gTables, because growth can move the array that the system table
// points at.
void PublishTables() {
  gSt.NumberOfTableEntries = gTables.size();
  gSt.ConfigurationTable = gTables.empty() ? nullptr : gTables.data();
}

}  // namespace

// An injected failure leaves *Buffer untouched and hits a single call: with gFailPoolAt at 3 the
// third call fails and the fourth works again.
EFI_STATUS EFIAPI AllocatePoolFake(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Check(Buffer != nullptr && Type == EfiBootServicesData);
  if (++gPoolCalls == gFailPoolAt) return EFI_OUT_OF_RESOURCES;
  // A zero-size request still gets one real byte, so success comes with a distinct pointer that
  // FreePoolFake can track.
  void *P = malloc(Size ? Size : 1);
  Check(P != nullptr);
  memset(P, 0xA5, Size);  // code that takes fresh pool for zeroed shows up
  gPool.insert(P);
  *Buffer = P;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FreePoolFake(VOID *Buffer) {
  Check(Buffer != nullptr);
  Check(gPool.erase(Buffer) == 1);  // not pool, or freed twice
  free(Buffer);
  return EFI_SUCCESS;
}

long LivePool() { return static_cast<long>(gPool.size()); }
size_t PoolCalls() { return gPoolCalls; }
// Call is counted from Reset, not from now: to fail the next allocation pass PoolCalls() + 1, and
// pass 0 to switch failures off.
void FailPoolAt(size_t Call) { gFailPoolAt = Call; }

void Reset() {
  gBs.AllocatePool = AllocatePoolFake;
  gBs.FreePool = FreePoolFake;
  gBs.HandleProtocol = HandleProtocolFake;
  gBs.LocateProtocol = LocateProtocolFake;
  gBs.LocateHandleBuffer = LocateHandleBufferFake;
  gBs.LocateDevicePath = LocateDevicePathFake;
  gBs.ProtocolsPerHandle = ProtocolsPerHandleFake;
  gBs.OpenProtocolInformation = OpenProtocolInformationFake;
  gBs.ConnectController = ConnectControllerFake;
  gBs.InstallMultipleProtocolInterfaces = InstallMultipleFake;
  gBs.RaiseTPL = RaiseTplFake;
  gBs.RestoreTPL = RestoreTplFake;
  gRs.GetVariable = GetVariableFake;
  gRs.SetVariable = SetVariableFake;
  gRs.ResetSystem = ResetSystemFake;
  gSt.BootServices = &gBs;
  gSt.RuntimeServices = &gRs;
  gST = &gSt;
  gBS = &gBs;
  gRT = &gRs;
  gImageHandle = nullptr;
  // Blocks still out are forgotten, not freed: the leak sanitizer still names them.
  gPool.clear();
  gPoolCalls = gFailPoolAt = 0;
  gVars.clear();
  gWrites = gResets = gReads = gHookReads = 0;
  gBeforeRead = nullptr;
  gIoDevice = nullptr;
  gTpl = TPL_APPLICATION;
  memset(gExtCmos, 0, sizeof gExtCmos);
  gProtocols.clear();
  gOpenInfo.clear();
  gTables.clear();
  PublishTables();
  // Handle addresses are reused from here on, so a handle kept from before Reset can equal a new
  // one and must be dropped.
  gHandleCount = 0;
  gUsb.clear();
  gDiskInfo.clear();
  gBlocks.clear();
  gSecurity.clear();
  for (void *P : gPaths) free(P);
  gPaths.clear();
  gBlockReads = 0;
  // The Kit finds the I/O seam once per process: it stays at one address for good.
  Install(nullptr, &gHostIo);
}

// Seeds the store directly: it is not counted as a write and may change the attributes of an
// existing variable, which SetVariableFake refuses. Size 0 leaves the variable absent, and a
// planted read fault stays.
void Put(const char16_t *Name, const EFI_GUID &Guid, const void *Data, size_t Size, UINT32 Attributes) {
  Variable &V = VarSlot(Name, Guid);
  V.Present = Size != 0;
  V.Attributes = Attributes;
  auto *P = static_cast<const uint8_t *>(Data);
  V.Data.assign(P, P + Size);
}
// Reads the store without touching the counters, the hook or a planted fault. The pointer is good
// only until the store next changes.
const std::vector<uint8_t> *Var(const char16_t *Name, const EFI_GUID &Guid) {
  Variable *V = FindVar(Name, Guid);
  return V != nullptr && V->Present ? &V->Data : nullptr;
}
const UINT32 *VarAttributes(const char16_t *Name, const EFI_GUID &Guid) {
  Variable *V = FindVar(Name, Guid);
  return V != nullptr && V->Present ? &V->Attributes : nullptr;
}
std::vector<VarName> VarNames() {
  std::vector<VarName> Out;
  for (auto &V : gVars)
    if (V.Present) Out.push_back({V.Name, V.Guid});
  return Out;
}
// Creates an absent slot if the name is new. Passing EFI_SUCCESS lifts the fault again.
void FailRead(const char16_t *Name, const EFI_GUID &Guid, EFI_STATUS Status) { VarSlot(Name, Guid).ReadFault = Status; }
bool ReadFails(const char16_t *Name, const EFI_GUID &Guid) {
  Variable *V = FindVar(Name, Guid);
  return V != nullptr && V->ReadFault != EFI_SUCCESS;
}
size_t Reads() { return gReads; }
void BeforeRead(std::function<void(size_t Call)> Hook) {
  gBeforeRead = std::move(Hook);
  gHookReads = 0;
}
size_t Writes() { return gWrites; }
size_t Resets() { return gResets; }

EFI_HANDLE NewHandle() {
  Check(gHandleCount < sizeof gHandleSpace);
  return &gHandleSpace[gHandleCount++];
}
// A null handle asks for a new one. The interface is kept as a bare pointer, so it has to outlive
// its row in gProtocols.
EFI_HANDLE Install(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  if (Handle == nullptr) Handle = NewHandle();
  gProtocols.push_back({Handle, Guid, Interface});
  return Handle;
}
void SetOpenInfo(EFI_HANDLE Handle, const EFI_GUID &Guid, const std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> &E) {
  gOpenInfo.push_back({Handle, Guid, E});
}
void AddTable(const EFI_GUID &Guid, VOID *Table) {
  gTables.push_back({Guid, Table});
  PublishTables();
}
UINT8 *ExtCmos() { return gExtCmos; }
// Passing null brings back the built-in CMOS bank. The device is not copied and must outlive its
// use here.
void RouteHostIo(const KZ_HOST_IO_PROTOCOL *Device) { gIoDevice = Device; }

// An empty or malformed path installs nothing but still returns a handle, so a test can have a
// device without a usable path. A good path is copied, and Reset frees the copy.
EFI_HANDLE AddPath(EFI_HANDLE Handle, const std::vector<uint8_t> &Path) {
  if (Handle == nullptr) Handle = NewHandle();
  if (Path.empty() || PathBytes(Path.data(), Path.size()) == 0) return Handle;
  void *Copy = malloc(Path.size());
  memcpy(Copy, Path.data(), Path.size());
  gPaths.push_back(Copy);
  return Install(Handle, ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, Copy);
}

// The description is copied into the record, so later changes to the caller's object have no
// effect. A null handle creates a new one; passing an existing one puts several protocols on the
// same device.
EFI_HANDLE AddUsbDevice(EFI_HANDLE Handle, const UsbDevice &Device) {
  auto R = std::make_unique<UsbRecord>();
  R->Io.UsbGetDeviceDescriptor = UsbDeviceDescriptor;
  R->Io.UsbGetInterfaceDescriptor = UsbInterfaceDescriptor;
  R->Io.UsbGetStringDescriptor = UsbStringDescriptor;
  R->Io.UsbGetSupportedLanguages = UsbLanguages;
  R->D = Device;
  gUsb.push_back(std::move(R));
  return Install(Handle, &gUsb.back()->Io);
}
EFI_HANDLE AddDiskInfo(EFI_HANDLE Handle, const DiskInfoDevice &Device) {
  auto R = std::make_unique<DiskInfoRecord>();
  R->Info.Interface = Device.Interface;
  R->Info.Inquiry = DiskInquiry;
  R->Info.Identify = DiskIdentify;
  R->D = Device;
  gDiskInfo.push_back(std::move(R));
  return Install(Handle, &gDiskInfo.back()->Info);
}
EFI_HANDLE AddBlockDevice(EFI_HANDLE Handle, const BlockDevice &Device) {
  // The block size divides below and in ReadBlocksFake, so zero must be stopped here.
  Check(Device.BlockSize != 0);
  auto R = std::make_unique<BlockRecord>();
  R->D = Device;
  R->Media.MediaId = Device.MediaId;
  R->Media.RemovableMedia = Device.Removable;
  R->Media.MediaPresent = Device.MediaPresent;
  R->Media.BlockSize = Device.BlockSize;
  // LastBlock is an index: 4096 bytes in 512-byte blocks make 8 blocks and give 7. An image
  // shorter than one block gives 0, where a bare subtraction would wrap to a huge number.
  R->Media.LastBlock = Device.Image.size() / Device.BlockSize ? Device.Image.size() / Device.BlockSize - 1 : 0;
  R->Io.Media = &R->Media;
  R->Io.ReadBlocks = ReadBlocksFake;
  gBlocks.push_back(std::move(R));
  return Install(Handle, &gBlocks.back()->Io);
}
size_t BlockReads() { return gBlockReads; }
EFI_HANDLE AddSecurityDevice(EFI_HANDLE Handle, const SecurityDevice &Device) {
  auto R = std::make_unique<SecurityRecord>();
  R->Ssc.ReceiveData = SecurityReceive;
  R->D = Device;
  gSecurity.push_back(std::move(R));
  return Install(Handle, &gSecurity.back()->Ssc);
}

// Returns the length through the end node, or 0 if the path is malformed or does not end within
// Limit. A 12-byte node followed by 7F FF 04 00 gives 16; with Limit 14 only 2 bytes remain after
// the first node and the result is 0.
size_t PathBytes(const VOID *Path, size_t Limit) {
  auto *P = static_cast<const uint8_t *>(Path);
  for (size_t At = 0; Limit - At >= 4;) {
    size_t Len = P[At + 2] | (P[At + 3] << 8);
    // A length below 4 cannot cover the node's own header, and 0 would loop forever. The upper
    // bound keeps At within Limit, so the unsigned Limit - At never wraps.
    if (Len < 4 || Len > Limit - At) return 0;
    // Both bytes must match: a node of type 7F with another subtype is stepped over like any
    // other.
    if (P[At] == 0x7F && P[At + 1] == 0xFF) return At + Len;
    At += Len;
  }
  return 0;
}

}  // namespace fakefw
