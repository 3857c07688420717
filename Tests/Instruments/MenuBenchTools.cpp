// Test application for the menu benchmark ("run=MenuBenchTools"), started before the prompt:
// first the console's floor, the time this firmware needs to put menu-like lines on the screen
// from a trivial application (one cursor move, one attribute and one OutputString per line), in
// three blocks: plain lines, lines with an attribute change each, and a cleared screen; then
// what one walk over the HII database costs (how a package list is found by its GUID) and what
// one read of every Boot#### costs; then
// OVMF's own front page (the "UiApp" boot option), so that the benchmark can open OVMF's Boot
// Manager in the same run. Returns when the front page is left.
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Uefi/Hii.h"
#include "Uefi/SimpleText.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

constexpr UINTN kLines = 20;
constexpr UINTN kWidth = 70;

UINT64 Us(UINT64 ticks) { return ticks * 1000 / TicksPerMs(); }

VOID Report(const char *what, UINTN chars, UINTN attrs, UINT64 ticks) {
  TextBuf<160> t;
  t.Ascii("[floor] ").Ascii(what).Ascii(" chars=").Dec(chars).Ascii(" attrs=").Dec(attrs).Ascii(" us=").Dec(Us(ticks));
  Line(t.Get());
}

// kLines lines of kWidth letters; with Alternate the attribute changes on every line.
UINT64 DrawBlock(BOOLEAN Alternate) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = gST->ConOut;
  CHAR16 text[kWidth + 1];
  for (UINTN i = 0; i < kWidth; ++i) text[i] = static_cast<CHAR16>(u'A' + i % 26);
  text[kWidth] = 0;
  out->SetAttribute(out, 0x07);
  const UINT64 start = Tsc();
  for (UINTN row = 0; row < kLines; ++row) {
    out->SetCursorPosition(out, 2, row + 2);
    if (Alternate) out->SetAttribute(out, row % 2 ? 0x70 : 0x07);
    out->OutputString(out, text);
  }
  const UINT64 ticks = Tsc() - start;
  out->SetAttribute(out, 0x07);
  return ticks;
}

VOID MeasureFloor() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = gST->ConOut;
  TicksPerMs();  // calibrate outside the measured blocks
  out->EnableCursor(out, FALSE);
  out->ClearScreen(out);
  const UINT64 plain = DrawBlock(FALSE);
  out->ClearScreen(out);
  const UINT64 alternating = DrawBlock(TRUE);
  UINT64 start = Tsc();
  out->ClearScreen(out);
  const UINT64 clear = Tsc() - start;
  Report("plain", kLines * kWidth, 0, plain);
  Report("attributes", kLines * kWidth, kLines, alternating);
  Report("clear", 0, 0, clear);
}

// What finding a package list by GUID costs here: the database offers no lookup by list GUID,
// so each list is probed for its size and exported whole to read its header.
VOID MeasureHiiWalk() {
  EFI_HII_DATABASE_PROTOCOL *db = nullptr;
  if (LocateProtocol(&db) != EFI_SUCCESS || db == nullptr) return;
  UINTN size = 0;
  if (db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return;
  auto *handles = static_cast<EFI_HII_HANDLE *>(AllocatePool(size));
  if (handles == nullptr ||
      db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, handles) != EFI_SUCCESS) {
    FreePool(handles);
    return;
  }
  UINT64 probeTicks = 0, exportTicks = 0, bytes = 0;
  for (UINTN i = 0; i < size / sizeof(EFI_HII_HANDLE); ++i) {
    UINTN listSize = 0;
    UINT64 t0 = Tsc();
    EFI_STATUS s = db->ExportPackageLists(db, handles[i], &listSize, nullptr);
    UINT64 t1 = Tsc();
    probeTicks += t1 - t0;
    if (s != EFI_BUFFER_TOO_SMALL) continue;
    VOID *list = AllocatePool(listSize);
    if (list == nullptr) continue;
    t0 = Tsc();
    db->ExportPackageLists(db, handles[i], &listSize, static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(list));
    t1 = Tsc();
    exportTicks += t1 - t0;
    bytes += listSize;
    TextBuf<160> t;
    t.Ascii("[floor] hii list ").Dec(i).Ascii(" bytes=").Dec(listSize).Ascii(" export us=").Dec(Us(t1 - t0));
    Line(t.Get());
    FreePool(list);
  }
  TextBuf<160> t;
  t.Ascii("[floor] hii walk lists=")
      .Dec(size / sizeof(EFI_HII_HANDLE))
      .Ascii(" bytes=")
      .Dec(bytes)
      .Ascii(" probe us=")
      .Dec(Us(probeTicks))
      .Ascii(" export us=")
      .Dec(Us(exportTicks));
  Line(t.Get());
  FreePool(handles);
}

// What reading every Boot#### of BootOrder once costs here (one GetVariable each into a buffer
// that fits): the store walks its variables for every lookup.
VOID MeasureOptionReads() {
  static UINT16 order[2048];
  UINTN size = sizeof order;
  if (gRT->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &size, order) != EFI_SUCCESS) return;
  static UINT8 data[4096];
  const UINT64 start = Tsc();
  UINTN read = 0;
  for (UINTN i = 0; i < size / 2; ++i) {
    CHAR16 name[9] = u"Boot";
    for (UINTN d = 0; d < 4; ++d) {
      const UINT32 v = (order[i] >> (12 - 4 * d)) & 0xF;
      name[4 + d] = static_cast<CHAR16>(v < 10 ? u'0' + v : u'A' + v - 10);
    }
    UINTN n = sizeof data;
    if (gRT->GetVariable(name, &gEfiGlobalVariableGuid, nullptr, &n, data) == EFI_SUCCESS) ++read;
  }
  TextBuf<160> t;
  t.Ascii("[floor] option reads n=").Dec(read).Ascii(" us=").Dec(Us(Tsc() - start));
  Line(t.Get());
}

// The load option whose description is "UiApp", started as OVMF's boot manager starts it.
VOID StartFrontPage() {
  UINT16 order[512];
  UINTN size = sizeof order;
  if (gRT->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &size, order) != EFI_SUCCESS) {
    Line(u"[benchtools] no BootOrder");
    return;
  }
  static UINT8 data[4096];
  for (UINTN i = 0; i < size / 2; ++i) {
    CHAR16 name[9] = u"Boot";
    for (UINTN d = 0; d < 4; ++d) {
      const UINT32 v = (order[i] >> (12 - 4 * d)) & 0xF;
      name[4 + d] = static_cast<CHAR16>(v < 10 ? u'0' + v : u'A' + v - 10);
    }
    name[8] = 0;
    UINTN n = sizeof data;
    if (gRT->GetVariable(name, &gEfiGlobalVariableGuid, nullptr, &n, data) != EFI_SUCCESS || n < 8) continue;
    const CHAR16 *desc = reinterpret_cast<const CHAR16 *>(data + 6);
    const CHAR16 *want = u"UiApp";
    UINTN k = 0;
    while (6 + 2 * (k + 1) <= n && want[k] != 0 && desc[k] == want[k]) ++k;
    if (want[k] != 0 || 6 + 2 * (k + 1) > n || desc[k] != 0) continue;
    const UINTN pathAt = 6 + 2 * (k + 1);
    const UINT16 pathSize = static_cast<UINT16>(data[4] | (data[5] << 8));
    if (pathAt + pathSize > n) continue;
    EFI_HANDLE image = nullptr;
    EFI_STATUS s = gBS->LoadImage(FALSE, gImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(data + pathAt),
                                  nullptr, 0, &image);
    TextBuf<160> t;
    t.Ascii("[benchtools] front page ").Str(name).Ascii(" load=0x").Hex(s);
    if (s == EFI_SUCCESS) {
      Line(t.Get());
      s = gBS->StartImage(image, nullptr, nullptr);
      TextBuf<160> r;
      r.Ascii("[benchtools] front page left status=0x").Hex(s);
      Line(r.Get());
    } else {
      Line(t.Get());
    }
    return;
  }
  Line(u"[benchtools] no UiApp option");
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  MeasureFloor();
  MeasureHiiWalk();
  MeasureOptionReads();
  StartFrontPage();
  return EFI_SUCCESS;
}
