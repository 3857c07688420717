// The UEFI text form of device paths, both ways. Nodes with a fixed layout share one table for
// printing and parsing, so the two directions cannot drift apart. A node whose bytes the text
// form could not reproduce exactly (odd lengths, characters the grammar reserves) prints as
// Path(type,subtype,hex) instead.
#include <stdarg.h>

#include "DevicePathLib.h"
#include "Memory.h"
#include "Print.h"
#include "String.h"

namespace {

// The order is tied to the size table in FieldSize; a new kind needs an entry in both.
enum FieldKind : UINT8 { kNone, kX8, kX16, kX32, kX64, kD16, kGuid };

struct FieldForm {
  UINT8 Offset;
  FieldKind Kind;
};

// One fixed-length node. Fields are listed in the order of the text arguments, which can differ
// from their order in memory, and kNone marks the end of a shorter list.
struct NodeForm {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length;
  const CHAR16 *Name;
  FieldForm Fields[5];
};

// Pci shows both rules at work: its text gives byte 5 before byte 4, so Pci(0x1F,0x2) stores 0x1F
// at offset 5 and 0x2 at offset 4. Offset leaves bytes 4 to 7 out of its fields, and OnlyFieldsSet
// then insists that they are zero.
const NodeForm kForms[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, u"Pci", {{5, kX8}, {4, kX8}}},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, 5, u"PcCard", {{4, kX8}}},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24, u"MemoryMapped", {{4, kX32}, {8, kX64}, {16, kX64}}},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, u"Ctrl", {{4, kX32}}},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 8, u"Scsi", {{4, kX16}, {6, kX16}}},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, u"USB", {{4, kX8}, {5, kX8}}},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11, u"UsbClass", {{4, kX16}, {6, kX16}, {8, kX8}, {9, kX8}, {10, kX8}}},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, 5, u"Unit", {{4, kX8}}},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, u"Sata", {{4, kX16}, {6, kX16}, {8, kX16}}},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, u"Vlan", {{4, kD16}}},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, 5, u"SD", {{4, kX8}}},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, 5, u"eMMC", {{4, kX8}}},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 24, u"CDROM", {{4, kX32}, {8, kX64}, {16, kX64}}},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, 20, u"Media", {{4, kGuid}}},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, u"FvFile", {{4, kGuid}}},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, u"Fv", {{4, kGuid}}},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24, u"Offset", {{8, kX64}, {16, kX64}}},
};

// ACPI devices named by their PNP id; the first two are always written by name.
struct AcpiName {
  UINT16 Pnp;
  const CHAR16 *Name;
};
// Order matters: PrintNamed treats indexes 0 and 1 as names to use without AllowShortcuts, so a
// new shortcut belongs after them.
const AcpiName kAcpiNames[] = {{0x0A03, u"PciRoot"},  {0x0A08, u"PcieRoot"}, {0x0604, u"Floppy"},
                               {0x0301, u"Keyboard"}, {0x0501, u"Serial"},   {0x0401, u"ParallelPort"}};

struct VendorName {
  const EFI_GUID *Guid;
  const CHAR16 *Name;
};
const VendorName kTerminals[] = {{&gEfiPcAnsiGuid, u"VenPcAnsi"},
                                 {&gEfiVT100Guid, u"VenVt100"},
                                 {&gEfiVT100PlusGuid, u"VenVt100Plus"},
                                 {&gEfiVTUTF8Guid, u"VenUtf8"}};

// Indexed by node type, in step with kVendorSubTypes below; a null name marks a type without a
// vendor form.
const CHAR16 *const kVendorNames[] = {nullptr, u"VenHw", nullptr, u"VenMsg", u"VenMedia"};
const UINT8 kVendorSubTypes[] = {0, HW_VENDOR_DP, 0, MSG_VENDOR_DP, MEDIA_VENDOR_DP};

// Indexed by the parity byte of a UART node, so N stands for 1 and E for 2. The parser keeps the
// same order in its own Parity list.
const CHAR16 *const kParity = u"DNEOMS";
// Indexed by the stored code, not by the number of bits: the text 2 stands for code 3. Codes from
// 4 up are printed in hexadecimal.
const CHAR16 *const kStopBits[] = {u"D", u"1", u"1.5", u"2"};
const CHAR16 *const kBbsTypes[] = {nullptr, u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};
const CHAR16 *const kIp6Origins[] = {u"Static", u"StatelessAutoConfigure", u"StatefulAutoConfigure"};

// ---------------------------------------------------------------------------------------------
// Path to text

struct TextOut {
  CHAR16 *Buf = nullptr;
  UINTN Len = 0;
  UINTN Cap = 0;  // characters
  bool Failed = false;

  void Add(const CHAR16 *Format, ...) {
    if (Failed) return;
    va_list Args;
    va_start(Args, Format);
    UINTN Need = UnicodeVSPrintLength(Format, Args);
    // Need is measured first, and the extra 1 leaves room for the terminating NUL.
    if (Len + Need + 1 > Cap) {
      // Doubling keeps the number of reallocations low. A first Add of 4 characters gives 0 + 4 +
      // 64 = 68.
      UINTN NewCap = Cap * 2 + Need + 64;
      CHAR16 *New = static_cast<CHAR16 *>(ReallocatePool(Cap * sizeof(CHAR16), NewCap * sizeof(CHAR16), Buf));
      if (New == nullptr) {
        Failed = true;
        va_end(Args);
        return;
      }
      Buf = New;
      Cap = NewCap;
    }
    // The size is passed in bytes while Len and Cap count characters. Len stays on the NUL, where
    // the next Add continues.
    Len += UnicodeVSPrint(Buf + Len, (Cap - Len) * sizeof(CHAR16), Format, Args);
    va_end(Args);
  }
  void Hex(const UINT8 *P, UINTN N) {
    for (UINTN I = 0; I < N; ++I) Add(u"%02X", P[I]);
  }
  // Hands the buffer over to the caller. Adding an empty string first makes an empty result a real
  // string, so null is left to mean failure.
  CHAR16 *Take() {
    if (!Failed && Buf == nullptr) Add(u"");
    if (Failed) {
      FreePool(Buf);
      return nullptr;
    }
    return Buf;
  }
};

bool AllZero(const UINT8 *P, UINTN N) {
  for (UINTN I = 0; I < N; ++I) {
    if (P[I] != 0) return false;
  }
  return true;
}

// Declared early because the printer has to ask the parser's keyword list whether a file name
// would be misread.
bool LooksNamed(const UINT8 *Name, UINTN Chars);

// Characters the grammar reserves at node level, plus controls.
bool Plain(UINT32 C) { return C >= 0x20 && C != '/' && C != ',' && C != '(' && C != ')' && C != '"'; }

void PrintField(TextOut &Out, const UINT8 *Node, const FieldForm &F) {
  const UINT8 *P = Node + F.Offset;
  switch (F.Kind) {
    case kX8: Out.Add(u"0x%X", P[0]); break;
    case kX16: Out.Add(u"0x%X", ReadUnaligned16(P)); break;
    case kX32: Out.Add(u"0x%X", ReadUnaligned32(P)); break;
    case kX64: Out.Add(u"0x%lX", ReadUnaligned64(P)); break;
    case kD16: Out.Add(u"%u", ReadUnaligned16(P)); break;
    case kGuid: Out.Add(u"%g", P); break;
    case kNone: break;
  }
}

UINTN FieldSize(FieldKind Kind) {
  // Bytes taken by a field, in the order of FieldKind: none, 8, 16, 32 and 64 bits, decimal 16
  // bits, GUID.
  static const UINT8 Sizes[] = {0, 1, 2, 4, 8, 2, 16};
  return Sizes[Kind];
}

// Bytes outside the form's fields (reserved ones) must be zero for the text to carry the node.
bool OnlyFieldsSet(const UINT8 *N, const NodeForm &F) {
  // Starts after the 4-byte header. In an Offset node, for example, bytes 4 to 7 belong to no
  // field, so a non-zero byte there sends the node to the Path form, which keeps it.
  for (UINTN O = 4; O < F.Length; ++O) {
    bool Covered = false;
    for (const FieldForm &Fd : F.Fields) {
      if (Fd.Kind != kNone && O >= Fd.Offset && O < Fd.Offset + FieldSize(Fd.Kind)) Covered = true;
    }
    if (!Covered && N[O] != 0) return false;
  }
  return true;
}

void PrintIp4(TextOut &Out, const UINT8 *P) { Out.Add(u"%u.%u.%u.%u", P[0], P[1], P[2], P[3]); }

void PrintIp6(TextOut &Out, const UINT8 *P) {
  // Bytes are in network order, so the first of a pair is the high half. Zero groups are written
  // out rather than shortened to a double colon.
  for (int I = 0; I < 8; ++I) Out.Add(I ? u":%X" : u"%X", (P[2 * I] << 8) | P[2 * I + 1]);
}

void PrintProtocol(TextOut &Out, UINT16 Protocol) {
  if (Protocol == 6) Out.Add(u"TCP");
  else if (Protocol == 17) Out.Add(u"UDP");
  else Out.Add(u"0x%X", Protocol);
}

// Prints the node in its named form; false when it has none (the caller prints Path()).
bool PrintNamed(TextOut &Out, const UINT8 *N, UINTN Len, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  UINT8 Type = N[0], Sub = N[1];
  for (const NodeForm &F : kForms) {
    if (F.Type != Type || F.SubType != Sub) continue;
    // A matching type and subtype settles the row, so a wrong length or a set reserved byte ends
    // the search and the caller falls back to Path. Output starts after these checks, which keeps
    // half-printed names out of the text.
    if (Len != F.Length || !OnlyFieldsSet(N, F)) return false;
    Out.Add(u"%s(", F.Name);
    for (UINTN I = 0; I < 5 && F.Fields[I].Kind != kNone; ++I) {
      if (I) Out.Add(u",");
      PrintField(Out, N, F.Fields[I]);
    }
    Out.Add(u")");
    return true;
  }

  if (Type == ACPI_DEVICE_PATH && Sub == ACPI_DP && Len == 12) {
    UINT32 Hid = ReadUnaligned32(N + 4), Uid = ReadUnaligned32(N + 8);
    if ((Hid & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST) {
      for (UINTN I = 0; I < sizeof(kAcpiNames) / sizeof(kAcpiNames[0]); ++I) {
        // The two root bridge names come first in the table and need no AllowShortcuts; the others
        // are used when the caller asks for them.
        if (kAcpiNames[I].Pnp == EISA_ID_TO_NUM(Hid) && (I < 2 || AllowShortcuts)) {
          Out.Add(u"%s(0x%X)", kAcpiNames[I].Name, Uid);
          return true;
        }
      }
    }
    // The low 15 bits hold three letters of 5 bits with A as 1, and the high half holds the
    // number. 0x050141D0 splits into 16, 14, 16 and 0x0501 and prints as PNP0501. Values outside 1
    // to 26, or a set bit 15, have no letter form and print as a plain number.
    UINT32 L1 = (Hid >> 10) & 0x1F, L2 = (Hid >> 5) & 0x1F, L3 = Hid & 0x1F;
    if (L1 >= 1 && L1 <= 26 && L2 >= 1 && L2 <= 26 && L3 >= 1 && L3 <= 26 && !(Hid & 0x8000)) {
      Out.Add(u"Acpi(%c%c%c%04X,0x%X)", 'A' + L1 - 1, 'A' + L2 - 1, 'A' + L3 - 1, Hid >> 16, Uid);
    } else {
      Out.Add(u"Acpi(0x%X,0x%X)", Hid, Uid);
    }
    return true;
  }
  // At most 16 addresses, the same as kMaxArgs, because the parser would refuse a longer list.
  if (Type == ACPI_DEVICE_PATH && Sub == ACPI_ADR_DP && Len >= 8 && (Len - 4) % 4 == 0 && Len <= 4 + 16 * 4) {
    Out.Add(u"AcpiAdr(");
    for (UINTN O = 4; O < Len; O += 4) Out.Add(O == 4 ? u"0x%X" : u",0x%X", ReadUnaligned32(N + O));
    Out.Add(u")");
    return true;
  }
  // The type is compared first because it indexes both tables. 20 is the header plus the GUID;
  // what follows is vendor data.
  if (Type <= MEDIA_DEVICE_PATH && kVendorNames[Type] != nullptr && Sub == kVendorSubTypes[Type] && Len >= 20) {
    // The terminal names carry no data, so a node with extra bytes keeps the general VenMsg form
    // even when its GUID matches.
    if (Type == MESSAGING_DEVICE_PATH && Len == 20) {
      for (const VendorName &V : kTerminals) {
        if (CompareMem(N + 4, V.Guid, sizeof(EFI_GUID)) == 0) {
          Out.Add(u"%s()", V.Name);
          return true;
        }
      }
    }
    Out.Add(u"%s(%g", kVendorNames[Type], N + 4);
    if (Len > 20) {
      Out.Add(u",");
      Out.Hex(N + 20, Len - 20);
    }
    Out.Add(u")");
    return true;
  }
  if (Type == MESSAGING_DEVICE_PATH) {
    switch (Sub) {
      case MSG_ATAPI_DP:
        if (Len != 8) return false;
        Out.Add(u"Ata(");
        // Values other than 0 and 1 have no word and print as numbers, which WordOrNumber reads
        // back.
        if (N[4] < 2) Out.Add(N[4] ? u"Secondary," : u"Primary,");
        else Out.Add(u"0x%X,", N[4]);
        if (N[5] < 2) Out.Add(N[5] ? u"Slave," : u"Master,");
        else Out.Add(u"0x%X,", N[5]);
        Out.Add(u"0x%X)", ReadUnaligned16(N + 6));
        return true;
      case MSG_MAC_ADDR_DP: {
        if (Len != 37) return false;
        // Interface types 0 and 1 print 6 address bytes, other types the full 32. With 6, the 26
        // bytes left over must be zero, since the parser would fill them with zeros.
        UINTN HwLen = N[36] <= 1 ? 6 : 32;
        if (!AllZero(N + 4 + HwLen, 32 - HwLen)) return false;
        Out.Add(u"MAC(");
        Out.Hex(N + 4, HwLen);
        Out.Add(u",0x%X)", N[36]);
        return true;
      }
      case MSG_IPv4_DP:
        // Bytes 12 to 15 have no place in the text, so they must be zero, and the byte at 18 must
        // be one of the two values that have a word.
        if (Len != 27 || ReadUnaligned32(N + 12) != 0 || N[18] > 1) return false;
        Out.Add(u"IPv4(");
        // The text puts the address at offset 8 first and the one at offset 4 after the type. The
        // parser uses the same crossed order.
        PrintIp4(Out, N + 8);
        if (!DisplayOnly) {
          Out.Add(u",");
          PrintProtocol(Out, ReadUnaligned16(N + 16));
          Out.Add(N[18] ? u",Static," : u",DHCP,");
          PrintIp4(Out, N + 4);
          Out.Add(u",");
          PrintIp4(Out, N + 19);
          Out.Add(u",");
          PrintIp4(Out, N + 23);
        }
        Out.Add(u")");
        return true;
      case MSG_IPv6_DP:
        // Same rules as IPv4 at other offsets: bytes 36 to 39 must be zero, and byte 42 must index
        // kIp6Origins, which has three entries.
        if (Len != 60 || ReadUnaligned32(N + 36) != 0 || N[42] > 2) return false;
        Out.Add(u"IPv6(");
        PrintIp6(Out, N + 20);
        if (!DisplayOnly) {
          Out.Add(u",");
          PrintProtocol(Out, ReadUnaligned16(N + 40));
          Out.Add(u",%s,", kIp6Origins[N[42]]);
          PrintIp6(Out, N + 4);
          Out.Add(u",0x%X,", N[43]);
          PrintIp6(Out, N + 44);
        }
        Out.Add(u")");
        return true;
      case MSG_UART_DP: {
        if (Len != 19 || ReadUnaligned32(N + 4) != 0) return false;
        UINT64 Baud = ReadUnaligned64(N + 8);
        // Zero prints as DEFAULT; the argument is then passed but has no format to use it.
        Out.Add(Baud ? u"Uart(%lu," : u"Uart(DEFAULT,", Baud);
        Out.Add(N[16] ? u"%u," : u"DEFAULT,", N[16]);
        if (N[17] < 6) Out.Add(u"%c,", kParity[N[17]]);
        else Out.Add(u"0x%X,", N[17]);
        if (N[18] < 4) Out.Add(u"%s)", kStopBits[N[18]]);
        else Out.Add(u"0x%X)", N[18]);
        return true;
      }
      case MSG_USB_WWID_DP: {
        // The serial number starts at offset 10 and has no NUL, so its length comes from the node
        // length and has to be a whole number of 16-bit characters.
        if (Len < 10 || (Len - 10) % 2 != 0) return false;
        for (UINTN O = 10; O < Len; O += 2) {
          if (!Plain(ReadUnaligned16(N + O))) return false;
        }
        // The text order is offsets 6, 8 and then 4, not the order in memory.
        Out.Add(u"UsbWwid(0x%X,0x%X,0x%X,\"", ReadUnaligned16(N + 6), ReadUnaligned16(N + 8), ReadUnaligned16(N + 4));
        for (UINTN O = 10; O < Len; O += 2) Out.Add(u"%c", ReadUnaligned16(N + O));
        Out.Add(u"\")");
        return true;
      }
      case MSG_NVME_NAMESPACE_DP:
        if (Len != 16) return false;
        Out.Add(u"NVMe(0x%X,", ReadUnaligned32(N + 4));
        // Byte 15 is written first and byte 8 last, giving 8 * 2 digits and 7 dashes, the 23
        // characters the parser expects.
        for (int I = 7; I >= 0; --I) Out.Add(I ? u"%02X-" : u"%02X", N[8 + I]);
        Out.Add(u")");
        return true;
      case MSG_URI_DP:
        for (UINTN O = 4; O < Len; ++O) {
          // Parentheses and quotes would upset the search for the end of the node, so such a URI
          // prints as Path. Commas and slashes may stay because ParseUri takes the inside whole.
          if (N[O] < 0x20 || N[O] > 0x7E || N[O] == '(' || N[O] == ')' || N[O] == '"') return false;
        }
        Out.Add(u"Uri(");
        for (UINTN O = 4; O < Len; ++O) Out.Add(u"%c", N[O]);
        Out.Add(u")");
        return true;
    }
    return false;
  }
  if (Type == MEDIA_DEVICE_PATH && Sub == MEDIA_HARDDRIVE_DP) {
    if (Len != 42) return false;
    UINT8 SigType = N[41], MbrType = N[40];
    // An MBR signature fills 4 of the 16 signature bytes, so the 12 from offset 28 must be zero or
    // the text would lose them.
    if (SigType == SIGNATURE_TYPE_MBR && MbrType == MBR_TYPE_PCAT && AllZero(N + 28, 12)) {
      Out.Add(u"HD(%u,MBR,0x%08X,", ReadUnaligned32(N + 4), ReadUnaligned32(N + 24));
    } else if (SigType == SIGNATURE_TYPE_GUID && MbrType == MBR_TYPE_EFI_PARTITION_TABLE_HEADER) {
      Out.Add(u"HD(%u,GPT,%g,", ReadUnaligned32(N + 4), N + 24);
    } else {
      return false;
    }
    Out.Add(u"0x%lX,0x%lX)", ReadUnaligned64(N + 8), ReadUnaligned64(N + 16));
    return true;
  }
  if (Type == MEDIA_DEVICE_PATH && Sub == MEDIA_FILEPATH_DP) {
    // Written as the name itself; it must end with its NUL at the node's end.
    // Parentheses must balance and must not make the name read as another node.
    if (Len < 8 || Len % 2 != 0 || ReadUnaligned16(N + Len - 2) != 0) return false;
    // Open is the offset of the first opening parenthesis. Names start at offset 4, so 0 can mean
    // that there was none.
    UINTN Depth = 0, Open = 0;
    for (UINTN O = 4; O + 2 < Len; O += 2) {
      UINT16 C = ReadUnaligned16(N + O);
      if (C < 0x20 || C == '/' || C == ',' || C == '"' || (C == ')' && Depth == 0)) return false;
      if (C == '(' && Depth++ == 0 && Open == 0) Open = O;
      if (C == ')') --Depth;
    }
    // The last character sits at Len - 4, just before the NUL. A name such as Pci(1) is refused
    // here and printed as Path, while foo(1).efi passes because it does not end with a
    // parenthesis.
    if (Depth != 0 || (Open != 0 && ReadUnaligned16(N + Len - 4) == ')' && LooksNamed(N + 4, (Open - 4) / 2)))
      return false;
    for (UINTN O = 4; O + 2 < Len; O += 2) Out.Add(u"%c", ReadUnaligned16(N + O));
    return true;
  }
  if (Type == BBS_DEVICE_PATH && Sub == BBS_BBS_DP) {
    // The text starts at offset 8 and must end with a NUL at the node's last byte. Spaces at its
    // ends are refused because the parser trims them.
    if (Len < 9 || N[Len - 1] != 0 || N[8] == ' ' || N[Len - 2] == ' ') return false;
    for (UINTN O = 8; O + 1 < Len; ++O) {
      if (!Plain(N[O]) || N[O] > 0x7E) return false;
    }
    UINT16 DevType = ReadUnaligned16(N + 4);
    if (DevType >= 1 && DevType <= 6) Out.Add(u"BBS(%s,", kBbsTypes[DevType]);
    else Out.Add(u"BBS(0x%X,", DevType);
    Out.Add(u"%a", reinterpret_cast<const CHAR8 *>(N + 8));
    if (!DisplayOnly) Out.Add(u",0x%X", ReadUnaligned16(N + 6));
    Out.Add(u")");
    return true;
  }
  return false;
}

void PrintNode(TextOut &Out, const UINT8 *N, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  UINTN Len = DevicePathNodeLength(N);
  // PrintNamed returns false before it has written anything, so the fallback starts on unspoiled
  // output.
  if (PrintNamed(Out, N, Len, DisplayOnly, AllowShortcuts)) return;
  Out.Add(u"Path(%u,%u", N[0], N[1]);
  if (Len > 4) {
    Out.Add(u",");
    Out.Hex(N + 4, Len - 4);
  }
  Out.Add(u")");
}

// ---------------------------------------------------------------------------------------------
// Text to path

struct Slice {
  const CHAR16 *P;
  UINTN N;

  // Exact, case-sensitive match. The final test rejects a slice that is only the beginning of
  // Word, so Acpi does not match AcpiAdr.
  bool Is(const CHAR16 *Word) const {
    UINTN I = 0;
    for (; I < N; ++I) {
      if (Word[I] != P[I]) return false;
    }
    return Word[I] == 0;
  }
  Slice Trim() const {
    Slice S = *this;
    while (S.N && (S.P[0] == u' ' || S.P[0] == u'\t')) ++S.P, --S.N;
    while (S.N && (S.P[S.N - 1] == u' ' || S.P[S.N - 1] == u'\t')) --S.N;
    return S;
  }
};

UINT32 HexDigit(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return 16;
}

// "0x..." hexadecimal, otherwise decimal; the whole slice must be the number. Empty gives 0.
bool Number(Slice S, UINT64 Max, UINT64 *Out) {
  S = S.Trim();
  *Out = 0;
  // This is what lets arguments be left out or empty: they read as 0 and still count as success.
  if (S.N == 0) return true;
  UINT32 Base = 10;
  // Needs at least one digit after the prefix. A bare 0x stays decimal and fails at the x.
  if (S.N > 2 && S.P[0] == u'0' && (S.P[1] == u'x' || S.P[1] == u'X')) {
    Base = 16;
    S.P += 2;
    S.N -= 2;
  }
  UINT64 V = 0;
  for (UINTN I = 0; I < S.N; ++I) {
    UINT32 D = HexDigit(S.P[I]);
    if (D >= Base || V > (Max - D) / Base) return false;
    V = V * Base + D;
  }
  *Out = V;
  return true;
}

// Reads two digits per byte without looking at S.N, so the caller makes sure that S holds 2 *
// Count characters.
bool HexBytes(Slice S, UINT8 *Out, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    UINT32 Hi = HexDigit(S.P[2 * I]), Lo = HexDigit(S.P[2 * I + 1]);
    if (Hi > 15 || Lo > 15) return false;
    Out[I] = static_cast<UINT8>(Hi << 4 | Lo);
  }
  return true;
}

bool Guid(Slice S, UINT8 *Out) {
  S = S.Trim();
  // 32 digits and 4 dashes make 36 characters. Unlike a number, an empty GUID is an error.
  if (S.N != 36 || S.P[8] != u'-' || S.P[13] != u'-' || S.P[18] != u'-' || S.P[23] != u'-') return false;
  UINT8 B[16];
  // Text positions of the 16 digit pairs, stepping over the dashes at 8, 13, 18 and 23.
  const UINTN Starts[] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (UINTN I = 0; I < 16; ++I) {
    if (!HexBytes(Slice{S.P + Starts[I], 2}, &B[I], 1)) return false;
  }
  // The first three groups are little-endian numbers.
  const UINT8 Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // Text that begins 00112233-4455-6677 is stored as 33 22 11 00 55 44 77 66; the last 8 bytes
  // keep their text order.
  for (UINTN I = 0; I < 16; ++I) Out[I] = B[Order[I]];
  return true;
}

bool Ip4(Slice S, UINT8 *Out) {
  S = S.Trim();
  for (UINTN Part = 0; Part < 4; ++Part) {
    UINTN End = 0;
    while (End < S.N && S.P[End] != u'.') ++End;
    UINT64 V;
    // The first three parts must stop at a dot and the fourth at the end of the slice, so 1.2.3
    // and 1.2.3.4.5 both fail, as does an empty part.
    if (End == 0 || (Part < 3) != (End < S.N) || !Number(Slice{S.P, End}, 255, &V)) return false;
    Out[Part] = static_cast<UINT8>(V);
    if (End < S.N) ++End;
    S.P += End;
    S.N -= End;
  }
  return S.N == 0;
}

// Eight groups, or fewer with one "::".
bool Ip6(Slice S, UINT8 *Out) {
  S = S.Trim();
  // Groups before the double colon collect in Head and those after it in Tail, since the width of
  // the gap is known only at the end.
  UINT16 Head[8], Tail[8];
  UINTN NHead = 0, NTail = 0;
  bool Gap = false;
  UINTN I = 0;
  if (S.N >= 2 && S.P[0] == u':' && S.P[1] == u':') {
    Gap = true;
    I = 2;
  }
  while (I < S.N) {
    UINTN Start = I;
    UINT32 V = 0;
    while (I < S.N && HexDigit(S.P[I]) < 16 && I - Start < 4) V = V * 16 + HexDigit(S.P[I++]);
    // At most four digits are read per group, so a fifth one meets the colon test below and fails.
    // The count check keeps both arrays within their 8 entries.
    if (I == Start || NHead + NTail >= 8) return false;
    (Gap ? Tail[NTail++] : Head[NHead++]) = static_cast<UINT16>(V);
    if (I == S.N) break;
    if (S.P[I] != u':') return false;
    ++I;
    if (I < S.N && S.P[I] == u':') {
      if (Gap) return false;
      Gap = true;
      // Steps over the second colon. A single colon at the end of the text is the error handled in
      // the next branch, while a trailing double colon is accepted.
      ++I;
    } else if (I == S.N) {
      return false;
    }
  }
  // The gap has to stand for at least one group, hence 7 at most beside it.
  if (Gap ? NHead + NTail > 7 : NHead != 8) return false;
  UINT16 All[8] = {};
  for (UINTN K = 0; K < NHead; ++K) All[K] = Head[K];
  // Tail is aligned to the end: fe80::1 puts fe80 in group 0 and 1 in group 7, with zeros between.
  for (UINTN K = 0; K < NTail; ++K) All[8 - NTail + K] = Tail[K];
  for (UINTN K = 0; K < 8; ++K) {
    Out[2 * K] = static_cast<UINT8>(All[K] >> 8);
    Out[2 * K + 1] = static_cast<UINT8>(All[K]);
  }
  return true;
}

// A word from Words (index) or a number.
bool WordOrNumber(Slice S, const CHAR16 *const *Words, UINTN Count, UINT64 Max, UINT64 *Out) {
  S = S.Trim();
  for (UINTN I = 0; I < Count; ++I) {
    if (Words[I] != nullptr && S.Is(Words[I])) {
      *Out = I;
      return true;
    }
  }
  return Number(S, Max, Out);
}

// Growing path buffer. Failed is sticky as in TextOut, and Len counts finished nodes without the
// final end node.
struct PathOut {
  UINT8 *Buf = nullptr;
  UINTN Len = 0;
  UINTN Cap = 0;
  bool Failed = false;

  // A zeroed node of Length bytes at the end of the path, or NULL.
  UINT8 *Node(UINT8 Type, UINT8 Sub, UINTN Length) {
    // The extra 4 keeps room under the size cap for the end node, so a finished path still passes
    // GetDevicePathSize.
    if (Failed || Length < 4 || Length > 0xFFFF || Len + Length + 4 > KZ_MAX_DEVICE_PATH_SIZE) {
      Failed = true;
      return nullptr;
    }
    if (Len + Length > Cap) {
      UINTN NewCap = Cap * 2 + Length + 64;
      // The buffer may move here, so a pointer from an earlier Node call must not be used after
      // the next one.
      UINT8 *New = static_cast<UINT8 *>(ReallocatePool(Cap, NewCap, Buf));
      if (New == nullptr) {
        Failed = true;
        return nullptr;
      }
      Buf = New;
      Cap = NewCap;
    }
    UINT8 *N = Buf + Len;
    // Reallocated memory is not cleared. The parsers count on zeros for reserved bytes, omitted
    // arguments and the NUL after a name.
    ZeroMem(N, Length);
    N[0] = Type;
    N[1] = Sub;
    SetDevicePathNodeLength(N, Length);
    Len += Length;
    return N;
  }
};

// Sized for AcpiAdr, the node with the longest argument list; PrintNamed stops at the same count.
const UINTN kMaxArgs = 16;

// Finds the keyword, appends its node and fills it from the arguments. A false return may leave a
// half-filled node in Out; the caller then marks the whole path as failed and frees it.
bool ParseNamed(PathOut &Out, Slice Name, const Slice *A, UINTN NArgs) {
  UINT64 V[6] = {};
  for (const NodeForm &F : kForms) {
    if (!Name.Is(F.Name)) continue;
    UINTN NFields = 0;
    while (NFields < 5 && F.Fields[NFields].Kind != kNone) ++NFields;
    // Too many arguments are an error, but fewer are allowed: the missing ones read as empty and
    // become 0. A missing GUID still fails, because Guid accepts no empty text.
    if (NArgs > NFields) return false;
    UINT8 *N = Out.Node(F.Type, F.SubType, F.Length);
    if (N == nullptr) return false;
    for (UINTN I = 0; I < NFields; ++I) {
      const FieldForm &Fd = F.Fields[I];
      Slice Arg = I < NArgs ? A[I] : Slice{u"", 0};
      UINT8 *P = N + Fd.Offset;
      UINT64 X;
      switch (Fd.Kind) {
        case kX8:
          if (!Number(Arg, 0xFF, &X)) return false;
          P[0] = static_cast<UINT8>(X);
          break;
        case kX16:
        case kD16:
          if (!Number(Arg, 0xFFFF, &X)) return false;
          WriteUnaligned16(P, static_cast<UINT16>(X));
          break;
        case kX32:
          if (!Number(Arg, 0xFFFFFFFF, &X)) return false;
          WriteUnaligned32(P, static_cast<UINT32>(X));
          break;
        case kX64:
          if (!Number(Arg, ~0ULL, &X)) return false;
          WriteUnaligned64(P, X);
          break;
        case kGuid:
          if (!Guid(Arg, P)) return false;
          break;
        case kNone: break;
      }
    }
    return true;
  }

  for (const AcpiName &An : kAcpiNames) {
    if (!Name.Is(An.Name)) continue;
    // The number in parentheses is optional, so PciRoot() and PciRoot(0x0) give the same node.
    if (NArgs > 1 || !Number(NArgs ? A[0] : Slice{u"", 0}, 0xFFFFFFFF, &V[0])) return false;
    UINT8 *N = Out.Node(ACPI_DEVICE_PATH, ACPI_DP, 12);
    if (N == nullptr) return false;
    WriteUnaligned32(N + 4, EISA_PNP_ID(An.Pnp));
    WriteUnaligned32(N + 8, static_cast<UINT32>(V[0]));
    return true;
  }
  if (Name.Is(u"Acpi")) {
    if (NArgs != 2) return false;
    Slice H = A[0].Trim();
    UINT32 Hid;
    // Three capitals and four hex digits select the letter form; anything else must be a number.
    if (H.N == 7 && H.P[0] >= u'A' && H.P[0] <= u'Z' && H.P[1] >= u'A' && H.P[1] <= u'Z' && H.P[2] >= u'A' &&
        H.P[2] <= u'Z') {
      UINT8 Num[2];
      if (!HexBytes(Slice{H.P + 3, 4}, Num, 2)) return false;
      // For PNP0A03 the letters give 16, 14 and 16, packed as 0x41D0, and the digits give 0x0A03
      // in the high half: 0x0A0341D0. PrintNamed undoes the same packing.
      Hid = ((H.P[0] - u'A' + 1) << 10) | ((H.P[1] - u'A' + 1) << 5) | (H.P[2] - u'A' + 1) |
            (static_cast<UINT32>(Num[0] << 8 | Num[1]) << 16);
    } else {
      if (!Number(H, 0xFFFFFFFF, &V[0])) return false;
      Hid = static_cast<UINT32>(V[0]);
    }
    if (!Number(A[1], 0xFFFFFFFF, &V[1])) return false;
    UINT8 *N = Out.Node(ACPI_DEVICE_PATH, ACPI_DP, 12);
    if (N == nullptr) return false;
    WriteUnaligned32(N + 4, Hid);
    WriteUnaligned32(N + 8, static_cast<UINT32>(V[1]));
    return true;
  }
  if (Name.Is(u"AcpiAdr")) {
    if (NArgs == 0) return false;
    UINT8 *N = Out.Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, 4 + 4 * NArgs);
    if (N == nullptr) return false;
    for (UINTN I = 0; I < NArgs; ++I) {
      if (!Number(A[I], 0xFFFFFFFF, &V[0])) return false;
      WriteUnaligned32(N + 4 + 4 * I, static_cast<UINT32>(V[0]));
    }
    return true;
  }
  for (UINT8 Type = HARDWARE_DEVICE_PATH; Type <= MEDIA_DEVICE_PATH; ++Type) {
    if (kVendorNames[Type] == nullptr || !Name.Is(kVendorNames[Type])) continue;
    if (NArgs < 1 || NArgs > 2) return false;
    // The vendor data is optional; two hex digits make one byte after the 20 bytes of header and
    // GUID.
    Slice D = NArgs == 2 ? A[1].Trim() : Slice{u"", 0};
    if (D.N % 2 != 0) return false;
    UINT8 *N = Out.Node(Type, kVendorSubTypes[Type], 20 + D.N / 2);
    return N != nullptr && Guid(A[0], N + 4) && HexBytes(D, N + 20, D.N / 2);
  }
  for (const VendorName &Vn : kTerminals) {
    if (!Name.Is(Vn.Name)) continue;
    if (NArgs > 1 || (NArgs == 1 && A[0].Trim().N != 0)) return false;
    UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20);
    if (N == nullptr) return false;
    CopyMem(N + 4, Vn.Guid, sizeof(EFI_GUID));
    return true;
  }
  if (Name.Is(u"Ata")) {
    static const CHAR16 *const Ctrl[] = {u"Primary", u"Secondary"};
    static const CHAR16 *const Drive[] = {u"Master", u"Slave"};
    if (NArgs == 1) {  // the display-only form names the LUN alone
      if (!Number(A[0], 0xFFFF, &V[2])) return false;
    } else if (NArgs != 3 || !WordOrNumber(A[0], Ctrl, 2, 0xFF, &V[0]) || !WordOrNumber(A[1], Drive, 2, 0xFF, &V[1]) ||
               !Number(A[2], 0xFFFF, &V[2])) {
      return false;
    }
    UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, 8);
    if (N == nullptr) return false;
    N[4] = static_cast<UINT8>(V[0]);
    N[5] = static_cast<UINT8>(V[1]);
    WriteUnaligned16(N + 6, static_cast<UINT16>(V[2]));
    return true;
  }
  if (Name.Is(u"MAC")) {
    if (NArgs < 1 || NArgs > 2) return false;
    Slice Hw = A[0].Trim();
    // 64 digits are the 32 bytes of the address field. A shorter address leaves the rest zero,
    // which is what the printer checks for.
    if (Hw.N % 2 != 0 || Hw.N > 64 || !Number(NArgs == 2 ? A[1] : Slice{u"", 0}, 0xFF, &V[0])) return false;
    UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37);
    if (N == nullptr || !HexBytes(Hw, N + 4, Hw.N / 2)) return false;
    N[36] = static_cast<UINT8>(V[0]);
    return true;
  }
  if (Name.Is(u"IPv4") || Name.Is(u"IPv6")) {
    // Indexed by protocol number, so TCP sits at 6 and UDP at 17, as PrintProtocol writes them.
    // The null entries make other protocols go through as numbers.
    static const CHAR16 *const Protocols[18] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                u"TCP",  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, u"UDP"};
    static const CHAR16 *const Ip4Types[] = {u"DHCP", u"Static"};
    bool Six = Name.Is(u"IPv6");
    if (NArgs < 1 || NArgs > 6) return false;
    Slice Empty{u"", 0};
    // Missing arguments become empty slices and read as 0, so the display-only text, which holds
    // one address, still parses.
    const Slice &Arg1 = NArgs > 1 ? A[1] : Empty;
    const Slice &Arg2 = NArgs > 2 ? A[2] : Empty;
    if (!WordOrNumber(Arg1, Protocols, 18, 0xFFFF, &V[0])) return false;
    if (Six) {
      UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, 60);
      if (N == nullptr || !Ip6(A[0], N + 20) || !WordOrNumber(Arg2, kIp6Origins, 3, 2, &V[1]) ||
          !Number(NArgs > 4 ? A[4] : Empty, 0xFF, &V[2]))
        return false;
      // An address left off the end stays zero, but one that is present and empty fails, because
      // Ip6 and Ip4 reject empty text.
      if (NArgs > 3 && !Ip6(A[3], N + 4)) return false;
      if (NArgs > 5 && !Ip6(A[5], N + 44)) return false;
      WriteUnaligned16(N + 40, static_cast<UINT16>(V[0]));
      N[42] = static_cast<UINT8>(V[1]);
      N[43] = static_cast<UINT8>(V[2]);
    } else {
      UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, 27);
      // Addresses go to offsets 8, 4, 19 and 23 in the order the printer writes them.
      if (N == nullptr || !Ip4(A[0], N + 8) || !WordOrNumber(Arg2, Ip4Types, 2, 1, &V[1])) return false;
      if (NArgs > 3 && !Ip4(A[3], N + 4)) return false;
      if (NArgs > 4 && !Ip4(A[4], N + 19)) return false;
      if (NArgs > 5 && !Ip4(A[5], N + 23)) return false;
      WriteUnaligned16(N + 16, static_cast<UINT16>(V[0]));
      N[18] = static_cast<UINT8>(V[1]);
    }
    return true;
  }
  if (Name.Is(u"Uart")) {
    static const CHAR16 *const Default[] = {u"DEFAULT"};
    static const CHAR16 *const Parity[] = {u"D", u"N", u"E", u"O", u"M", u"S"};
    // All four arguments have to be present, though an empty one reads as 0, the same as DEFAULT.
    // Uart(115200,8,N,1) stores 115200, 8, 1 and 1.
    if (NArgs != 4 || !WordOrNumber(A[0], Default, 1, ~0ULL, &V[0]) || !WordOrNumber(A[1], Default, 1, 0xFF, &V[1]) ||
        !WordOrNumber(A[2], Parity, 6, 0xFF, &V[2]) || !WordOrNumber(A[3], kStopBits, 4, 0xFF, &V[3]))
      return false;
    UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_UART_DP, 19);
    if (N == nullptr) return false;
    WriteUnaligned64(N + 8, V[0]);
    N[16] = static_cast<UINT8>(V[1]);
    N[17] = static_cast<UINT8>(V[2]);
    N[18] = static_cast<UINT8>(V[3]);
    return true;
  }
  if (Name.Is(u"UsbWwid")) {
    if (NArgs != 4 || !Number(A[0], 0xFFFF, &V[0]) || !Number(A[1], 0xFFFF, &V[1]) || !Number(A[2], 0xFFFF, &V[2]))
      return false;
    Slice S = A[3].Trim();
    // The quotes are optional and are not stored. They protect commas and parentheses while
    // ParseNode splits the arguments.
    if (S.N >= 2 && S.P[0] == u'"' && S.P[S.N - 1] == u'"') {
      ++S.P;
      S.N -= 2;
    }
    // No NUL is added; the node length alone gives the length of the serial number.
    UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, 10 + 2 * S.N);
    if (N == nullptr) return false;
    WriteUnaligned16(N + 4, static_cast<UINT16>(V[2]));
    WriteUnaligned16(N + 6, static_cast<UINT16>(V[0]));
    WriteUnaligned16(N + 8, static_cast<UINT16>(V[1]));
    for (UINTN I = 0; I < S.N; ++I) WriteUnaligned16(N + 10 + 2 * I, S.P[I]);
    return true;
  }
  if (Name.Is(u"NVMe")) {
    if (NArgs != 2 || !Number(A[0], 0xFFFFFFFF, &V[0])) return false;
    Slice E = A[1].Trim();
    if (E.N != 23) return false;
    UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16);
    if (N == nullptr) return false;
    WriteUnaligned32(N + 4, static_cast<UINT32>(V[0]));
    for (UINTN I = 0; I < 8; ++I) {
      // The first pair goes to byte 15 and the last to byte 8, the reverse of memory order, as in
      // PrintNamed. Each pair but the last must be followed by a dash.
      if ((I < 7 && E.P[3 * I + 2] != u'-') || !HexBytes(Slice{E.P + 3 * I, 2}, N + 15 - I, 1)) return false;
    }
    return true;
  }
  if (Name.Is(u"HD")) {
    if (NArgs != 5 || !Number(A[0], 0xFFFFFFFF, &V[0]) || !Number(A[3], ~0ULL, &V[1]) || !Number(A[4], ~0ULL, &V[2]))
      return false;
    UINT8 *N = Out.Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 42);
    if (N == nullptr) return false;
    Slice T = A[1].Trim();
    // The second argument decides how the third is read: a 4-byte number for MBR, a GUID for GPT.
    // For MBR the other 12 signature bytes stay zero from Node.
    if (T.Is(u"MBR")) {
      if (!Number(A[2], 0xFFFFFFFF, &V[3])) return false;
      WriteUnaligned32(N + 24, static_cast<UINT32>(V[3]));
      N[40] = MBR_TYPE_PCAT;
      N[41] = SIGNATURE_TYPE_MBR;
    } else if (T.Is(u"GPT")) {
      if (!Guid(A[2], N + 24)) return false;
      N[40] = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
      N[41] = SIGNATURE_TYPE_GUID;
    } else {
      return false;
    }
    WriteUnaligned32(N + 4, static_cast<UINT32>(V[0]));
    WriteUnaligned64(N + 8, V[1]);
    WriteUnaligned64(N + 16, V[2]);
    return true;
  }
  if (Name.Is(u"BBS")) {
    // The third argument may be missing because the display-only text drops it; it then reads as
    // 0.
    if (NArgs < 2 || NArgs > 3 || !WordOrNumber(A[0], kBbsTypes, 7, 0xFFFF, &V[0]) ||
        !Number(NArgs == 3 ? A[2] : Slice{u"", 0}, 0xFFFF, &V[1]))
      return false;
    Slice Id = A[1].Trim();
    // 8 bytes of fixed fields, the text and a NUL, which is already there because Node clears the
    // bytes.
    UINT8 *N = Out.Node(BBS_DEVICE_PATH, BBS_BBS_DP, 8 + Id.N + 1);
    if (N == nullptr) return false;
    WriteUnaligned16(N + 4, static_cast<UINT16>(V[0]));
    WriteUnaligned16(N + 6, static_cast<UINT16>(V[1]));
    for (UINTN I = 0; I < Id.N; ++I) {
      // The text is stored with one byte per character, so wider characters are refused instead of
      // being cut.
      if (Id.P[I] == 0 || Id.P[I] > 0xFF) return false;
      N[8 + I] = static_cast<UINT8>(Id.P[I]);
    }
    return true;
  }
  if (Name.Is(u"Path")) {
    if (NArgs < 2 || NArgs > 3 || !Number(A[0], 0xFF, &V[0]) || !Number(A[1], 0xFF, &V[1])) return false;
    Slice D = NArgs == 3 ? A[2].Trim() : Slice{u"", 0};
    if (D.N % 2 != 0) return false;
    // Two digits make one byte, so Path(4,4,610062000000) gives 4 + 6 = 10 bytes: a file path node
    // named ab.
    UINT8 *N = Out.Node(static_cast<UINT8>(V[0]), static_cast<UINT8>(V[1]), 4 + D.N / 2);
    return N != nullptr && HexBytes(D, N + 4, D.N / 2);
  }
  return false;
}

// Raw inside of Uri(...): the grammar's commas belong to the URI.
bool ParseUri(PathOut &Out, Slice Inner) {
  // One byte per character and no NUL, so the node length gives the length of the URI.
  UINT8 *N = Out.Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, 4 + Inner.N);
  if (N == nullptr) return false;
  for (UINTN I = 0; I < Inner.N; ++I) {
    if (Inner.P[I] == 0 || Inner.P[I] > 0x7E) return false;
    N[4 + I] = static_cast<UINT8>(Inner.P[I]);
  }
  return true;
}

bool ParseFilePath(PathOut &Out, Slice Text) {
  // The + 1 is the NUL, left as zero by Node. a.efi has 5 characters and needs 4 + 2 * 6 = 16
  // bytes.
  UINT8 *N = Out.Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 4 + 2 * (Text.N + 1));
  if (N == nullptr) return false;
  for (UINTN I = 0; I < Text.N; ++I) WriteUnaligned16(N + 4 + 2 * I, Text.P[I]);
  return true;
}

// Has to list the same keywords that ParseNamed and ParseUri handle. One missing here would be
// taken for a file name, and the printer would no longer guard against file names that look like
// it.
bool KnownName(Slice Name) {
  static const CHAR16 *const Specials[] = {u"Acpi",    u"AcpiAdr", u"Ata", u"MAC", u"IPv4", u"IPv6", u"Uart",
                                           u"UsbWwid", u"NVMe",    u"HD",  u"BBS", u"Path", u"Uri"};
  for (const NodeForm &F : kForms) {
    if (Name.Is(F.Name)) return true;
  }
  for (const AcpiName &A : kAcpiNames) {
    if (Name.Is(A.Name)) return true;
  }
  for (const VendorName &V : kTerminals) {
    if (Name.Is(V.Name)) return true;
  }
  for (const CHAR16 *S : Specials) {
    if (Name.Is(S)) return true;
  }
  return Name.Is(u"VenHw") || Name.Is(u"VenMsg") || Name.Is(u"VenMedia");
}

// A file name such as "Pci(1)" would read back as that node.
bool LooksNamed(const UINT8 *Name, UINTN Chars) {
  CHAR16 Buf[16];
  // 15 characters are enough because the longest keywords have 12. A longer name cannot be one.
  if (Chars > 15) return false;
  for (UINTN I = 0; I < Chars; ++I) Buf[I] = ReadUnaligned16(Name + 2 * I);
  return KnownName(Slice{Buf, Chars});
}

bool ParseNode(PathOut &Out, Slice Text) {
  UINTN Open = 0;
  while (Open < Text.N && Text.P[Open] != u'(') ++Open;
  Slice Name{Text.P, Open};
  // Text counts as a named node only with a known keyword, an opening parenthesis and a closing
  // one as its last character. Anything else is a file name, including foo(1).
  if (Open == Text.N || Text.P[Text.N - 1] != u')' || !KnownName(Name)) return ParseFilePath(Out, Text);
  // Drops the keyword and both parentheses: Pci(1,0) has 8 characters with Open at 3, which leaves
  // 3.
  Slice Inner{Text.P + Open + 1, Text.N - Open - 2};
  if (Name.Is(u"Uri")) return ParseUri(Out, Inner);
  Slice Args[kMaxArgs];
  UINTN NArgs = 0;
  // Keeps empty parentheses at zero arguments; the loop below would count one empty argument.
  if (Inner.Trim().N != 0) {
    UINTN Start = 0, Depth = 0;
    bool Quoted = false;
    for (UINTN I = 0; I <= Inner.N; ++I) {
      // A pretended comma after the last character closes the final argument, so no separate step
      // is needed after the loop.
      CHAR16 C = I < Inner.N ? Inner.P[I] : u',';
      if (C == u'"') Quoted = !Quoted;
      // Commas inside quotes do not split. The last round is let through so that an unclosed quote
      // still yields its argument.
      if (Quoted && I < Inner.N) continue;
      if (C == u'(') ++Depth;
      if (C == u')' && Depth) --Depth;
      if (C == u',' && Depth == 0) {
        if (NArgs == kMaxArgs) return false;
        Args[NArgs++] = Slice{Inner.P + Start, I - Start};
        Start = I + 1;
      }
    }
  }
  return ParseNamed(Out, Name, Args, NArgs);
}

}  // namespace

CHAR16 *ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Node == nullptr || DevicePathNodeLength(Node) < END_DEVICE_PATH_LENGTH) return nullptr;
  TextOut Out;
  // An instance separator becomes the comma it has in a whole path, and an end-entire node gives
  // an empty string, not null.
  if (IsDevicePathEndInstance(Node)) Out.Add(u",");
  else if (!IsDevicePathEnd(Node)) PrintNode(Out, reinterpret_cast<const UINT8 *>(Node), DisplayOnly, AllowShortcuts);
  return Out.Take();
}

CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts) {
  if (GetDevicePathSize(DevicePath) == 0) return nullptr;
  TextOut Out;
  bool First = true;
  for (const UINT8 *N = reinterpret_cast<const UINT8 *>(DevicePath); !IsDevicePathEnd(N);
       N += DevicePathNodeLength(N)) {
    // A separator with an odd length does not become a comma, because the comma would read back as
    // 4 bytes; it goes to PrintNode and comes out as Path.
    if (IsDevicePathEndInstance(N) && DevicePathNodeLength(N) == END_DEVICE_PATH_LENGTH) {
      Out.Add(u",");
      // Suppresses the slash before the first node of the next instance.
      First = true;
      continue;
    }
    if (!First) Out.Add(u"/");
    First = false;
    PrintNode(Out, N, DisplayOnly, AllowShortcuts);
  }
  return Out.Take();
}

EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *Text) {
  if (Text == nullptr) return nullptr;
  PathOut Out;
  const CHAR16 *P = Text;
  for (;;) {
    const CHAR16 *End = P;
    UINTN Depth = 0;
    bool Quoted = false;
    for (; *End != 0; ++End) {
      if (*End == u'"') Quoted = !Quoted;
      if (Quoted) continue;
      if (*End == u'(') ++Depth;
      else if (*End == u')' && Depth) --Depth;
      else if (Depth == 0 && (*End == u'/' || *End == u',')) break;
    }
    // Empty parts are skipped, so a leading, doubled or trailing slash adds no node, and empty
    // text gives a path with an end node alone.
    if (End != P && !ParseNode(Out, Slice{P, static_cast<UINTN>(End - P)})) Out.Failed = true;
    if (Out.Failed) break;
    // A failure here is remembered in Failed and seen after the next part, so the result needs no
    // check.
    if (*End == u',') Out.Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4);
    if (*End == 0) break;
    P = End + 1;
  }
  if (!Out.Failed) {
    // Room for the end node is always reserved by PathOut::Node.
    UINT8 End[4];
    SetDevicePathEndNode(End);
    // The size cap has room for the end node, but the buffer may not: empty text arrives here with
    // no buffer at all and gets one of 4 bytes.
    if (Out.Len + 4 > Out.Cap) {
      UINT8 *New = static_cast<UINT8 *>(ReallocatePool(Out.Cap, Out.Len + 4, Out.Buf));
      if (New == nullptr) Out.Failed = true;
      else Out.Buf = New, Out.Cap = Out.Len + 4;
    }
    if (!Out.Failed) {
      CopyMem(Out.Buf + Out.Len, End, 4);
      return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Out.Buf);
    }
  }
  FreePool(Out.Buf);
  return nullptr;
}
