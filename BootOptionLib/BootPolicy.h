// Predicates on load options and the maker's admission policy (KZ_UefiBootOrder,
// KZ_LegacyBootOrder, KZ_BootOptions).
#pragma once

#include "BootOptionLib/LoadOption.h"

BOOLEAN IsNetworkBootOption(const LoadOptionRecord *Option);
BOOLEAN IsUsbBootOption(const LoadOptionRecord *Option);
BOOLEAN IsNetworkBootEnabled();
// The same answer, for a caller that must not take an unread KZ_BootOptions for network boot
// off: absent or too short is off, any other failure to read it is returned.
EFI_STATUS ReadNetworkBootEnabled(BOOLEAN *Enabled);

// The three maker variables, read once per module. Reload discards the cache first.
BOOLEAN LoadKzBootPolicy(BOOLEAN Reload = FALSE);
// Frees the cache; the next LoadKzBootPolicy reads the variables again. For a module whose run
// ends before its image does.
VOID ReleaseKzBootPolicy();
BOOLEAN IsDisabledInKzOrder(const LoadOptionRecord *Option);
BOOLEAN IsBootOptionAllowed(const LoadOptionRecord *Option);

// The module-wide cache; buffers exactly as read.
struct KzBootPolicyCache {
  BOOLEAN Loaded;
  UINT8 *LegacyOrder;
  UINTN LegacyOrderSize;
  UINT8 *UefiOrder;
  UINTN UefiOrderSize;
  UINT8 *BootOptions;
  UINTN BootOptionsSize;
};
extern KzBootPolicyCache KzBootPolicy;
