// Load options and their variables: records, the stored form with the maker trailer, the order
// variables and the list of boot options.
#pragma once

#include "Uefi/UefiBase.h"
#include "Uefi/SystemTable.h"
#include "Uefi/DevicePath.h"
#include "Kz/LoadOption.h"
#include "Uefi/LoadOption.h"

// Record handling. Copies Description (with NUL), FilePath and OptionalData into new pool
// buffers owned by the record; OptionalData must be null exactly when OptionalDataSize is 0.
EFI_STATUS InitLoadOption(LoadOptionRecord *Option, UINTN OptionNumber, LoadOptionType OptionType,
                          UINT32 Attributes, const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                          const UINT8 *OptionalData, UINT32 OptionalDataSize,
                          const KzOptionTrailer *Trailer = nullptr);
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

// Records for BootNext and BootOrder; the caller frees the array with FreeLoadOptions.
LoadOptionRecord *GetBootOptions(UINTN *Count);
UINTN FindBootOptionNumber(const LoadOptionRecord *Option);
