// The message shown when Secure Boot refuses the selected image.
#include "BootOptionLib/LaunchBootInternal.h"

#include "Kit/Protocol.h"
#include "Kit/Variable.h"

// Tells the user that the selected image failed authentication, but only while the SecureBoot
// variable reads 1 and a message box protocol can be located; in the other cases it returns
// silently.
VOID SecureBootFailurePrompt() {
  PoolPtr<UINT8> SecureBoot;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(u"SecureBoot", &gEfiGlobalVariableGuid, SecureBoot.outVoid(), &Size)) || Size < 1 ||
      SecureBoot.get()[0] != 1)
    return;
  KzMessageBoxProtocol *Box = nullptr;
  if (EFI_ERROR(LocateProtocol(&Box))) return;

  PoolPtr<const CHAR16 *> Lines(static_cast<const CHAR16 **>(AllocatePool(2 * sizeof(const CHAR16 *))));
  if (!Lines) return;
  Lines.get()[0] = u"Selected boot image did not authenticate.";
  Lines.get()[1] = u"Please press enter to attempt boot to next device.";
  EFI_INPUT_KEY Enter = {SCAN_NULL, CHAR_CARRIAGE_RETURN};
  UINTN Result = 0;

  KzPromptScopeProtocol *Scope = nullptr;
  LocateProtocol(&Scope);
  // The scope protocol is optional. When present, Enter and Leave bracket the box with the same
  // caller id; without it the box is still shown.
  if (Scope) Scope->Enter(kzbol::CallerId());
  Box->Show(u"Secure Boot", Lines.get(), 2, &Enter, 1, FALSE, nullptr, &Result);
  if (Scope) Scope->Leave(kzbol::CallerId());
}
