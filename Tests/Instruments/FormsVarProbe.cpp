// Test instrument for checking the Setup pages in a real form browser: applies the variable
// writes of \KZ\VARPROBE.TXT and prints variables, so a test can set flag bytes no page can
// change and read stores back. One command a line:
//   poke <name> <size> <offset> <hex bytes>  patch a KzVariableGuid variable (made with <size>
//                                            zero bytes, non-volatile, when missing)
//   lang <tag>                               set PlatformLang
//   dump <name> / dumpg <name> / dumpf <name>  print a KzVariableGuid / EFI global / factory variable
#include "Kit/FileLib.h"
#include "Kit/Memory.h"
#include "Kit/Print.h"
#include "Kit/String.h"
#include "Kz/Guids.h"
#include "Uefi/SimpleText.h"

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kMaxFile = 4096;
constexpr UINTN kMaxVar = 1024;

VOID Out(const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, Text); }

// Splits the line at p into blank-separated words (in place); returns the word count.
UINTN Words(CHAR8 *p, CHAR8 **w, UINTN max) {
  UINTN n = 0;
  while (*p != 0 && n < max) {
    while (*p == ' ' || *p == '\t') *p++ = 0;
    if (*p == 0) break;
    w[n++] = p;
    while (*p != 0 && *p != ' ' && *p != '\t') ++p;
  }
  return n;
}

UINTN Number(const CHAR8 *s) {
  UINTN v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return v;
}

INTN HexDigit(CHAR8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

VOID Name16(const CHAR8 *s, CHAR16 *out, UINTN max) {
  UINTN i = 0;
  for (; s[i] != 0 && i + 1 < max; ++i) out[i] = static_cast<CHAR16>(s[i]);
  out[i] = 0;
}

VOID Dump(const CHAR16 *Name, const EFI_GUID *Guid) {
  static UINT8 Data[kMaxVar];
  UINTN Size = sizeof Data;
  UINT32 Attr = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, &Attr, &Size, Data);
  if (EFI_ERROR(Status)) Size = 0;
  static CHAR16 Line[160 + 2 * kMaxVar];
  UINTN N = UnicodeSPrint(Line, sizeof Line, u"[kz] probe var %s status=%lx attr=%x size=%u data=", Name,
                          static_cast<UINT64>(Status), Attr, Size);
  for (UINTN B = 0; B < Size; ++B) N += UnicodeSPrint(Line + N, sizeof Line - N * sizeof(CHAR16), u"%02x", Data[B]);
  UnicodeSPrint(Line + N, sizeof Line - N * sizeof(CHAR16), u"\r\n");
  Out(Line);
}

EFI_STATUS Poke(const CHAR16 *Name, UINTN NewSize, UINTN Offset, const CHAR8 *Hex) {
  static UINT8 Data[kMaxVar];
  UINTN Size = sizeof Data;
  UINT32 Attr = 0;
  if (EFI_ERROR(gRT->GetVariable(Name, &gKzVariableGuid, &Attr, &Size, Data))) {
    if (NewSize > sizeof Data) return EFI_BAD_BUFFER_SIZE;
    ZeroMem(Data, sizeof Data);
    Size = NewSize;
    Attr = kNvBsRt;
  }
  for (UINTN I = 0; Hex[2 * I] != 0 && Hex[2 * I + 1] != 0; ++I) {
    INTN Hi = HexDigit(Hex[2 * I]), Lo = HexDigit(Hex[2 * I + 1]);
    if (Hi < 0 || Lo < 0 || Offset + I >= Size) return EFI_INVALID_PARAMETER;
    Data[Offset + I] = static_cast<UINT8>(Hi * 16 + Lo);
  }
  return gRT->SetVariable(Name, &gKzVariableGuid, Attr, Size, Data);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static CHAR8 Text[kMaxFile + 1];
  UINTN Read = kMaxFile;
  if (EFI_ERROR(ReadFileFromAnyVolume(u"\\KZ\\VARPROBE.TXT", Text, &Read))) Read = 0;
  Text[Read] = 0;
  CHAR16 Line[200];
  for (CHAR8 *p = Text; *p != 0;) {
    CHAR8 *end = p;
    while (*end != 0 && *end != '\n' && *end != '\r') ++end;
    const BOOLEAN last = *end == 0;
    *end = 0;
    CHAR8 *w[5];
    const UINTN n = Words(p, w, 5);
    CHAR16 Name[64];
    if (n >= 2) Name16(w[1], Name, 64);
    if (n == 5 && AsciiStrCmp(w[0], "poke") == 0) {
      EFI_STATUS S = Poke(Name, Number(w[2]), Number(w[3]), w[4]);
      UnicodeSPrint(Line, sizeof Line, u"[kz] probe poke %s status=%lx\r\n", Name, static_cast<UINT64>(S));
      Out(Line);
    } else if (n == 2 && AsciiStrCmp(w[0], "lang") == 0) {
      EFI_STATUS S = gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, kNvBsRt, AsciiStrSize(w[1]), w[1]);
      UnicodeSPrint(Line, sizeof Line, u"[kz] probe lang %s status=%lx\r\n", Name, static_cast<UINT64>(S));
      Out(Line);
    } else if (n == 2 && AsciiStrCmp(w[0], "dump") == 0) {
      Dump(Name, &gKzVariableGuid);
    } else if (n == 2 && AsciiStrCmp(w[0], "dumpg") == 0) {
      Dump(Name, &gEfiGlobalVariableGuid);
    } else if (n == 2 && AsciiStrCmp(w[0], "dumpf") == 0) {
      Dump(Name, &gKzFactoryVariableGuid);
    }
    if (last) break;
    p = end + 1;
  }
  Out(u"[kz] probe done\r\n");
  return EFI_SUCCESS;
}
