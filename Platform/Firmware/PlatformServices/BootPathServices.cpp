// The services the boot path calls around a boot: the message box and its prompt scope, the
// network-boot preparation, the mode switch, the boot-path query, and a Boot Logo protocol
// when the firmware has none.
#include "PlatformDrivers.h"

#include "Kit/Memory.h"
#include "Kit/Variable.h"
#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "Platform/Common/Text.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "Uefi/PciIo.h"

namespace kzfw {
namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }

// A framed box in the middle of the screen; waits until one of the keys is pressed and
// reports its index in *Result.
EFI_STATUS EFIAPI ShowMessageBox(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN LineCount,
                                 const EFI_INPUT_KEY *Keys, UINTN KeyCount, BOOLEAN, VOID *, UINTN *Result) {
  if (Out() == nullptr || gST->ConIn == nullptr) return EFI_NOT_READY;
  UINTN cols = 80, rows = 25;
  Out()->QueryMode(Out(), static_cast<UINTN>(Out()->Mode->Mode), &cols, &rows);
  UINTN width = kzp::StrLen(Title) + 4;
  for (UINTN i = 0; i < LineCount; ++i) {
    if (Lines[i] && kzp::StrLen(Lines[i]) + 4 > width) width = kzp::StrLen(Lines[i]) + 4;
  }
  if (width > cols) width = cols;
  const UINTN left = (cols - width) / 2, top = rows > LineCount + 4 ? (rows - LineCount - 4) / 2 : 0;
  const INT32 savedAttr = Out()->Mode->Attribute;
  Out()->SetAttribute(Out(), EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  for (UINTN r = 0; r < LineCount + 4; ++r) {
    kzp::TextBuf<256> t;
    const CHAR16 *text = r == 0 ? Title : (r >= 2 && r - 2 < LineCount) ? Lines[r - 2] : nullptr;
    t.Ch(u' ').Ch(u' ').Str(text);
    while (t.Len < width) t.Ch(u' ');
    Out()->SetCursorPosition(Out(), left, top + r);
    Out()->OutputString(Out(), t.Get());
  }
  Out()->SetAttribute(Out(), static_cast<UINTN>(savedAttr));
  for (;;) {
    EFI_INPUT_KEY key{};
    UINTN index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &index);
    if (gST->ConIn->ReadKeyStroke(gST->ConIn, &key) != EFI_SUCCESS) continue;
    for (UINTN k = 0; k < KeyCount; ++k) {
      if (Keys[k].ScanCode == key.ScanCode && Keys[k].UnicodeChar == key.UnicodeChar) {
        if (Result) *Result = k;
        Out()->ClearScreen(Out());
        return EFI_SUCCESS;
      }
    }
    if (KeyCount == 0) return EFI_SUCCESS;
  }
}

// A prompt during boot must not be cut short by the boot watchdog; the scope remembers its
// caller so that an unbalanced Leave is refused.
struct PromptScope {
  EFI_GUID Caller;
  UINTN Depth;
} gScope;

EFI_STATUS EFIAPI EnterPrompt(const EFI_GUID *Caller) {
  if (Caller == nullptr) return EFI_INVALID_PARAMETER;
  if (gScope.Depth == 0) gScope.Caller = *Caller;
  ++gScope.Depth;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LeavePrompt(const EFI_GUID *Caller) {
  if (Caller == nullptr || gScope.Depth == 0 || !(gScope.Caller == *Caller)) return EFI_NOT_STARTED;
  --gScope.Depth;
  return EFI_SUCCESS;
}

// Network controllers are left unconnected until a network boot needs them.
EFI_STATUS EFIAPI PrepareNetworkBoot() {
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, nullptr, &count, &handles)))
    return EFI_NOT_FOUND;
  UINTN connected = 0;
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL *pci = nullptr;
    UINT8 classCode[3] = {};  // programming interface, sub-class, base class
    if (OnHandle(handles[i], ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value, reinterpret_cast<VOID **>(&pci)) !=
            EFI_SUCCESS ||
        pci->Pci.Read(pci, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof classCode, classCode) != EFI_SUCCESS)
      continue;
    if (classCode[2] == PCI_CLASS_NETWORK &&
        gBS->ConnectController(handles[i], nullptr, nullptr, TRUE) == EFI_SUCCESS) {
      ++connected;
    }
  }
  FreePool(handles);
  return connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The storage-controller mode of this platform: 0 normal, 2 the one BitLocker boots need.
UINT32 gModeValue;
EFI_STATUS EFIAPI GetModeValue(UINT32 *Value) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  *Value = gModeValue;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetModeValue(UINT32 Value) {
  if (Value > KZ_MODE_VALUE_BITLOCKER) return EFI_INVALID_PARAMETER;
  gModeValue = Value;
  return EFI_SUCCESS;
}

// Reduced path exactly when Setup's "Fast Boot" is on.
EFI_STATUS EFIAPI QueryBootPath(UINT32 *Value) {
  if (Value == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 options[KZ_BOOT_OPTIONS_SIZE] = {};
  if (EFI_ERROR(GetVariableFixed(KZ_VAR_BOOT_OPTIONS, &gKzVariableGuid, options, sizeof options, nullptr)))
    return EFI_NOT_FOUND;
  *Value = options[KZ_BOOT_OPTIONS_FAST_BOOT] == 1 ? KZ_BOOT_PATH_REDUCED : 0;
  return EFI_SUCCESS;
}

// Remembers where the logo is; a null buffer says it is gone from the screen.
struct LogoState {
  EFI_BOOT_LOGO_PROTOCOL Protocol;
  BOOLEAN Shown;
  UINTN X, Y, Width, Height;
} gLogo;
EFI_STATUS EFIAPI SetBootLogo(EFI_BOOT_LOGO_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Blt, UINTN X, UINTN Y,
                              UINTN Width, UINTN Height) {
  if (This != &gLogo.Protocol) return EFI_INVALID_PARAMETER;
  if (Blt != nullptr && (Width == 0 || Height == 0)) return EFI_INVALID_PARAMETER;
  gLogo.Shown = Blt != nullptr;
  gLogo.X = X;
  gLogo.Y = Y;
  gLogo.Width = Width;
  gLogo.Height = Height;
  return EFI_SUCCESS;
}

KzMessageBoxProtocol gMessageBox = {ShowMessageBox};
KzPromptScopeProtocol gPromptScope = {EnterPrompt, LeavePrompt};
KzNetworkBootPrepareProtocol gNetworkPrepare = {PrepareNetworkBoot};
KzModeSelectProtocol gModeSelect = {GetModeValue, SetModeValue};
KzBootPathQueryProtocol gBootPathQuery = {QueryBootPath};

const CHAR16 kServiceDiskName[] = u"KZ Service Volume";

}  // namespace

KzMessageBoxProtocol *MessageBoxService() { return &gMessageBox; }
KzPromptScopeProtocol *PromptScopeService() { return &gPromptScope; }
KzNetworkBootPrepareProtocol *NetworkBootPrepareService() { return &gNetworkPrepare; }
KzModeSelectProtocol *ModeSelectService() { return &gModeSelect; }
KzBootPathQueryProtocol *BootPathQueryService() { return &gBootPathQuery; }
EFI_BOOT_LOGO_PROTOCOL *BootLogoService() {
  gLogo.Protocol.SetBootLogo = SetBootLogo;
  return &gLogo.Protocol;
}

VOID MarkServiceVolume(EFI_HANDLE launcherImage) {
  LoadedImage *li = nullptr;
  if (launcherImage == nullptr ||
      OnHandle(launcherImage, kLoadedImageGuid, reinterpret_cast<VOID **>(&li)) != EFI_SUCCESS ||
      li->DeviceHandle == nullptr)
    return;
  EFI_HANDLE volume = li->DeviceHandle;
  gBS->InstallMultipleProtocolInterfaces(&volume, &gKzVolumeExclusionMarkerGuid, nullptr,
                                         &gKzBootDescriptionProtocolGuid, const_cast<CHAR16 *>(kServiceDiskName),
                                         nullptr);
}

}  // namespace kzfw
