// Outside services the Setup driver calls. Tables of plain functions called
// without an interface pointer; position n of the Parts is the n-th entry, and slots whose
// arguments the Parts do not fix are reserved.
#pragma once

#include "../Pi/SmmCommunication.h"
#include "../Uefi/UefiBase.h"
#include "Setup.h"

// The question-handler registry shared by the maker's setup modules. Next answers
// EFI_VOLUME_FULL when it hands out a handler and more remain, EFI_SUCCESS with the last one,
// any other status when there is none.
struct KzSetupCallbackRegistryProtocol {
  EFI_STATUS(EFIAPI *Register)(UINT64 QuestionId, KZ_SETUP_QUESTION_HANDLER Handler);  // 1
  VOID *Reserved2;
  EFI_STATUS(EFIAPI *Next)(UINT64 QuestionId, KZ_SETUP_QUESTION_HANDLER *Handler);  // 3
};
static_assert(sizeof(KzSetupCallbackRegistryProtocol) == 24);
inline constexpr EFI_GUID gKzSetupCallbackRegistryProtocolGuid = {
    0xEE63CE96, 0xB809, 0x41D5, {0xAB, 0x97, 0xFC, 0x97, 0x8D, 0xA5, 0x26, 0xF0}};
KZ_BIND_GUID(KzSetupCallbackRegistryProtocol, gKzSetupCallbackRegistryProtocolGuid);

// The request every defaults operation takes, rebuilt before each call: Kind 1, Block pointing
// at a block holding the 32-bit value 4 and zeros.
#define KZ_SETUP_DEFAULTS_REQUEST_KIND 1
#define KZ_SETUP_DEFAULTS_BLOCK_VALUE 4u
struct KzSetupDefaultsBlock {
  UINT32 Value;
  UINT8 Reserved[12];
};
static_assert(sizeof(KzSetupDefaultsBlock) == 16);
struct KzSetupDefaultsRequest {
  UINT8 Kind;
  UINT8 Reserved[7];
  KzSetupDefaultsBlock *Block;
};
static_assert(sizeof(KzSetupDefaultsRequest) == 16);
KZ_OFFSET_IS(KzSetupDefaultsRequest, Block, 8);

struct KzSetupDefaultsProtocol {
  EFI_STATUS(EFIAPI *ApplyFactoryDefaults)(KzSetupDefaultsRequest *Request);     // 1
  EFI_STATUS(EFIAPI *ApplyCustomDefaults)(KzSetupDefaultsRequest *Request);      // 2
  EFI_STATUS(EFIAPI *CustomDefaultsSaved)(KzSetupDefaultsRequest *Request);      // 3
  EFI_STATUS(EFIAPI *RestoreSecurityDefaults)(KzSetupDefaultsRequest *Request);  // 4
};
static_assert(sizeof(KzSetupDefaultsProtocol) == 32);
inline constexpr EFI_GUID gKzSetupDefaultsProtocolGuid = {
    0xB62097BB, 0x458D, 0x48FE, {0xB1, 0x0E, 0x17, 0x73, 0xB0, 0x43, 0x5B, 0x52}};
KZ_BIND_GUID(KzSetupDefaultsProtocol, gKzSetupDefaultsProtocolGuid);

// Both answer TRUE when the caller may go on to reset.
struct KzSetupSaveProtocol {
  BOOLEAN(EFIAPI *SaveChanges)();  // 1: Save Changes and Exit
  BOOLEAN(EFIAPI *PrepareExit)();  // 2: the exit for Unlock ME and the option-ROM application
};
static_assert(sizeof(KzSetupSaveProtocol) == 16);
inline constexpr EFI_GUID gKzSetupSaveProtocolGuid = {
    0x6CA54068, 0x7482, 0x4AD6, {0xA4, 0x57, 0x54, 0x2D, 0x32, 0x7B, 0x48, 0x37}};
KZ_BIND_GUID(KzSetupSaveProtocol, gKzSetupSaveProtocolGuid);

struct KzSysInfoStringProtocol {
  // EFI_SUCCESS means the slot's text was replaced.
  EFI_STATUS(EFIAPI *SetSlot)(UINT32 Slot, const CHAR16 *Text);
};
static_assert(sizeof(KzSysInfoStringProtocol) == 8);
inline constexpr EFI_GUID gKzSysInfoStringProtocolGuid = {
    0x4C55150B, 0x5245, 0x4F24, {0xAE, 0x9E, 0x9C, 0xEA, 0x02, 0x55, 0xF9, 0x86}};
KZ_BIND_GUID(KzSysInfoStringProtocol, gKzSysInfoStringProtocolGuid);

// Owns the password records. A record is 188 bytes; its first 64-bit value is the key the
// verify, change and clear operations take.
#define KZ_PASSWORD_RECORD_SIZE 188
#define KZ_PASSWORD_MAX_LENGTH 32
#define KZ_PASSWORD_SET_PRESET 0xFFFFFFFFull
struct KzPasswordServiceProtocol {
  // EFI_SECURITY_VIOLATION: the policy is not met. *Value is preset to KZ_PASSWORD_SET_PRESET.
  EFI_STATUS(EFIAPI *SetPassword)(const CHAR16 *Name, const CHAR16 *NewText, UINT64 *Value);  // 1
  // (key, 1, old, new). EFI_SECURITY_VIOLATION: policy not met; EFI_ACCESS_DENIED: refused.
  EFI_STATUS(EFIAPI *ChangePassword)(UINT64 Key, UINTN One, const CHAR16 *OldText, const CHAR16 *NewText);  // 2
  BOOLEAN(EFIAPI *ClearPassword)(UINT64 Key);                                                               // 3
  // (key, 1, 0, text, its length in bytes): TRUE on a match.
  BOOLEAN(EFIAPI *VerifyPassword)(UINT64 Key, UINTN One, UINTN Zero, const CHAR16 *Text, UINTN TextBytes);  // 4
  VOID *Reserved5;
  VOID *Reserved6;
  VOID *Reserved7;
  // (name, address of a 32-bit zero, in/out size 188, buffer, out "is set" 1). EFI_NOT_FOUND
  // when the name has no record.
  EFI_STATUS(EFIAPI *ReadPasswordRecord)(const CHAR16 *Name, UINT32 *Zero, UINTN *Size, VOID *Record,
                                         UINT64 *IsSet);  // 8
  VOID *Reserved9;
  VOID *Reserved10;
  VOID *Reserved11;
  VOID *Reserved12;
  VOID *Reserved13;
  // EFI_SUCCESS or EFI_ALREADY_STARTED: passwords may be modified now.
  EFI_STATUS(EFIAPI *CanModifyPasswords)();       // 14
  VOID(EFIAPI *SettlePasswords)(BOOLEAN Commit);  // 15
};
KZ_OFFSET_IS(KzPasswordServiceProtocol, VerifyPassword, 3 * 8);
KZ_OFFSET_IS(KzPasswordServiceProtocol, ReadPasswordRecord, 7 * 8);
KZ_OFFSET_IS(KzPasswordServiceProtocol, CanModifyPasswords, 13 * 8);
KZ_OFFSET_IS(KzPasswordServiceProtocol, SettlePasswords, 14 * 8);
static_assert(sizeof(KzPasswordServiceProtocol) == 15 * 8);
inline constexpr EFI_GUID gKzPasswordServiceProtocolGuid = {
    0xDC6FB3A7, 0x45C9, 0x6444, {0xFC, 0xDE, 0x37, 0x9C, 0x56, 0xAD, 0x38, 0x7B}};
KZ_BIND_GUID(KzPasswordServiceProtocol, gKzPasswordServiceProtocolGuid);

#define KZ_ADMIN_PASSWORD_NAME u"AdminPW"
#define KZ_POWER_ON_PASSWORD_NAME u"PowerOnPW"

struct KzPopupDialogProtocol {
  // (title, 1, one-element prompt list, 1, maximum 32, out length in characters, out text or
  // null when nothing was typed). EFI_ABORTED when the user backs out. The text is masked on
  // screen; the caller wipes and frees it.
  EFI_STATUS(EFIAPI *PasswordEntry)(const CHAR16 *Title, UINTN One1, const CHAR16 *const *Prompts, UINTN One2,
                                    UINT16 MaxLength, UINT16 *Length, CHAR16 **Text);  // 1
  // (title, number of lines, lines, 1, address of the button text, 0, 0).
  EFI_STATUS(EFIAPI *Message)(const CHAR16 *Title, UINTN LineCount, const CHAR16 *const *Lines, UINTN One,
                              const CHAR16 *ButtonText, UINTN Zero1, UINTN Zero2);  // 2
  // Ours, after the maker's two: (title, prompt, maximum length, initial text or null, out
  // text). EFI_SUCCESS: *Text is a new pool buffer the caller frees, empty when the field was
  // left empty. EFI_ABORTED when the user backs out.
  EFI_STATUS(EFIAPI *TextInput)(const CHAR16 *Title, const CHAR16 *Prompt, UINT16 MaxLength, const CHAR16 *InitialText,
                                CHAR16 **Text);  // 3
};
KZ_OFFSET_IS(KzPopupDialogProtocol, Message, 8);
KZ_OFFSET_IS(KzPopupDialogProtocol, TextInput, 16);
static_assert(sizeof(KzPopupDialogProtocol) == 24);
inline constexpr EFI_GUID gKzPopupDialogProtocolGuid = {
    0x6CFCB09A, 0xA74D, 0x4CC2, {0xB5, 0x80, 0x50, 0xE5, 0x68, 0x79, 0x88, 0xCF}};
KZ_BIND_GUID(KzPopupDialogProtocol, gKzPopupDialogProtocolGuid);

struct KzPasswordNotifyProtocol {
  VOID *Reserved1;
  // After a password was created (TRUE) or cleared (FALSE).
  EFI_STATUS(EFIAPI *PasswordChanged)(const CHAR16 *Name, BOOLEAN NowSet);  // 2
};
static_assert(sizeof(KzPasswordNotifyProtocol) == 16);
inline constexpr EFI_GUID gKzPasswordNotifyProtocolGuid = {
    0x5CEE1652, 0x7C4E, 0x4A1D, {0x8A, 0x77, 0x8A, 0x77, 0xBF, 0x5F, 0x1D, 0x2E}};
KZ_BIND_GUID(KzPasswordNotifyProtocol, gKzPasswordNotifyProtocolGuid);

struct KzAudioAlertProtocol {
  EFI_STATUS(EFIAPI *ErrorTone)();         // 1
  EFI_STATUS(EFIAPI *ConfirmationTone)();  // 2
};
static_assert(sizeof(KzAudioAlertProtocol) == 16);
inline constexpr EFI_GUID gKzAudioAlertProtocolGuid = {
    0xB4E3E727, 0xA140, 0x4F8E, {0xBC, 0xD5, 0x2D, 0x71, 0xD3, 0xDD, 0x52, 0x41}};
KZ_BIND_GUID(KzAudioAlertProtocol, gKzAudioAlertProtocolGuid);

// The factory-data message: the communicate header with MessageLength 24, then Kind, the address
// of the variable's new contents and Status (sent as EFI_INVALID_PARAMETER, the handler's answer).
#define KZ_FACTORY_DATA_CHECK_FEATURE_BYTE 0
#define KZ_FACTORY_DATA_STORE_FACTORY_CONFIG 1
#define KZ_FACTORY_DATA_STORE_BUILD_ID 2
struct KzFactoryDataMessage {
  EFI_SMM_COMMUNICATE_HEADER Header;
  UINT64 Kind;
  UINT64 Data;
  UINT64 Status;
};
KZ_OFFSET_IS(KzFactoryDataMessage, Kind, 24);
KZ_OFFSET_IS(KzFactoryDataMessage, Status, 40);
static_assert(sizeof(KzFactoryDataMessage) == 48);
#define KZ_FACTORY_DATA_MESSAGE_LENGTH 24
inline constexpr EFI_GUID gKzFactoryDataSmmGuid = {
    0x3B46CDA7, 0x0BD6, 0x4323, {0xA0, 0x3B, 0xBD, 0xF9, 0x4A, 0x02, 0x3F, 0x0A}};
