/*
 * Turns a variable store into a text or JSON report by running the firmware's own boot-option code
 * on it. Install must come first: it points the global system, boot and runtime tables at local
 * ones whose variable reads are answered from gStore, then loads the boot policy. Report next
 * gathers BootOrder, the parsed Boot#### options, the Boot Menu's list and the maker tables, and
 * both output formats print from that same data. Because gStore and the tables are file-wide, only
 * one report can run at a time, and its store must outlive it.
 */
#include "Tools/kzvars/Report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "BootOptionLib/BootDevice.h"
#include "BootOptionLib/BootOptionLib.h"
#include "BootOptionLib/BootPolicy.h"
#include "BootPicker/BootMenuItems.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "Platform/Menu/MenuPlatform.h"

namespace kzvars {
namespace {

// The module code runs against this store through the runtime services it always uses; nothing
// it does can write back.
const Store *gStore;
// Static storage leaves these zeroed; Install fills in the service slots but not the table
// headers, and of gSt it sets only the two table pointers.
EFI_BOOT_SERVICES gBs;
EFI_RUNTIME_SERVICES gRs;
EFI_SYSTEM_TABLE gSt;

// Goes into each service slot that Install does not set itself, so a call there returns an error
// instead of jumping through a null pointer.
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }
// The memory type is ignored. A size of 0 still asks for one byte, since malloc(0) may return null
// and that would look like a lack of memory.
EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = malloc(Size ? Size : 1);
  return *Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
// Releases what Allocate handed out, so the pair must stay on the same heap.
EFI_STATUS EFIAPI Free(VOID *Buffer) {
  free(Buffer);
  return EFI_SUCCESS;
}
// No protocols exist here, so module code has to take its path for a missing one.
EFI_STATUS EFIAPI Locate(const EFI_GUID *, VOID *, VOID **Interface) {
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}
// Name and GUID must both match, and the first match wins. The pointer leads into the store behind
// gStore, which Install must have set.
const StoredVariable *Find(const char16_t *Name, const EFI_GUID &Guid) {
  for (const auto &V : gStore->Variables)
    if (V.Name == Name && V.Guid == Guid) return &V;
  return nullptr;
}
// Follows the GetVariable contract, in which Size is the buffer's room on entry and the variable's
// length on return. For a 6-byte variable, a call with Size 0 returns EFI_BUFFER_TOO_SMALL and
// sets Size to 6; a second call with 6 copies the data. Attributes are filled in on both calls.
EFI_STATUS EFIAPI GetVar(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  const StoredVariable *V = Find(Name, *Guid);
  if (!V) return EFI_NOT_FOUND;
  if (Attributes) *Attributes = V->Attributes;
  if (*Size < V->Data.size()) {
    *Size = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = V->Data.size();
  // For an empty variable the copy is skipped, so Data may then be null.
  if (!V->Data.empty()) memcpy(Data, V->Data.data(), V->Data.size());
  return EFI_SUCCESS;
}
// Refuses every write and deletion, which keeps the store as it was read.
EFI_STATUS EFIAPI SetVar(const CHAR16 *, const EFI_GUID *, UINT32, UINTN, const VOID *) { return EFI_WRITE_PROTECTED; }

// Keeps the address of S, not a copy, and rebuilds the tables on each call.
void Install(const Store &S) {
  gStore = &S;
  using Slot = EFI_STATUS(EFIAPI *)();
  // Treats everything behind the table header as a row of function pointers. It has to run before
  // the real services are assigned below, or it would overwrite them.
  auto Fill = [](void *Table, size_t Size) {
    for (size_t Off = sizeof(EFI_TABLE_HEADER); Off + sizeof(Slot) <= Size; Off += sizeof(Slot)) {
      Slot S = &Unsupported;
      memcpy(static_cast<char *>(Table) + Off, &S, sizeof S);
    }
  };
  Fill(&gBs, sizeof gBs);
  Fill(&gRs, sizeof gRs);
  gBs.AllocatePool = Allocate;
  gBs.FreePool = Free;
  gBs.LocateProtocol = Locate;
  gRs.GetVariable = GetVar;
  gRs.SetVariable = SetVar;
  gSt.BootServices = &gBs;
  gSt.RuntimeServices = &gRs;
  gST = &gSt;
  gBS = &gBs;
  gRT = &gRs;
  // Stays last, so that any service it calls already goes to the tables set above.
  LoadKzBootPolicy(TRUE);
}

// Two lowercase digits for each byte with nothing between them: 0A FF gives "0aff".
std::string Hex(const uint8_t *p, size_t n) {
  std::string o;
  char b[3];
  for (size_t i = 0; i < n; ++i) snprintf(b, sizeof b, "%02x", p[i]), o += b;
  return o;
}
std::string Hex(const std::vector<uint8_t> &v) { return Hex(v.data(), v.size()); }
// Uppercase hex, padded with zeros to at least width digits, so 0x1A with width 4 gives "001A" as
// in a Boot#### name.
std::string Num(unsigned v, int width) {
  char b[16];
  snprintf(b, sizeof b, "%0*X", width, v);
  return b;
}
// A null string becomes an empty one, so a failed conversion prints as nothing.
std::string Text(const CHAR16 *s) { return s ? Utf8(std::u16string(s)) : std::string(); }
std::string Quote(const std::string &s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') o += '\\', o += char(c);
    else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else o += char(c);
  }
  return o + "\"";
}

// Accepts "Boot" and exactly four uppercase hex digits: "Boot001A" gives 26. BootOrder fails on
// its length and BootNext on its N. Number is written only on success.
bool IsBootName(const std::u16string &N, unsigned *Number) {
  if (N.size() != 8 || N.compare(0, 4, u"Boot") != 0) return false;
  unsigned v = 0;
  for (size_t i = 4; i < 8; ++i) {
    char16_t c = N[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + d;
  }
  *Number = v;
  return true;
}

// R, Trailer and Path mean something only when Ok is set. An empty Why means that no reason was
// found to leave the option out of the menu.
struct Option {
  unsigned Number;
  bool Ok;
  bool Trailer;
  LoadOptionRecord R;
  std::string Path, Why;
};

// The parser hands every record the signature; whether the stored bytes carried a trailer is
// what lies after the path, as the parser itself decides it.
bool HasTrailer(const std::vector<uint8_t> &D, const LoadOptionRecord &R) {
  // Skips 4 bytes of attributes, 2 of path length, the description with its terminator, and the
  // path. With the description "Disk" and a 30-byte path that is 6 + 10 + 30 = 46. Needs data that
  // has already parsed, since bytes 4 and 5 are read unchecked.
  const size_t DataOffset = 6 + (std::u16string(R.Description).size() + 1) * 2 + size_t(D[4] | D[5] << 8);
  // With 5 bytes of optional data after offset 46, a size of 59 means a trailer and 51 means none.
  // The first test keeps the unsigned subtraction from wrapping.
  return D.size() >= DataOffset + 8 && D.size() - DataOffset == R.OptionalDataSize + 8;
}

// The first reason that applies is the one reported, so the order of the tests matters. The policy
// test relies on Install having loaded the policy.
std::string WhyNotListed(const LoadOptionRecord &R) {
  if (R.Flags & KZ_OPTION_FLAG_BARRED) return "barred by its maker trailer";
  if (R.Attributes & LOAD_OPTION_HIDDEN) return "hidden";
  // An inactive option gets past the next test only with KZ_OPTION_FLAG_SYNC set and
  // KZ_OPTION_FLAG_SYNC_KEEP clear.
  const bool SyncOffered = (R.Flags & (KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_SYNC_KEEP)) == KZ_OPTION_FLAG_SYNC;
  if (!(R.Attributes & LOAD_OPTION_ACTIVE) && !SyncOffered) return "not active";
  if (!IsBootOptionAllowed(&R)) return "refused by the admission policy (maker tables)";
  if (IsLegacyBootOption(&R)) return "legacy option without compatibility support";
  return "";
}

// The maker tables and the short-form cache, decoded once and printed as text or JSON. A table
// of the wrong size or with values out of range says so; its bytes are still shown.
struct Decoded {
  std::string Text;  // indented lines after the variable's name
  std::string Json;  // one JSON value
};

Decoded DecodeBootOptions(const std::vector<uint8_t> &D) {
  struct Field {
    const char *Label, *Key;
    // Byte offset of the setting within the variable.
    size_t At;
  };
  const Field Fields[] = {{"network boot", "network_boot", KZ_BOOT_OPTIONS_NETWORK_BOOT},
                          {"fast boot", "fast_boot", KZ_BOOT_OPTIONS_FAST_BOOT},
                          {"CD-ROM boot", "cdrom_boot", KZ_BOOT_OPTIONS_CDROM_BOOT},
                          {"USB storage boot", "usb_storage_boot", KZ_BOOT_OPTIONS_USB_STORAGE_BOOT}};
  Decoded R;
  // Members end with a comma here because the bytes member always follows and closes the object.
  R.Json = "{";
  if (D.size() != KZ_BOOT_OPTIONS_SIZE) {
    R.Text += "  malformed: " + std::to_string(D.size()) + " bytes, not " + std::to_string(KZ_BOOT_OPTIONS_SIZE) + "\n";
    R.Json += "\"malformed\": " + Quote(std::to_string(D.size()) + " bytes") + ", ";
  }
  for (const Field &F : Fields) {
    // Bytes past a short variable read as 0, as the admission policy reads them.
    const unsigned V = F.At < D.size() ? D[F.At] : 0;
    R.Text += std::string("  ") + F.Label + ": " + std::to_string(V) + "\n";
    R.Json += Quote(F.Key) + ": " + std::to_string(V) + ", ";
  }
  R.Text += "  bytes: " + Hex(D) + "\n";
  R.Json += "\"bytes\": " + Quote(Hex(D)) + "}";
  return R;
}

Decoded DecodeOrderTable(const std::vector<uint8_t> &D) {
  Decoded R;
  std::vector<std::string> Problems;
  if (D.size() != KZ_ORDER_TABLE_SIZE)
    Problems.push_back(std::to_string(D.size()) + " bytes, not " + std::to_string(KZ_ORDER_TABLE_SIZE));
  KzOrderTable T;
  // Zeroing first makes the fields missing from a short variable read as 0; the copy below never
  // exceeds the structure.
  memset(&T, 0, sizeof T);
  if (!D.empty()) memcpy(&T, D.data(), D.size() < sizeof T ? D.size() : sizeof T);
  unsigned Count = T.Count;
  // The limit keeps the loop within the table's arrays. The JSON count still gives the stored
  // number, while the text shows the limited one.
  if (Count > KZ_ORDER_TABLE_ENTRIES) {
    Problems.push_back("count " + std::to_string(Count) + " exceeds " + std::to_string(KZ_ORDER_TABLE_ENTRIES));
    Count = KZ_ORDER_TABLE_ENTRIES;
  }
  R.Text += std::string("  source enabled: ") + (T.SourceEnabled ? "yes" : "no") + "\n";
  R.Text += "  entries in order (" + std::to_string(Count) + "):\n";
  R.Json = "{\"count\": " + std::to_string(T.Count) + ", \"source_enabled\": " + (T.SourceEnabled ? "true" : "false") +
           ", \"order\": [";
  for (unsigned Slot = 0; Slot < Count; ++Slot) {
    // Order holds entry numbers counted from 1, while the arrays count from 0. With a count of 3,
    // the value 3 selects EntryEnabled[2]; 0 or 4 is recorded as a problem and the slot is
    // skipped.
    const unsigned Index = T.Order[Slot];
    if (Index == 0 || Index > Count) {
      Problems.push_back("slot " + std::to_string(Slot + 1) + " names entry " + std::to_string(Index));
      continue;
    }
    const unsigned Number = KzOrderTableOptionNumber(T, Index - 1);
    const bool Enabled = T.EntryEnabled[Index - 1] != 0;
    R.Text += "    " + std::to_string(Slot + 1) + ". Boot" + Num(Number, 4) + (Enabled ? "  enabled" : "  disabled") +
              "  (entry " + std::to_string(Index) + ")\n";
    // Looks for the opening bracket rather than slot 0, because earlier slots may have been
    // skipped and a comma would then come first.
    R.Json += std::string(R.Json.back() == '[' ? "" : ", ") + "{\"number\": " + Quote(Num(Number, 4)) +
              ", \"entry\": " + std::to_string(Index) + ", \"enabled\": " + (Enabled ? "true" : "false") + "}";
  }
  // Problems are printed only now, since the loop above can still add to them. In JSON the list is
  // present even when empty.
  R.Json += "], \"malformed\": [";
  for (size_t i = 0; i < Problems.size(); ++i) {
    R.Text += "  malformed: " + Problems[i] + "\n";
    R.Json += (i ? ", " : "") + Quote(Problems[i]);
  }
  R.Text += "  bytes: " + Hex(D) + "\n";
  R.Json += "], \"bytes\": " + Quote(Hex(D)) + "}";
  return R;
}

// Checks the whole cache before walking it, so the loop below only meets well-formed data.
Decoded DecodeHddp(const std::vector<uint8_t> &D) {
  Decoded R;
  if (!IsWellFormedHddp(D.data(), D.size())) {
    // The boot-option library deletes such a cache the next time it needs it.
    R.Text = "  malformed device path (the firmware discards it)\n  bytes: " + Hex(D) + "\n";
    R.Json = "{\"malformed\": true, \"instances\": [], \"bytes\": " + Quote(Hex(D)) + "}";
    return R;
  }
  R.Json = "{\"malformed\": false, \"instances\": [";
  const UINT8 *Instance = nullptr;
  UINTN Size = 0, At = 0;
  // At carries the position from one call to the next and must start at 0.
  for (unsigned N = 1; NextHddpInstance(D.data(), D.size(), &At, &Instance, &Size); ++N) {
    std::vector<uint8_t> Path(Instance, Instance + Size);
    // The converter reads up to an end node, so the copied instance gets one of its own: type
    // 0x7F, subtype 0xFF, length 4.
    Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
    CHAR16 *P = ConvertDevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), FALSE, FALSE);
    const std::string T = Text(P);
    FreePool(P);
    R.Text += "  " + std::to_string(N) + ". " + T + "\n";
    R.Json += std::string(N > 1 ? ", " : "") + Quote(T);
  }
  R.Json += "], \"bytes\": " + Quote(Hex(D)) + "}";
  return R;
}

}  // namespace

// S must stay unchanged during the call, as the pointers from Find lead into it.
std::string Report(const Store &S, bool Json) {
  Install(S);
  std::vector<unsigned> Order;
  bool OrderMalformed = false;
  if (const StoredVariable *V = Find(u"BootOrder", gEfiGlobalVariableGuid)) {
    OrderMalformed = V->Data.size() % 2 != 0;
    // Entries are little-endian 16-bit numbers: 01 00 1A 00 gives 0001 and 001A. An odd last byte
    // is left out and only sets OrderMalformed.
    for (size_t i = 0; i + 1 < V->Data.size(); i += 2) Order.push_back(V->Data[i] | V->Data[i + 1] << 8);
  }
  std::vector<Option> Options;
  // Options appear in store order, and one that BootOrder does not name is still shown.
  for (const auto &V : S.Variables) {
    unsigned N = 0;
    if (V.Guid != gEfiGlobalVariableGuid || !IsBootName(V.Name, &N)) continue;
    Option O{N, false, false, {}, {}, {}};
    O.Ok = !EFI_ERROR(ParseLoadOptionData(V.Name.c_str(), V.Data.data(), V.Data.size(), &O.R));
    if (O.Ok) {
      O.Trailer = HasTrailer(V.Data, O.R);
      CHAR16 *P = ConvertDevicePathToText(O.R.FilePath, FALSE, FALSE);
      O.Path = Text(P);
      FreePool(P);
      O.Why = WhyNotListed(O.R);
    } else {
      O.Why = "malformed load option";
    }
    Options.push_back(std::move(O));
  }
  // Frees the parsed records on both ways out, the JSON return and the text return. Being declared
  // after Options, it is destroyed before the vector it refers to.
  struct Release {
    std::vector<Option> &Options;
    ~Release() {
      for (auto &O : Options)
        if (O.Ok) FreeLoadOption(&O.R);
    }
  } Released{Options};
  // The Boot Menu's own list, built by its own code.
  std::vector<std::pair<unsigned, std::string>> Menu;
  {
    std::vector<UINT16> Local(Order.begin(), Order.end());
    BootMenuList List;
    // The list gets room for one item per BootOrder entry. If that fails, the report goes on with
    // an empty menu.
    if (!EFI_ERROR(List.Allocate(Local.size()))) {
      AddBootMenuItems(List, Local.data(), Local.size(), FALSE, FALSE);
      // Copies each text into a string of its own, because List ends with this block.
      for (UINTN i = 0; i < List.Count(); ++i) Menu.push_back({unsigned(List[i].Value), Text(List[i].Text)});
    }
  }
  auto Raw = [&](const char16_t *Name, const EFI_GUID &G) { return Find(Name, G); };
  // The order here must match TableNames and Decode, where index 0 is the boot-options table and 1
  // and 2 are order tables.
  const StoredVariable *Tables[] = {Raw(KZ_VAR_BOOT_OPTIONS, gKzVariableGuid),
                                    Raw(KZ_VAR_UEFI_BOOT_ORDER, gKzVariableGuid),
                                    Raw(KZ_VAR_LEGACY_BOOT_ORDER, gKzVariableGuid)};
  const char *TableNames[] = {"KZ_BootOptions", "KZ_UefiBootOrder", "KZ_LegacyBootOrder"};
  const StoredVariable *Hddp = Raw(KZ_VAR_HDDP, gKzHddpVariableGuid);
  auto Decode = [](int Which, const std::vector<uint8_t> &D) {
    return Which == 0 ? DecodeBootOptions(D) : DecodeOrderTable(D);
  };
  // Only the record's presence is kept, so its contents do not reach the report.
  const bool Password = Raw(KZ_ADMIN_PASSWORD_VARIABLE, gKzMenuPlatformVariableGuid) != nullptr;

  std::string o;
  if (Json) {
    o += "{\n  \"boot_order\": [";
    for (size_t i = 0; i < Order.size(); ++i) o += (i ? ", " : "") + Quote(Num(Order[i], 4));
    o += std::string("],\n  \"boot_order_malformed\": ") + (OrderMalformed ? "true" : "false") + ",\n  \"options\": [";
    for (size_t i = 0; i < Options.size(); ++i) {
      const Option &O = Options[i];
      o += std::string(i ? "," : "") + "\n    {\"number\": " + Quote(Num(O.Number, 4)) +
           ", \"malformed\": " + (O.Ok ? "false" : "true");
      // A malformed option has none of these members, only its number, the malformed flag and the
      // reason. Option numbers are hex strings, whereas attributes and flags are decimal.
      if (O.Ok) {
        o += ", \"attributes\": " + std::to_string(O.R.Attributes) +
             ", \"description\": " + Quote(Text(O.R.Description)) + ", \"device_path\": " + Quote(O.Path) +
             ", \"trailer_flags\": " + (O.Trailer ? std::to_string(O.R.Flags) : std::string("null")) +
             ", \"optional_data\": " + Quote(Hex(O.R.OptionalData, O.R.OptionalDataSize));
      }
      o += ", \"not_listed_because\": " + (O.Why.empty() ? std::string("null") : Quote(O.Why)) + "}";
    }
    o += "\n  ],\n  \"boot_menu\": [";
    for (size_t i = 0; i < Menu.size(); ++i)
      o += std::string(i ? ", " : "") + "{\"number\": " + Quote(Num(Menu[i].first, 4)) +
           ", \"text\": " + Quote(Menu[i].second) + "}";
    o += "],\n  \"maker_tables\": {";
    for (int i = 0; i < 3; ++i)
      o += std::string(i ? ", " : "") + Quote(TableNames[i]) + ": " +
           (Tables[i] ? Decode(i, Tables[i]->Data).Json : "null");
    // A missing variable is null, which differs from a malformed one that still has an object.
    o += "},\n  \"hddp\": " + (Hddp ? DecodeHddp(Hddp->Data).Json : std::string("null"));
    o += std::string(",\n  \"admin_password_record\": ") + (Password ? "true" : "false") + ",\n  \"problems\": [";
    for (size_t i = 0; i < S.Problems.size(); ++i) o += (i ? ", " : "") + Quote(S.Problems[i]);
    o += "]\n}\n";
    return o;
  }
  o += "BootOrder:";
  for (unsigned N : Order) o += " " + Num(N, 4);
  if (OrderMalformed) o += " (malformed: odd size)";
  o += "\n";
  for (const Option &O : Options) {
    o += "Boot" + Num(O.Number, 4);
    if (!O.Ok) {
      o += "  MALFORMED load option\n";
      continue;
    }
    o += "  attributes=0x" + Num(O.R.Attributes, 8) + "  " + Quote(Text(O.R.Description)) + "\n";
    o += "    path: " + O.Path + "\n";
    o += "    maker trailer: " + (O.Trailer ? "flags=0x" + Num(O.R.Flags, 8) : std::string("none")) + "\n";
    // The line is left out when there is no optional data.
    if (O.R.OptionalDataSize) o += "    optional data: " + Hex(O.R.OptionalData, O.R.OptionalDataSize) + "\n";
    o += "    boot menu: " + (O.Why.empty() ? std::string("listed") : "not listed: " + O.Why) + "\n";
  }
  o += "Boot Menu:\n";
  for (const auto &M : Menu) o += "  " + M.second + "  (Boot" + Num(M.first, 4) + ")\n";
  for (int i = 0; i < 3; ++i)
    o += std::string(TableNames[i]) + ":" + (Tables[i] ? "\n" + Decode(i, Tables[i]->Data).Text : " absent\n");
  o += "HDDP:" + (Hddp ? "\n" + DecodeHddp(Hddp->Data).Text : std::string(" absent\n"));
  o += std::string("Administrator password record: ") + (Password ? "present (contents not shown)" : "absent") + "\n";
  // These were collected while the store was being read, before Report was called.
  for (const auto &P : S.Problems) o += "MALFORMED: " + P + "\n";
  return o;
}

}  // namespace kzvars
