// The system-information fill: SMBIOS strings and tables, processor, cache and memory details,
// factory variables and dates, written once into the string slots when the trigger arrives.
#include "Kit/HiiLib.h"
#include "Kit/Io.h"
#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "Kz/SetupServices.h"
#include "SetupDriver.h"
#include "SmbiosRecord.h"

namespace {

constexpr UINT32 kAttrBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kAttrNvBsRt = EFI_VARIABLE_NON_VOLATILE | kAttrBsRt;
constexpr UINTN kSplitAbove = 50;
constexpr UINTN kFeatureLineLength = 50;
constexpr UINTN kFeatureLinesMax = 5;
constexpr UINTN kMemoryLines = 16;

// Keeps the first two records added and drops later ones. Count must start at zero, which the
// ZeroMem of the enclosing FillState provides.
struct ListedCaches {
  SmbiosRecord Records[2];
  UINTN Count;
  VOID Add(const SmbiosRecord &R) {
    if (Count < 2) Records[Count++] = R;
  }
};

// Lives on the notify's stack for one fill. The first SMBIOS walk collects processors and caches
// here, and FillCaches joins them afterwards, so their order in the table does not matter. The
// records are views into the protocol's tables, not copies.
struct FillState {
  KzSysInfoStringProtocol *Strings;
  EFI_SMBIOS_PROTOCOL *Smbios;
  UINT8 CpuFlags[KZ_CPU_FLAGS_SIZE];
  SmbiosRecord Cpu[2];
  UINTN CpuCount;
  UINTN BatteryCount;
  ListedCaches L1Data, L1Other, L2, L3;
};

// Null or empty text leaves the slot as it was, so callers can pass a failed lookup straight in.
VOID SetSlot(FillState &S, UINT32 Slot, const CHAR16 *Text) {
  if (Text != nullptr && Text[0] != 0) S.Strings->SetSlot(Slot, Text);
}

VOID SetSmbiosString(FillState &S, UINT32 Slot, const SmbiosRecord &R, UINTN Offset) {
  PoolPtr<CHAR16> Text(SmbiosStringDup(&R, Offset));
  SetSlot(S, Slot, Text.get());
}

// The split lines are written straight into the string set, beside the slot service.
VOID SetSlotDirect(UINT32 Slot, const CHAR16 *Text) {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID Id = 0;
  if (EFI_ERROR(LookupStringSlot(Slot, &Handle, &Id))) return;
  HiiSetStringEveryLanguage(Handle, Id, Text);
}

// Reads SetupMemFlags, lets Change edit it and writes it back with the attributes it had.
template <class F> VOID UpdateMemFlags(F Change) {
  UINT8 Flags[KZ_SETUP_MEM_FLAGS_SIZE];
  UINT32 Attributes = 0;
  // When the variable cannot be read, Change does not run at all, so the slot writes that callers
  // make inside it are skipped too.
  if (EFI_ERROR(GetVariableFixed(KZ_VAR_SETUP_MEM_FLAGS, &gKzVariableGuid, Flags, sizeof Flags, &Attributes))) return;
  Change(Flags);
  gRT->SetVariable(KZ_VAR_SETUP_MEM_FLAGS, &gKzVariableGuid, Attributes, sizeof Flags, Flags);
}

// Text longer than 50 characters goes half and half over two slots (the longer half first).
VOID SplitOverTwo(UINT32 First, UINT32 Second, const CHAR16 *Text) {
  UpdateMemFlags([&](UINT8 *Flags) {
    // Cleared before the length test, so a short or missing text also resets the flag.
    Flags[0] = 0;
    UINTN Length = Text == nullptr ? 0 : StrLen(Text);
    if (Length <= kSplitAbove) return;
    Flags[0] = 1;
    // Rounding up gives the first slot the odd character: 51 characters split into 26 and 25.
    UINTN Half = (Length + 1) / 2;
    SetSlotDirect(Second, Text + Half);
    // Copies Half + 1 characters, which the text surely has at this length; the extra one is then
    // overwritten by the terminator. If the pool is exhausted, the first slot is not rewritten.
    PoolPtr<CHAR16> Head(static_cast<CHAR16 *>(AllocateCopyPool(Half * sizeof(CHAR16) + sizeof(CHAR16), Text)));
    if (!Head) return;
    Head[Half] = 0;
    SetSlotDirect(First, Head.get());
  });
}

// A pool copy of the first text of a variable holding UTF-16, cut at its size; NULL when it
// cannot be read.
CHAR16 *ReadVariableText(const CHAR16 *Name, const EFI_GUID *Guid) {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(Name, Guid, Data.outVoid(), &Size))) return nullptr;
  UINTN Chars = Size / sizeof(CHAR16);
  // The extra zeroed character terminates the text even when the variable holds no NUL. An odd
  // last byte is dropped: 7 bytes give 3 characters.
  auto *Text = static_cast<CHAR16 *>(AllocateZeroPool((Chars + 1) * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  CopyMem(Text, Data.get(), Chars * sizeof(CHAR16));
  return Text;
}

VOID FillChassis(FillState &S, const SmbiosRecord &R) {
  PoolPtr<CHAR16> Asset(SmbiosStringDup(&R, 0x08));
  // The whole text goes in first; SplitOverTwo then replaces it only when it is too long for one
  // line.
  SetSlot(S, 10, Asset.get());
  SplitOverTwo(10, 11, Asset.get());
  PoolPtr<CHAR16> Tracking(ReadVariableText(KZ_VAR_TAGS, &gKzVariableGuid));
  SetSlot(S, 12, Tracking.get());
  SplitOverTwo(12, 13, Tracking.get());
}

VOID FillMicrocode(FillState &S, UINT32 Slot) {
  PoolPtr<UINT8> Support;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(KZ_VAR_PLATFORM_SUPPORT, &gKzVariableGuid, Support.outVoid(), &Size))) return;
  CHAR16 Text[20];
  // The size test must come first, since the variable may be shorter than 8 bytes. A nonzero byte
  // 7 selects the upper half of the register, so 0x0000001200000000 shows as "12"; otherwise the
  // full 64 bits are printed.
  if (Size > 7 && Support[7] != 0) {
    // The revision is loaded into the register by CPUID after it was cleared.
    WriteMsr64(0x8B, 0);
    Cpuid(1, nullptr, nullptr, nullptr, nullptr);
    UnicodeSPrint(Text, sizeof Text, u"%x", static_cast<UINT32>(ReadMsr64(0x8B) >> 32));
  } else {
    UnicodeSPrint(Text, sizeof Text, u"%lx", ReadMsr64(0x8B));
  }
  SetSlot(S, Slot, Text);
}

VOID FillProcessor(FillState &S, const SmbiosRecord &R) {
  if (S.CpuCount >= 2) return;
  const UINTN K = S.CpuCount++;
  // All slots of one processor are offsets from Base. For the second one K is 1 and Base 46, so it
  // fills slots 44, 46, 48 and 50.
  const UINT32 Base = static_cast<UINT32>(45 + K);
  S.CpuFlags[K] = 1;
  S.Cpu[K] = R;
  SetSmbiosString(S, Base - 2, R, 0x10);
  CHAR16 Text[24];
  UINT8 Id = 0;
  if (SmbiosRead8(&R, 0x08, &Id)) {
    // The low four bits of the processor ID's first byte are the stepping: 0xA5 shows as "5".
    UnicodeSPrint(Text, sizeof Text, u"%x", Id & 0x0F);
    SetSlot(S, Base + 2, Text);
  }
  UINT16 Speed = 0;
  if (SmbiosRead16(&R, 0x16, &Speed)) {
    UnicodeSPrint(Text, sizeof Text, u"%d MHz", Speed);
    SetSlot(S, Base, Text);
  }
  FillMicrocode(S, Base + 4);
}

VOID ListCache(FillState &S, const SmbiosRecord &R) {
  UINT16 Config = 0;
  UINT8 Kind = 0;
  if (!SmbiosRead16(&R, 0x05, &Config)) return;
  // The low bits of the cache configuration hold the level minus one, so 0x0181 is a level 2
  // cache. Level 1 is kept in two lists because FillCaches adds data and instruction sizes; a
  // record too short to tell its type goes to L1Other.
  switch (Config & 3) {
    case 2: S.L3.Add(R); break;
    case 1: S.L2.Add(R); break;
    case 0:
      if (SmbiosRead8(&R, 0x11, &Kind) && Kind == CacheTypeData) {
        S.L1Data.Add(R);
      } else {
        S.L1Other.Add(R);
      }
      break;
    default: break;
  }
}

VOID FillMemoryArrayRange(FillState &S, const SmbiosRecord &R) {
  UINT32 Start = 0, End = 0;
  if (!SmbiosRead32(&R, 0x04, &Start) || !SmbiosRead32(&R, 0x08, &End)) return;
  CHAR16 Text[24];
  // Both addresses are in KB and End is inclusive, hence the + 1; 64-bit arithmetic keeps it from
  // wrapping. Start 0 and End 0x7FFFFF give 8192 MB.
  UnicodeSPrint(Text, sizeof Text, u"%d MB", static_cast<UINT32>((static_cast<UINT64>(End) - Start + 1) >> 10));
  SetSlot(S, 14, Text);
}

VOID FillMemorySpeed(FillState &S, const SmbiosRecord &R) {
  UINT16 Speed = 0, Clock = 0;
  // A speed of 0 means unknown, as for an empty socket, and must not touch the slot. The text
  // shows the configured speed at 0x20, not the one at 0x15, and the last device that qualifies
  // wins.
  if (!SmbiosRead16(&R, 0x15, &Speed) || Speed == 0 || !SmbiosRead16(&R, 0x20, &Clock)) return;
  CHAR16 Text[24];
  UnicodeSPrint(Text, sizeof Text, u"%d MHz", Clock);
  SetSlot(S, 51, Text);
}

VOID FillBattery(FillState &S, const SmbiosRecord &R) {
  if (S.BatteryCount >= 2) return;
  // The count advances before the fields are read, so a battery with a short record still uses up
  // its slot and the next one keeps its own.
  const UINT32 Slot = static_cast<UINT32>(28 + S.BatteryCount++);
  UINT16 Serial = 0, Date = 0;
  if (!SmbiosRead16(&R, 0x10, &Serial) || !SmbiosRead16(&R, 0x12, &Date)) return;
  CHAR16 Text[32];
  // The date packs years since 1980 in the top seven bits, then four bits of month and five of
  // day: 0x5523 is 42, 9 and 3, shown as 2022/09/03.
  UnicodeSPrint(Text, sizeof Text, u"%05d %04d/%02d/%02d", Serial, (Date >> 9) + 1980, (Date >> 5) & 0x0F, Date & 0x1F);
  SetSlot(S, Slot, Text);
}

VOID FillRecord(FillState &S, const SmbiosRecord &R) {
  switch (SmbiosType(&R)) {
    case SMBIOS_TYPE_BIOS_INFORMATION: {
      PoolPtr<CHAR16> Version(SmbiosStringDup(&R, 0x05)), Date(SmbiosStringDup(&R, 0x08));
      SetSlot(S, 39, Version.get());
      SetSlot(S, 40, Date.get());
      // Slot 1 joins both texts and is left alone unless both exist.
      if (Version && Date) {
        PoolPtr<CHAR16> Both(PoolPrint(u"%s  %s", Version.get(), Date.get()));
        SetSlot(S, 1, Both.get());
      }
      break;
    }
    case SMBIOS_TYPE_SYSTEM_INFORMATION: {
      SetSmbiosString(S, 3, R, 0x05);
      SetSmbiosString(S, 4, R, 0x07);
      SetSmbiosString(S, 6, R, 0x19);
      SetSmbiosString(S, 21, R, 0x1A);
      // CopyMem bypasses the checked readers, so the formatted area must be shown here to hold all
      // 16 bytes.
      if (R.Length >= 0x08 + sizeof(EFI_GUID)) {
        EFI_GUID Uuid;
        CopyMem(&Uuid, R.Data + 0x08, sizeof Uuid);
        CHAR16 Text[40];
        UnicodeSPrint(Text, sizeof Text, u"%g", &Uuid);
        SetSlot(S, 8, Text);
      }
      break;
    }
    case SMBIOS_TYPE_BASEBOARD_INFORMATION:
      SetSmbiosString(S, 9, R, 0x07);
      SetSmbiosString(S, 22, R, 0x05);
      break;
    case SMBIOS_TYPE_SYSTEM_ENCLOSURE: FillChassis(S, R); break;
    case SMBIOS_TYPE_PROCESSOR_INFORMATION: FillProcessor(S, R); break;
    case SMBIOS_TYPE_CACHE_INFORMATION: ListCache(S, R); break;
    case SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS: FillMemoryArrayRange(S, R); break;
    case SMBIOS_TYPE_MEMORY_DEVICE: FillMemorySpeed(S, R); break;
    case SMBIOS_TYPE_PORTABLE_BATTERY: FillBattery(S, R); break;
    default: break;
  }
}

// Walks every record the protocol serves, each checked before it is read.
template <class F> VOID WalkSmbios(EFI_SMBIOS_PROTOCOL *Smbios, F Visit) {
  // This reserved handle makes GetNext start at the first record; each call then advances Handle.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  for (;;) {
    EFI_SMBIOS_TABLE_HEADER *Header = nullptr;
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Header, nullptr)) || Header == nullptr) return;
    SmbiosRecord R;
    // The protocol gives no record length, so a fixed limit serves as the bound. A record that
    // fails the check is skipped and the walk goes on, unlike in SmbiosNextRecord.
    if (SmbiosCheckRecord(reinterpret_cast<const UINT8 *>(Header), KZ_SMBIOS_RECORD_LIMIT, &R)) Visit(R);
  }
}

UINT16 CacheSize(const ListedCaches &List, UINT16 Handle, UINT8 Kind, BOOLEAN ByKind) {
  UINT16 Size = 0;
  for (UINTN I = 0; I < List.Count; ++I) {
    const SmbiosRecord &R = List.Records[I];
    UINT8 Type = 0;
    // A processor record has a single L1 handle, while L1 may be described by separate instruction
    // and data records. Matching by type as well finds the one the handle does not name. The last
    // match with a readable size wins; no match gives 0.
    BOOLEAN Match = SmbiosHandle(&R) == Handle || (ByKind && SmbiosRead8(&R, 0x11, &Type) && Type == Kind);
    UINT16 Installed = 0;
    if (Match && SmbiosRead16(&R, 0x09, &Installed)) Size = Installed;
  }
  return Size;
}

VOID FillCaches(FillState &S) {
  for (UINTN K = 0; K < S.CpuCount; ++K) {
    const SmbiosRecord &Cpu = S.Cpu[K];
    // 0xFFFF is the SMBIOS value for no cache handle, and it stays in place when the processor
    // record is too short to hold the field.
    UINT16 L1 = 0xFFFF, L2 = 0xFFFF, L3 = 0xFFFF;
    SmbiosRead16(&Cpu, 0x1A, &L1);
    SmbiosRead16(&Cpu, 0x1C, &L2);
    SmbiosRead16(&Cpu, 0x1E, &L3);
    // With 32 KB of instruction and 32 KB of data cache the first part reads "64 KB".
    const UINT16 L1Sum = static_cast<UINT16>(CacheSize(S.L1Other, L1, CacheTypeInstruction, TRUE) +
                                             CacheSize(S.L1Data, L1, CacheTypeData, TRUE));
    CHAR16 A[16], B[16], C[16], Text[56];
    CacheSizeText(L1Sum, A, sizeof A);
    CacheSizeText(CacheSize(S.L2, L2, 0, FALSE), B, sizeof B);
    CacheSizeText(CacheSize(S.L3, L3, 0, FALSE), C, sizeof C);
    UnicodeSPrint(Text, sizeof Text, u"%s / %s / %s", A, B, C);
    SetSlot(S, static_cast<UINT32>(41 + K), Text);
  }
}

// The feature-byte text over up to five lines of at most 50 characters, longer lines first.
VOID SplitFeatureLines(CHAR16 *Text) {
  UpdateMemFlags([&](UINT8 *Flags) {
    UINTN Length = StrLen(Text);
    if (Length <= kFeatureLineLength) {
      Flags[1] = 1;
      return;
    }
    // Rounds up: 122 characters need 3 lines. Short is then 40 and Long 2, so the lengths are 41,
    // 41 and 40, starting at 0, 41 and 82.
    UINTN Lines = (Length + kFeatureLineLength - 1) / kFeatureLineLength;
    if (Lines > kFeatureLinesMax) Lines = kFeatureLinesMax;
    const UINTN Short = Length / Lines, Long = Length % Lines;
    // Runs from the last line to the first: the text from Start runs up to the NUL placed for the
    // line after it, so each write sees just its own line. Text is consumed and ends up empty.
    for (UINTN Line = Lines; Line-- > 0;) {
      UINTN Start = Line * Short + (Line < Long ? Line : Long);
      SetSlotDirect(static_cast<UINT32>(15 + Line), Text + Start);
      Text[Start] = 0;
    }
    Flags[1] = static_cast<UINT8>(Lines);
  });
}

VOID FillFactoryTexts(FillState &S) {
  PoolPtr<CHAR16> Feature(ReadVariableText(KZ_VAR_FACTORY_CONFIG, &gKzFactoryVariableGuid));
  // Calls the service directly because its status matters: the text is split only once the slot
  // has accepted it whole.
  if (Feature && !EFI_ERROR(S.Strings->SetSlot(15, Feature.get()))) SplitFeatureLines(Feature.get());
  PoolPtr<CHAR16> Build(ReadVariableText(KZ_VAR_BUILD_ID, &gKzFactoryVariableGuid));
  SetSlot(S, 20, Build.get());
}

VOID FillBornOnDate(FillState &S) {
  // Each array is one longer than its part and zeroed, so the copies are terminated. "20240131"
  // becomes "01/31/2024".
  CHAR8 Year[5] = {}, Month[3] = {}, Day[3] = {};
  PoolPtr<CHAR8> Date;
  UINTN Size = 0;
  CHAR16 Text[16];
  if (!EFI_ERROR(GetVariable2(KZ_VAR_BORN_ON_DATE, &gKzFactoryInfoGuid, Date.outVoid(), &Size)) && Size >= 8 &&
      Date[0] != 0) {
    CopyMem(Year, Date.get(), 4);
    CopyMem(Month, Date.get() + 4, 2);
    CopyMem(Day, Date.get() + 6, 2);
    UnicodeSPrint(Text, sizeof Text, u"%a/%a/%a", Month, Day, Year);
  } else {
    StrCpyS(Text, sizeof Text / sizeof(CHAR16), u"00/00/0000");
  }
  SetSlot(S, 37, Text);
}

// A memory device's size in GB, or FALSE when it has no line (a size in KB units).
BOOLEAN DeviceGigabytes(const SmbiosRecord &R, UINT32 *Gb) {
  UINT16 Size = 0;
  if (!SmbiosRead16(&R, 0x0C, &Size)) return FALSE;
  // 0xFFFF, an unknown size, also has the top bit set, so it must be tested before the KB-unit
  // check. 0x7FFF refers to the extended size in MB at 0x1C. A plain 0x4000 is 16384 MB, giving
  // 16.
  if (Size == 0xFFFF) {
    *Gb = 0;
  } else if (Size == 0x7FFF) {
    UINT32 Extended = 0;
    SmbiosRead32(&R, 0x1C, &Extended);
    *Gb = Extended >> 10;
  } else if (Size & 0x8000) {
    return FALSE;
  } else {
    *Gb = Size >> 10;
  }
  return TRUE;
}

VOID FillMemorySlots(FillState &S) {
  UINTN Arrays = 0, Line = 0;
  UINT16 FirstArray = 0xFFFF;
  WalkSmbios(S.Smbios, [&](const SmbiosRecord &R) {
    if (SmbiosType(&R) == SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY) {
      if (Arrays >= 2) return;
      UINT8 Flags[KZ_CPU_FLAGS_SIZE];
      UINT32 Attributes = 0;
      UINT16 Devices = 0;
      if (EFI_ERROR(GetVariableFixed(KZ_VAR_CPU_FLAGS, &gKzVariableGuid, Flags, sizeof Flags, &Attributes))) return;
      SmbiosRead16(&R, 0x0D, &Devices);
      // Bytes 0 and 1 hold the processor flags, so the first array's device count goes to bytes 2
      // and 3 and the second's to 4 and 5.
      WriteUnaligned16(Flags + 2 + 2 * Arrays, Devices);
      if (Arrays == 0) FirstArray = SmbiosHandle(&R);
      ++Arrays;
      Line = 0;
      gRT->SetVariable(KZ_VAR_CPU_FLAGS, &gKzVariableGuid, Attributes, sizeof Flags, Flags);
      return;
    }
    if (SmbiosType(&R) != SMBIOS_TYPE_MEMORY_DEVICE) return;
    UINT32 Gb = 0;
    if (!DeviceGigabytes(R, &Gb)) return;
    // Counted before the text checks, so a device without a maker or locator still holds its
    // position and later ones do not shift.
    const UINTN K = ++Line;
    PoolPtr<CHAR16> Maker(SmbiosStringDup(&R, 0x17)), Locator(SmbiosStringDup(&R, 0x10));
    if (!Maker || !Locator || K > kMemoryLines) return;
    PoolPtr<CHAR16> Value(Gb == 0 ? StrDup(u"Empty") : PoolPrint(u"%d GB", Gb));
    // A maker of "0000" counts as no name and leaves just the size. PoolPrint reads the old text
    // before reset releases it.
    if (Gb > 0 && Value && StrCmp(Maker.get(), u"0000") != 0)
      Value.reset(PoolPrint(u"%s %s", Value.get(), Maker.get()));
    UINT16 ArrayHandle = 0xFFFF;
    SmbiosRead16(&R, 0x04, &ArrayHandle);
    // The third device has K = 3 and P = 2: slots 54 and 70 when it belongs to the first array, 62
    // and 78 otherwise.
    const UINT32 P = static_cast<UINT32>((K - 1) % 8);
    const BOOLEAN First = Arrays > 0 && ArrayHandle == FirstArray;
    SetSlot(S, (First ? 52 : 60) + P, Locator.get());
    SetSlot(S, (First ? 68 : 76) + P, Value.get());
  });
}

VOID FillInstallDate(FillState &S) {
  EFI_TIME Time;
  ZeroMem(&Time, sizeof Time);
  if (EFI_ERROR(GetVariableFixed(KZ_VAR_BIOS_INSTALL_DATE, &gKzVariableGuid, &Time, sizeof Time, nullptr))) {
    // Only a date that is missing is recorded; one that cannot be read is left alone.
    UINTN Probe = 0;
    // A zero-size read of an existing variable answers EFI_BUFFER_TOO_SMALL, so it is told apart
    // from a missing one. The date stored below is non-volatile, so later boots read it back
    // instead of taking the clock again.
    if (gRT->GetVariable(KZ_VAR_BIOS_INSTALL_DATE, &gKzVariableGuid, nullptr, &Probe, nullptr) != EFI_NOT_FOUND) return;
    ZeroMem(&Time, sizeof Time);
    if (EFI_ERROR(gRT->GetTime(&Time, nullptr))) return;
    if (EFI_ERROR(gRT->SetVariable(KZ_VAR_BIOS_INSTALL_DATE, &gKzVariableGuid, kAttrNvBsRt, sizeof Time, &Time)))
      return;
  }
  // Exactly fits ten characters and the terminator.
  CHAR16 Text[11];
  if (UnicodeSPrint(Text, sizeof Text, u"%02d/%02d/%04d", Time.Month, Time.Day, Time.Year) != 0) SetSlot(S, 38, Text);
}

}  // namespace

VOID CacheSizeText(UINT16 Installed, CHAR16 *Text, UINTN TextBytes) {
  // With bit 15 set the size counts 64 KB units: 0x8010 is 16 * 64 = 1024 KB, shown as "1 MB".
  UINT32 Kb = (Installed & 0x8000) ? static_cast<UINT32>(Installed & 0x7FFF) * 64 : Installed;
  if (Kb == 0) {
    UnicodeSPrint(Text, TextBytes, u"0");
    return;
  }
  static const CHAR16 *const kUnits[] = {u" KB", u" MB", u" GB"};
  UINTN Unit = 0;
  // Moves up a unit only while nothing is lost, so 1536 stays "1536 KB". Zero has to be handled
  // above, since it would divide evenly up to "0 GB".
  while (Unit < 2 && Kb % 1024 == 0) {
    Kb /= 1024;
    ++Unit;
  }
  UnicodeSPrint(Text, TextBytes, u"%d%s", Kb, kUnits[Unit]);
}

VOID EFIAPI SysInfoTriggerNotify(EFI_EVENT Event, VOID * /*Context*/) {
  FillState S;
  ZeroMem(&S, sizeof S);
  if (EFI_ERROR(LocateProtocol(&S.Smbios)) || S.Smbios == nullptr || EFI_ERROR(LocateProtocol(&S.Strings)) ||
      S.Strings == nullptr) {
    // Closed on this path too, so the fill is not tried again through this event.
    gBS->CloseEvent(Event);
    return;
  }
  WalkSmbios(S.Smbios, [&](const SmbiosRecord &R) { FillRecord(S, R); });
  // Must precede FillMemorySlots, which reads this variable back and adds the device counts to it.
  gRT->SetVariable(KZ_VAR_CPU_FLAGS, &gKzVariableGuid, kAttrBsRt, sizeof S.CpuFlags, S.CpuFlags);
  FillCaches(S);
  FillFactoryTexts(S);
  FillBornOnDate(S);
  FillMemorySlots(S);
  FillInstallDate(S);
  gBS->CloseEvent(Event);
}
