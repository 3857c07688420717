// What KzSetup publishes: the form-set identities, the form-set and
// string-slot lookups, and the record handed to every question handler.
#pragma once

#include "../Uefi/Hii.h"
#include "../Uefi/UefiBase.h"

// Form sets, in the order of the driver's form-set table (index 0 to 3).
inline constexpr EFI_GUID gKzUefiDriversFormSetGuid = {
    0x23D6D0FE, 0x1F6F, 0x4260, {0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9}};
inline constexpr EFI_GUID gKzAdvancedFormSetGuid = {
    0x61F90F18, 0x922D, 0x4F5A, {0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5}};
inline constexpr EFI_GUID gKzSecurityFormSetGuid = {
    0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}};
inline constexpr EFI_GUID gKzMainFormSetGuid = {
    0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}};
// Class GUIDs carried by the FORM_SET opcodes: Main, Security and Advanced; UEFI Drivers.
inline constexpr EFI_GUID gKzSetupFormSetClassGuid = {
    0x940591D7, 0xBF74, 0x4A56, {0xAF, 0xAC, 0xF7, 0xA0, 0x2B, 0xEA, 0xE0, 0x23}};
inline constexpr EFI_GUID gKzUefiDriversFormSetClassGuid = {
    0xE58809F8, 0xFBC1, 0x48E2, {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};

// EDK II CLASS values of the form sets (SUBCLASS is 0 for all four).
#define KZ_FORMSET_CLASS_MAIN 193
#define KZ_FORMSET_CLASS_SECURITY 194
#define KZ_FORMSET_CLASS_ADVANCED 200
#define KZ_FORMSET_CLASS_UEFI_DRIVERS 201

// String 191 of the Setup string set is the empty string.
#define KZ_SETUP_STRING_EMPTY 191

// FindFormSetHiiHandle, then six constants published as they are: 0xFFFF, 2, 3, 8, 4, 9, then
// six zero bytes.
struct KzSetupFormSetProtocol {
  EFI_HII_HANDLE(EFIAPI *FindFormSetHiiHandle)(const EFI_GUID *FormSetGuid);  // null: no such form set
  UINT16 Constants[6];
  UINT8 Reserved[6];
};
KZ_OFFSET_IS(KzSetupFormSetProtocol, Constants, 8);
KZ_OFFSET_IS(KzSetupFormSetProtocol, Reserved, 20);
static_assert(sizeof(KzSetupFormSetProtocol) == 32);
inline constexpr EFI_GUID gKzSetupFormSetProtocolGuid = {
    0x456D3AC5, 0xCAF0, 0x4E4A, {0xA0, 0x6C, 0x9E, 0xBE, 0x60, 0xD3, 0xC5, 0xF1}};
KZ_BIND_GUID(KzSetupFormSetProtocol, gKzSetupFormSetProtocolGuid);

// Named text fields filled at run time. Slots 0 to 109 exist; 110 to 115 answer EFI_NOT_FOUND
// and anything above EFI_INVALID_PARAMETER.
#define KZ_SETUP_SLOT_COUNT 110
#define KZ_SETUP_SLOT_LIMIT 115
#define KZ_SETUP_SLOT_SELECT_LANGUAGE 0x54  // "Select Language"
#define KZ_SETUP_SLOT_LANGUAGE_NAME_0 0x55  // + i, i = 0..13: the 14 language names
struct KzSetupStringSlotProtocol {
  EFI_STATUS(EFIAPI *LookupStringSlot)(UINT32 Slot, EFI_HII_HANDLE *HiiHandle, EFI_STRING_ID *StringId);
};
static_assert(sizeof(KzSetupStringSlotProtocol) == 8);
inline constexpr EFI_GUID gKzSetupStringSlotProtocolGuid = {
    0xBD5C43F3, 0x7BEB, 0x4764, {0x85, 0x5C, 0x22, 0xA1, 0xD7, 0x93, 0xAD, 0xEC}};
KZ_BIND_GUID(KzSetupStringSlotProtocol, gKzSetupStringSlotProtocolGuid);

// The six Callback arguments, packed back to back, handed to every question handler.
struct KZ_PACKED SetupCallbackRecord {
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *This;
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID QuestionId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE *Value;
  EFI_BROWSER_ACTION_REQUEST *ActionRequest;
};
static_assert(sizeof(SetupCallbackRecord) == 35);
KZ_OFFSET_IS(SetupCallbackRecord, Action, 8);
KZ_OFFSET_IS(SetupCallbackRecord, QuestionId, 16);
KZ_OFFSET_IS(SetupCallbackRecord, Type, 18);
KZ_OFFSET_IS(SetupCallbackRecord, Value, 19);
KZ_OFFSET_IS(SetupCallbackRecord, ActionRequest, 27);

typedef EFI_STATUS(EFIAPI *KZ_SETUP_QUESTION_HANDLER)(SetupCallbackRecord *Record);

// Installed by another module when the system-information texts may be filled; its
// interface is not used.
inline constexpr EFI_GUID gKzSysInfoTriggerProtocolGuid = {
    0x769ECFD6, 0xAA42, 0x4DE4, {0x84, 0x1C, 0xE7, 0x74, 0xB7, 0x9D, 0x55, 0xBD}};
