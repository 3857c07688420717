#include "ConfigHeader.h"

namespace {

constexpr UINTN kGuidDigits = 32;
constexpr UINTN kAmpIndex = 5 + kGuidDigits;  // after "GUID="
constexpr UINTN kNameIndex = kAmpIndex + 6;   // after "&NAME="

INTN HexValue(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

bool Matches(const CHAR16 *At, const char *Literal) {
  for (; *Literal; ++At, ++Literal) {
    if (*At != static_cast<CHAR16>(*Literal)) return false;
  }
  return true;
}

}  // namespace

EFI_STATUS ParseConfigHeader(const CHAR16 *Config, UINTN Length, EFI_GUID *Guid, CHAR16 *Name, UINTN NameMax) {
  if (Config == nullptr || Guid == nullptr || Name == nullptr || NameMax == 0) return EFI_INVALID_PARAMETER;
  if (Length <= kNameIndex) return EFI_INVALID_PARAMETER;
  if (!Matches(Config, "GUID=") || Config[kAmpIndex] != u'&' || !Matches(Config + kAmpIndex, "&NAME=")) {
    return EFI_INVALID_PARAMETER;
  }

  UINT8 GuidBytes[16];
  for (UINTN I = 0; I < 16; ++I) {
    INTN Hi = HexValue(Config[5 + 2 * I]);
    INTN Lo = HexValue(Config[5 + 2 * I + 1]);
    if (Hi < 0 || Lo < 0) return EFI_INVALID_PARAMETER;
    GuidBytes[I] = static_cast<UINT8>(Hi << 4 | Lo);
  }

  UINTN End = kNameIndex;
  while (End < Length && Config[End] != u'&') ++End;
  if (End == Length) return EFI_INVALID_PARAMETER;  // name not closed by '&'
  UINTN Digits = End - kNameIndex;
  if (Digits == 0 || Digits % 4 != 0) return EFI_INVALID_PARAMETER;

  // Validate every digit before reporting size, so a malformed name is always "invalid".
  UINTN Units = Digits / 4;
  for (UINTN I = 0; I < Units; ++I) {
    UINT16 Unit = 0;
    for (UINTN D = 0; D < 4; ++D) {
      INTN V = HexValue(Config[kNameIndex + 4 * I + D]);
      if (V < 0) return EFI_INVALID_PARAMETER;
      Unit = static_cast<UINT16>(Unit << 4 | V);
    }
    if (Unit == 0) return EFI_INVALID_PARAMETER;  // a NUL would cut the name short
  }
  if (Units + 1 > NameMax) return EFI_BUFFER_TOO_SMALL;

  for (UINTN I = 0; I < Units; ++I) {
    UINT16 Unit = 0;
    for (UINTN D = 0; D < 4; ++D) {
      Unit = static_cast<UINT16>(Unit << 4 | HexValue(Config[kNameIndex + 4 * I + D]));
    }
    Name[I] = Unit;
  }
  Name[Units] = 0;
  UINT8 *Out = reinterpret_cast<UINT8 *>(Guid);
  for (UINTN I = 0; I < 16; ++I) Out[I] = GuidBytes[I];
  return EFI_SUCCESS;
}
