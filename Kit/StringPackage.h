// String-package arrays laid out at compile time, so no code runs to build them: a UINT32 total
// length (itself included), then one string package per language in the given order, each with
// its texts as UCS-2 string blocks from string id 1. Text 1 names the language. A language may
// hold fewer texts than the others: null texts at the end of its list are left out.
#pragma once

#include "Uefi/Hii.h"

template <UINTN TextCount> struct StringPackageLanguage {
  const char *Tag;
  const char16_t *Texts[TextCount];  // string ids 1 to TextCount
};

namespace string_package_detail {

constexpr UINTN Length(const auto *s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <UINTN TextCount> constexpr UINTN HeaderSize(const StringPackageLanguage<TextCount> &l) {
  return EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET + Length(l.Tag) + 1;
}

template <UINTN TextCount> constexpr UINTN PackageSize(const StringPackageLanguage<TextCount> &l) {
  UINTN size = HeaderSize(l);
  for (const char16_t *t : l.Texts) {
    if (!t) break;
    size += 1 + 2 * (Length(t) + 1);
  }
  return size + 1;  // EFI_HII_SIBT_END
}

template <UINTN TextCount, UINTN LanguageCount>
constexpr UINTN TotalSize(const StringPackageLanguage<TextCount> (&languages)[LanguageCount]) {
  UINTN size = sizeof(UINT32);
  for (const auto &l : languages) size += PackageSize(l);
  return size;
}

template <UINTN Size> struct Array { UINT8 Bytes[Size]; };

template <UINTN Size> struct Writer {
  Array<Size> &A;
  UINTN At;
  constexpr void U8(UINT8 v) { A.Bytes[At++] = v; }
  constexpr void U16(UINT16 v) {
    U8(static_cast<UINT8>(v));
    U8(static_cast<UINT8>(v >> 8));
  }
  constexpr void U32(UINT32 v) {
    U16(static_cast<UINT16>(v));
    U16(static_cast<UINT16>(v >> 16));
  }
};

}  // namespace string_package_detail

// Languages must be a constexpr array of StringPackageLanguage with static storage.
template <const auto &Languages> constexpr auto BuildStringPackages() {
  namespace d = string_package_detail;
  constexpr UINTN kTotal = d::TotalSize(Languages);
  d::Array<kTotal> a{};
  d::Writer<kTotal> w{a, 0};
  w.U32(static_cast<UINT32>(kTotal));
  for (const auto &l : Languages) {
    const UINTN header = d::HeaderSize(l);
    w.U32(static_cast<UINT32>(d::PackageSize(l)) | (static_cast<UINT32>(EFI_HII_PACKAGE_STRINGS) << 24));
    w.U32(static_cast<UINT32>(header));     // HdrSize
    w.U32(static_cast<UINT32>(header));     // StringInfoOffset
    for (int i = 0; i < 16; ++i) w.U16(0);  // LanguageWindow
    w.U16(1);                               // LanguageName: string 1
    for (const char *c = l.Tag; *c; ++c) w.U8(static_cast<UINT8>(*c));
    w.U8(0);
    for (const char16_t *t : l.Texts) {
      if (!t) break;
      w.U8(EFI_HII_SIBT_STRING_UCS2);
      for (const char16_t *c = t; *c; ++c) w.U16(*c);
      w.U16(0);
    }
    w.U8(EFI_HII_SIBT_END);
  }
  return a;
}
