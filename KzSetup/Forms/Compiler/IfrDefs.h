// IFR and HII package values used by the forms compiler and the forms tool (host programs).
// Values and layouts are those of the UEFI HII format; the module itself never parses IFR.
#pragma once

#include <cstdint>

namespace kzifr {

enum Op : uint8_t {
  kForm = 0x01,
  kSubtitle = 0x02,
  kText = 0x03,
  kOneOf = 0x05,
  kCheckBox = 0x06,
  kNumeric = 0x07,
  kPassword = 0x08,
  kOneOfOption = 0x09,
  kSuppressIf = 0x0A,
  kAction = 0x0C,
  kFormSet = 0x0E,
  kRef = 0x0F,
  kEqIdVal = 0x12,
  kEqIdValList = 0x14,
  kAnd = 0x15,
  kOr = 0x16,
  kNot = 0x17,
  kGrayOutIf = 0x19,
  kDate = 0x1A,
  kTime = 0x1B,
  kString = 0x1C,
  kDisableIf = 0x1E,
  kVarStore = 0x24,
  kEnd = 0x29,
  kTrue = 0x46,
  kFalse = 0x47,
  kDefault = 0x5B,
  kDefaultStore = 0x5C,
  kGuid = 0x5F,
};

// Question flags.
inline constexpr uint8_t kQfReadOnly = 0x01, kQfCallback = 0x04, kQfResetRequired = 0x10;
// Checkbox flags.
inline constexpr uint8_t kCbDefault = 0x01, kCbDefaultMfg = 0x02;
// Numeric / one-of flags: size in the low bits, display form above.
inline constexpr uint8_t kNumSize1 = 0x00, kNumSize2 = 0x01, kNumSize4 = 0x02, kNumSize8 = 0x03;
inline constexpr uint8_t kNumSizeMask = 0x03, kDisplayUintDec = 0x00, kDisplayUintHex = 0x20;
// One-of option flags and value types.
inline constexpr uint8_t kOptDefault = 0x10, kOptDefaultMfg = 0x20;
inline constexpr uint8_t kTypeNum8 = 0, kTypeNum16 = 1, kTypeNum32 = 2, kTypeNum64 = 3;
// Date/time storage: the real-time clock.
inline constexpr uint8_t kQfStorageTime = 0x10;

// The EDK II extension GUID opcodes (label, class, subclass).
inline constexpr uint8_t kTianoGuid[16] = {0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41,
                                           0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE};
inline constexpr uint8_t kExtLabel = 0x00, kExtClass = 0x03, kExtSubclass = 0x04;

// HII packages.
inline constexpr uint8_t kPackageForms = 0x02, kPackageStrings = 0x04;
inline constexpr uint8_t kSibtEnd = 0x00, kSibtStringUcs2 = 0x14, kSibtSkip1 = 0x22,
                         kSibtSkip2 = 0x21;      // 0x20 is DUPLICATE
inline constexpr uint32_t kStringHdrFixed = 46;  // header, HdrSize, StringInfoOffset, window, name id

}  // namespace kzifr
