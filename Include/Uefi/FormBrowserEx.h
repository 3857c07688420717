// EDK II's form browser extension 2: lets a callback act on the browser's pending data (submit,
// discard) as its own hotkeys do. A version word comes first; only the five operations after it
// are declared, the rest are data.
#pragma once

#include "UefiBase.h"

enum KZ_BROWSER_SETTING_SCOPE : UINT32 { KzBrowserSystemLevel, KzBrowserFormSetLevel, KzBrowserFormLevel };

#define KZ_BROWSER_ACTION_SUBMIT 0x01u
#define KZ_BROWSER_ACTION_DISCARD 0x02u

#define KZ_FORM_BROWSER_EXTENSION2_VERSION 0x10000u

struct EDKII_FORM_BROWSER_EXTENSION2_PROTOCOL {
  UINT32 Version;
  EFI_STATUS(EFIAPI *SetScope)(KZ_BROWSER_SETTING_SCOPE Scope);
  VOID *RegisterHotKey;
  VOID *RegisterExitHandler;
  BOOLEAN(EFIAPI *IsBrowserDataModified)();
  EFI_STATUS(EFIAPI *ExecuteAction)(UINT32 Action, UINT16 DefaultId);
};
KZ_OFFSET_IS(EDKII_FORM_BROWSER_EXTENSION2_PROTOCOL, SetScope, 8);
KZ_OFFSET_IS(EDKII_FORM_BROWSER_EXTENSION2_PROTOCOL, ExecuteAction, 40);
KZ_BIND_GUID(EDKII_FORM_BROWSER_EXTENSION2_PROTOCOL,
             (EFI_GUID{0xA770C357, 0xB693, 0x4E6D, {0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B}}));
