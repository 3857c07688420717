// Test application playing "another party": stores boot options the way an OS installer
// would (plain EFI_LOAD_OPTION, no maker trailer) from \KZ\OPTIONS.TXT, appends them to
// BootOrder, then lists every option of BootOrder. One option per line:
//   <number hex>|<attributes hex>|<device path text>|<description>[|<optional data>]
// A path starting with "SELF/" is taken relative to the disk the launcher came from (this
// application itself comes from the launcher's firmware volume).
// Three more line forms: "attr|<text>|<attributes>" rewrites the attributes of every option of
// BootOrder whose description contains the text, "next|<number>" sets BootNext, and
// "order|<number> <number>..." makes BootOrder exactly those numbers. "loose" in place of the
// number stores the option outside BootOrder (as a recovery entry is) under the lowest number
// that neither BootOrder lists nor a Boot#### holds.
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Platform/Firmware/Support/FwSupport.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

constexpr UINT32 kNvBsRt = 7;

// Reads at most 8192 bytes, so a longer file is cut there. On success the caller owns the buffer
// and must free it with FreePool; on failure neither output is written.
EFI_STATUS ReadConfig(EFI_HANDLE device, UINT8 **data, UINTN *size) {
  SimpleFileSystem *fs = nullptr;
  FileProtocol *root = nullptr, *f = nullptr;
  EFI_STATUS s = OnHandle(device, kSimpleFileSystemGuid, reinterpret_cast<VOID **>(&fs));
  if (s == EFI_SUCCESS) s = fs->OpenVolume(fs, &root);
  if (s == EFI_SUCCESS) s = root->Open(root, &f, u"\\KZ\\OPTIONS.TXT", kFileModeRead, 0);
  // The root is needed just to open the file, so it is closed on both outcomes before the status
  // is looked at.
  if (root) root->Close(root);
  if (s != EFI_SUCCESS) return s;
  UINTN n = 8192;
  UINT8 *buf = static_cast<UINT8 *>(AllocateZeroPool(n + 1));
  s = buf ? f->Read(f, &n, buf) : EFI_OUT_OF_RESOURCES;
  f->Close(f);
  if (s != EFI_SUCCESS) {
    FreePool(buf);
    return s;
  }
  *data = buf;
  *size = n;
  return EFI_SUCCESS;
}

// Folds the digits from the left: "1F" gives 1 * 16 + 15 = 31. A character that is no hex digit
// counts as 0 and does not end the number, so "0x10" still gives 16, but "1 2" gives 0x102. Empty
// text gives 0.
UINTN Hex(const CHAR8 *s, UINTN len) {
  UINTN v = 0;
  for (UINTN i = 0; i < len; ++i) {
    CHAR8 c = s[i];
    v = v * 16 + (c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : 0);
  }
  return v;
}

// max counts the terminator, so a limit of 100 keeps 99 characters and drops the rest. The cast to
// UINT8 keeps bytes above 0x7F from being sign-extended.
VOID Widen(const CHAR8 *s, UINTN len, CHAR16 *out, UINTN max) {
  UINTN i = 0;
  for (; i < len && i + 1 < max; ++i) out[i] = static_cast<UINT8>(s[i]);
  out[i] = 0;
}

// A number already listed keeps its place and nothing is written. Without a BootOrder the size
// stays 0, and the result is a new list of one entry.
VOID AppendToBootOrder(UINT16 number) {
  PoolPtr<UINT16> order;
  UINTN size = 0;
  GetEfiGlobalVariable2(u"BootOrder", order.outVoid(), &size);
  UINTN count = size / 2;
  for (UINTN i = 0; i < count; ++i) {
    if (order[i] == number) return;
  }
  PoolPtr<UINT16> grown(static_cast<UINT16 *>(AllocateZeroPool((count + 1) * 2)));
  if (!grown) return;
  if (count) CopyMem(grown.get(), order.get(), count * 2);
  grown[count] = number;
  gRT->SetVariable(u"BootOrder", &gEfiGlobalVariableGuid, kNvBsRt, (count + 1) * 2, grown.get());
}

// With 0000 and 0001 in BootOrder and a Boot0002 stored outside it, the result is 3. 0xFFFF is
// never probed; it comes back when everything below it is taken.
UINT16 LowestUnusedNumber() {
  PoolPtr<UINT16> order;
  UINTN size = 0;
  GetEfiGlobalVariable2(u"BootOrder", order.outVoid(), &size);
  for (UINT32 number = 0; number < 0xFFFF; ++number) {
    BOOLEAN listed = FALSE;
    for (UINTN i = 0; i < size / 2 && !listed; ++i) listed = order[i] == number;
    TextBuf<16> name;
    name.Ascii("Boot").Hex(number, 4);
    UINTN probe = 0;
    // The probe passes no buffer and size 0, so an existing variable answers EFI_BUFFER_TOO_SMALL
    // and just an absent one answers EFI_NOT_FOUND.
    if (!listed && gRT->GetVariable(name.Get(), &gEfiGlobalVariableGuid, nullptr, &probe, nullptr) == EFI_NOT_FOUND)
      return static_cast<UINT16>(number);
  }
  return 0xFFFF;
}

// A load option starts with 4 bytes of attributes and 2 bytes of path length, so its description
// begins at offset 6. The minimum of 8 bytes is that header plus one CHAR16.
VOID SetAttributesWhere(const CHAR16 *text, UINT32 attributes) {
  PoolPtr<UINT16> order;
  UINTN size = 0;
  if (GetEfiGlobalVariable2(u"BootOrder", order.outVoid(), &size) != EFI_SUCCESS) return;
  for (UINTN i = 0; i < size / 2; ++i) {
    TextBuf<16> name;
    name.Ascii("Boot").Hex(order[i], 4);
    PoolPtr<UINT8> data;
    UINTN dataSize = 0;
    UINT32 varAttributes = 0;
    if (GetVariable3(name.Get(), &gEfiGlobalVariableGuid, data.outVoid(), &dataSize, &varAttributes) != EFI_SUCCESS ||
        dataSize < 8 || StrStr(reinterpret_cast<CHAR16 *>(data.get() + 6), text) == nullptr)
      continue;
    // Two kinds of attributes meet here: this is the option's own field, while varAttributes
    // belongs to the variable and goes back unchanged, because SetVariable refuses to alter the
    // attributes of an existing variable.
    WriteUnaligned32(data.get(), attributes);
    gRT->SetVariable(name.Get(), &gEfiGlobalVariableGuid, varAttributes, dataSize, data.get());
    TextBuf<80> t;
    t.Ascii("[writer] attributes of ").Str(name.Get()).Ascii(" set");
    Line(t.Get());
  }
}

// One line: fields split at '|'.
VOID WriteOption(const CHAR8 *line, UINTN len, const EFI_DEVICE_PATH_PROTOCOL *self) {
  const CHAR8 *field[5] = {};
  UINTN flen[5] = {};
  UINTN n = 0, start = 0;
  // The loop runs one step past the text to close the last field, which has no '|' after it.
  // Fields point into the line and are not terminated, hence the separate lengths.
  // "0003|1|SELF/\EFI\a.efi|Test" gives four fields of 4, 1, 15 and 4 characters. Anything after a
  // fifth '|' is dropped.
  for (UINTN i = 0; i <= len && n < 5; ++i) {
    if (i == len || line[i] == '|') {
      field[n] = line + start;
      flen[n++] = i - start;
      start = i + 1;
    }
  }
  // Command words count only with the exact number of fields: "next|3|" has three, matches no
  // command and ends at the n < 4 check below.
  if (n == 2 && flen[0] == 4 && CompareMem(field[0], "next", 4) == 0) {
    UINT16 next = static_cast<UINT16>(Hex(field[1], flen[1]));
    gRT->SetVariable(u"BootNext", &gEfiGlobalVariableGuid, kNvBsRt, 2, &next);
    Line(u"[writer] BootNext set");
    return;
  }
  if (n == 2 && flen[0] == 5 && CompareMem(field[0], "order", 5) == 0) {
    UINT16 order[32];
    UINTN count = 0;
    for (UINTN i = 0, from = 0; i <= flen[1] && count < 32; ++i) {
      if (i == flen[1] || field[1][i] == ' ') {
        // An empty piece between two spaces is skipped, so "3 0  1" gives 3, 0, 1. Numbers after
        // the 32nd are ignored.
        if (i > from) order[count++] = static_cast<UINT16>(Hex(field[1] + from, i - from));
        from = i + 1;
      }
    }
    // A line without numbers leaves count at 0, and a write of size 0 deletes BootOrder.
    EFI_STATUS s = gRT->SetVariable(u"BootOrder", &gEfiGlobalVariableGuid, kNvBsRt, count * 2, order);
    TextBuf<80> t;
    t.Ascii("[writer] BootOrder set count=").Dec(count).Ascii(" status=0x").Hex(s);
    Line(t.Get());
    return;
  }
  if (n == 3 && flen[0] == 4 && CompareMem(field[0], "attr", 4) == 0) {
    CHAR16 text[100];
    Widen(field[1], flen[1], text, 100);
    SetAttributesWhere(text, static_cast<UINT32>(Hex(field[2], flen[2])));
    return;
  }
  if (n < 4) return;
  const BOOLEAN loose = flen[0] == 5 && CompareMem(field[0], "loose", 5) == 0;
  const UINT16 number = loose ? LowestUnusedNumber() : static_cast<UINT16>(Hex(field[0], flen[0]));
  const UINT32 attributes = static_cast<UINT32>(Hex(field[1], flen[1]));
  CHAR16 pathText[400], description[100];
  const BOOLEAN relative = flen[2] >= 5 && CompareMem(field[2], "SELF/", 5) == 0;
  Widen(field[2] + (relative ? 5 : 0), flen[2] - (relative ? 5 : 0), pathText, 400);
  Widen(field[3], flen[3], description, 100);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> tail(ConvertTextToDevicePath(pathText));
  // AppendDevicePath builds a new path, so tail still frees its own. Otherwise ownership moves
  // from tail to path. Text that did not convert leaves path null in both cases.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> path(relative && tail ? AppendDevicePath(self, tail.get()) : tail.release());
  TextBuf<160> t;
  if (!path) {
    t.Ascii("[writer] bad path in line for ").Str(description);
    Line(t.Get());
    return;
  }
  const UINTN pathSize = GetDevicePathSize(path.get());
  // StrLen leaves out the terminator, which the stored description needs: "Test" takes (4 + 1) * 2
  // = 10 bytes. With a 30-byte path and no optional data the option is 6 + 10 + 30 = 46 bytes.
  const UINTN descSize = (StrLen(description) + 1) * 2;
  const UINTN dataSize = n > 4 ? flen[4] : 0;
  const UINTN size = 6 + descSize + pathSize + dataSize;
  PoolPtr<UINT8> image(static_cast<UINT8 *>(AllocateZeroPool(size)));
  if (!image) return;
  WriteUnaligned32(image.get(), attributes);
  WriteUnaligned16(image.get() + 4, static_cast<UINT16>(pathSize));
  CopyMem(image.get() + 6, description, descSize);
  CopyMem(image.get() + 6 + descSize, path.get(), pathSize);
  // Optional data goes in as the raw bytes of the line, neither widened nor terminated.
  if (dataSize) CopyMem(image.get() + 6 + descSize + pathSize, field[4], dataSize);
  TextBuf<16> name;
  name.Ascii("Boot").Hex(number, 4);
  EFI_STATUS s = gRT->SetVariable(name.Get(), &gEfiGlobalVariableGuid, kNvBsRt, size, image.get());
  // BootOrder changes after the option is stored, so a failed write adds no number to it.
  if (s == EFI_SUCCESS && !loose) AppendToBootOrder(number);
  t.Ascii(loose ? "[writer] wrote loose " : "[writer] wrote ").Str(name.Get()).Ascii(" status=0x").Hex(s);
  Line(t.Get());
}

// Follows BootOrder, so loose options do not show up. Numbers without a variable, or with one
// under 8 bytes, are skipped.
VOID ListOptions() {
  PoolPtr<UINT16> order;
  UINTN size = 0;
  if (GetEfiGlobalVariable2(u"BootOrder", order.outVoid(), &size) != EFI_SUCCESS) return;
  for (UINTN i = 0; i < size / 2; ++i) {
    TextBuf<16> name;
    name.Ascii("Boot").Hex(order[i], 4);
    PoolPtr<UINT8> data;
    UINTN dataSize = 0;
    if (GetEfiGlobalVariable2(name.Get(), data.outVoid(), &dataSize) != EFI_SUCCESS || dataSize < 8) continue;
    const CHAR16 *desc = reinterpret_cast<const CHAR16 *>(data.get() + 6);
    const UINTN descLen = StrnLenS(desc, (dataSize - 6) / 2);
    // In a 46-byte option named "Test" the path starts at 6 + (4 + 1) * 2 = 16, leaving 30 bytes
    // for it. If no terminator is found, pathAt lands beyond the data and the path prints as "?".
    const UINTN pathAt = 6 + (descLen + 1) * 2;
    PoolPtr<CHAR16> text;
    if (pathAt < dataSize &&
        IsDevicePathValid(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(data.get() + pathAt), dataSize - pathAt))
      text.reset(
          ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(data.get() + pathAt), FALSE, FALSE));
    TextBuf<400> t;
    t.Ascii("[writer] option ")
        .Str(name.Get())
        .Ascii(" attr=0x")
        .Hex(ReadUnaligned32(data.get()))
        .Ascii(" size=")
        .Dec(dataSize)
        .Ascii(" desc=")
        .Str(desc)
        .Ascii(" path=")
        .Str(text ? text.get() : u"?");
    Line(t.Get());
  }
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  LoadedImage *li = nullptr;
  if (OnHandle(ImageHandle, kLoadedImageGuid, reinterpret_cast<VOID **>(&li)) != EFI_SUCCESS) return EFI_LOAD_ERROR;
  LoadedImage *launcher = nullptr;
  // Without a parent, or if the parent has no loaded image protocol, the application's own device
  // is used.
  if (li->ParentHandle &&
      OnHandle(li->ParentHandle, kLoadedImageGuid, reinterpret_cast<VOID **>(&launcher)) == EFI_SUCCESS)
    li = launcher;
  EFI_DEVICE_PATH_PROTOCOL *self = nullptr;
  OnHandle(li->DeviceHandle, kDevicePathGuid, reinterpret_cast<VOID **>(&self));
  UINT8 *text = nullptr;
  UINTN size = 0;
  if (ReadConfig(li->DeviceHandle, &text, &size) == EFI_SUCCESS) {
    UINTN start = 0;
    // Going on to i == size handles a last line that has no newline. Lines take effect in file
    // order, so an "attr" line reaches options written above it but not those below.
    for (UINTN i = 0; i <= size; ++i) {
      if (i == size || text[i] == '\n') {
        UINTN end = i;
        while (end > start && (text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
        if (end > start && text[start] != '#') WriteOption(reinterpret_cast<CHAR8 *>(text + start), end - start, self);
        start = i + 1;
      }
    }
    FreePool(text);
  }
  // Runs even when the settings file could not be read, so the current options are listed in any
  // case.
  ListOptions();
  Line(u"[writer] done");
  return EFI_SUCCESS;
}
