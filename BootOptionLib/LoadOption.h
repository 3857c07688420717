// Load options and their variables: records, the stored form with the maker trailer, the order
// variables and the list of boot options.
#pragma once

#include "Kz/LoadOption.h"
#include "Uefi/DevicePath.h"
#include "Uefi/LoadOption.h"
#include "Uefi/SystemTable.h"
#include "Uefi/UefiBase.h"

// Record handling. Copies Description (with NUL), FilePath and OptionalData into new pool
// buffers owned by the record; OptionalData must be null exactly when OptionalDataSize is 0.
EFI_STATUS InitLoadOption(LoadOptionRecord *Option, UINTN OptionNumber, LoadOptionType OptionType, UINT32 Attributes,
                          const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                          const UINT8 *OptionalData, UINT32 OptionalDataSize, const KzOptionTrailer *Trailer = nullptr);
EFI_STATUS FreeLoadOption(LoadOptionRecord *Option);
EFI_STATUS FreeLoadOptions(LoadOptionRecord *Options, UINTN Count);
// Index of the first equal record, or -1. WithAttributes also requires equal Attributes.
INTN FindLoadOption(const LoadOptionRecord *Key, const LoadOptionRecord *Array, UINTN Count,
                    BOOLEAN WithAttributes = FALSE);

// Stored form.
BOOLEAN IsValidLoadOptionData(const VOID *Data, UINTN Size);
// Parses a stored option image (already read) into Option; the name gives type and number.
EFI_STATUS ParseLoadOptionData(const CHAR16 *Name, const UINT8 *Data, UINTN Size, LoadOptionRecord *Option);
EFI_STATUS ReadLoadOptionVariable(const CHAR16 *Name, LoadOptionRecord *Option,
                                  const EFI_GUID *VendorGuid = &gEfiGlobalVariableGuid);
EFI_STATUS ReadBootOption(UINT16 OptionNumber, LoadOptionRecord *Option);
EFI_STATUS WriteLoadOptionVariable(LoadOptionRecord *Option);

// Order variables ("BootOrder", "DriverOrder").
EFI_STATUS FindFreeOptionNumber(const CHAR16 *OrderName, UINT16 *OptionNumber);
EFI_STATUS AddToOrderVariable(const CHAR16 *OrderName, UINT16 OptionNumber);
EFI_STATUS RemoveFromOrderVariable(const CHAR16 *OrderName, UINT16 OptionNumber);
EFI_STATUS AddLoadOptionVariable(LoadOptionRecord *Option);

// Records for BootNext and BootOrder, BootNext first; options that cannot be read are left
// out. On success the caller owns *Options (free it with FreeLoadOptions). EFI_NOT_FOUND when
// nothing is listed or only absent and damaged options are; another status when something
// could not be read for another reason (then *Options is NULL and *Count 0).
EFI_STATUS GetBootOptions(LoadOptionRecord **Options, UINTN *Count);
// The number of the stored boot option equal to Option. EFI_NOT_FOUND when none is; another
// status when an option that might be it could not be read.
EFI_STATUS FindBootOptionNumber(const LoadOptionRecord *Option, UINT16 *Number);

// One record and the buffers it owns, freed when the owner goes.
class LoadOptionOwner {
 public:
  LoadOptionOwner() = default;
  ~LoadOptionOwner() { FreeLoadOption(&R_); }
  LoadOptionOwner(const LoadOptionOwner &) = delete;
  LoadOptionOwner &operator=(const LoadOptionOwner &) = delete;

  LoadOptionRecord *get() { return &R_; }
  LoadOptionRecord *operator->() { return &R_; }
  // Boot#### into the record; what it held before is freed first.
  EFI_STATUS ReadBoot(UINT16 OptionNumber) {
    FreeLoadOption(&R_);
    return ReadBootOption(OptionNumber, &R_);
  }

 private:
  LoadOptionRecord R_{};
};

// The records GetBootOptions hands out, freed with their array when the owner goes.
class LoadOptionArray {
 public:
  LoadOptionArray() = default;
  ~LoadOptionArray() { FreeLoadOptions(Options_, Count_); }
  LoadOptionArray(const LoadOptionArray &) = delete;
  LoadOptionArray &operator=(const LoadOptionArray &) = delete;

  // Replaces what the array held by the boot options now stored.
  EFI_STATUS ReadBootOptions() {
    FreeLoadOptions(Options_, Count_);
    return GetBootOptions(&Options_, &Count_);
  }
  // The same for a caller about to add options: EFI_SUCCESS (the list may be empty) only when
  // no listed option failed to read for another reason than absence or damage, since the one
  // left out may be the option about to be added.
  EFI_STATUS ReadEveryBootOption();
  UINTN Count() const { return Count_; }
  LoadOptionRecord &operator[](UINTN Index) const { return Options_[Index]; }
  LoadOptionRecord *begin() const { return Options_; }
  LoadOptionRecord *end() const { return Options_ + Count_; }

 private:
  LoadOptionRecord *Options_ = nullptr;
  UINTN Count_ = 0;
};
