// The platform's dynamic PCDs our modules use by token number. OVMF's PcdDxe numbers its own
// tokens differently (and its release build does not range-check a number), so the PCD protocol
// on PcdDxe's handle is replaced by a table that serves these tokens from a store here and passes
// every other token, and every call by token-space GUID, to OVMF's interface. OVMF modules that
// located the protocol before us keep OVMF's table. A change of a value is logged, one line each.
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/Settings.h"
#include "Pi/Pcd.h"
#include "Platform/Firmware/Support/FwSupport.h"
#include "PlatformDrivers.h"

using namespace kzfw;
using kzp::TextBuf;

namespace {

struct PlatformToken {
  UINTN Number;
  BOOLEAN Value;
};
// All booleans, FALSE until a module sets them; like dynamic PCDs they do not outlive the boot.
PlatformToken gTokens[] = {
    {KZ_PCD_ADJUST_MEMORY_TYPE_INFO, FALSE},
    {KZ_PCD_BITLOCKER_MODE_SWITCH, FALSE},
    {KZ_PCD_BITLOCKER_USB_CONNECTED, FALSE},
    {KZ_PCD_F11_SKIP_COLD_RESET, FALSE},
    {KZ_PCD_KEYBOARD_LOCKED, FALSE},
    {KZ_PCD_USB_REDIRECTION_PORT, FALSE},
    {KZ_PCD_FAST_BOOT, FALSE},
};

struct SetCallback {
  PlatformToken *Token;
  PCD_PROTOCOL_CALLBACK Function;
};
constexpr UINTN kMaxCallbacks = 8;
SetCallback gCallbacks[kMaxCallbacks];

PCD_PROTOCOL gOvmf;  // OVMF's table as found
PCD_PROTOCOL gPcd;

PlatformToken *Ours(UINTN Number) {
  for (PlatformToken &T : gTokens) {
    if (T.Number == Number) return &T;
  }
  return nullptr;
}

EFI_STATUS Store(PlatformToken *T, BOOLEAN Value) {
  Value = Value ? TRUE : FALSE;
  if (T->Value != Value) {
    T->Value = Value;
    TextBuf<80> t;
    t.Ascii("[kz] pcd token=").Dec(T->Number).Ascii(" value=").Dec(Value);
    Line(t.Get());
  }
  for (SetCallback &C : gCallbacks) {
    if (C.Token == T) C.Function(nullptr, T->Number, &T->Value, sizeof T->Value);
  }
  return EFI_SUCCESS;
}

UINT8 EFIAPI Get8(UINTN N) {
  PlatformToken *T = Ours(N);
  return T ? T->Value : gOvmf.Get8(N);
}
UINT16 EFIAPI Get16(UINTN N) {
  PlatformToken *T = Ours(N);
  return T ? T->Value : gOvmf.Get16(N);
}
UINT32 EFIAPI Get32(UINTN N) {
  PlatformToken *T = Ours(N);
  return T ? T->Value : gOvmf.Get32(N);
}
UINT64 EFIAPI Get64(UINTN N) {
  PlatformToken *T = Ours(N);
  return T ? T->Value : gOvmf.Get64(N);
}
VOID *EFIAPI GetPtr(UINTN N) {
  PlatformToken *T = Ours(N);
  return T ? &T->Value : gOvmf.GetPtr(N);
}
BOOLEAN EFIAPI GetBool(UINTN N) {
  PlatformToken *T = Ours(N);
  return T ? T->Value : gOvmf.GetBool(N);
}
UINTN EFIAPI GetSize(UINTN N) {
  PlatformToken *T = Ours(N);
  return T ? sizeof T->Value : gOvmf.GetSize(N);
}

// A one-byte token takes one-byte values only, as PcdDxe answers a size mismatch.
EFI_STATUS EFIAPI Set8(UINTN N, UINT8 V) {
  PlatformToken *T = Ours(N);
  return T ? Store(T, V != 0) : gOvmf.Set8(N, V);
}
EFI_STATUS EFIAPI Set16(UINTN N, UINT16 V) { return Ours(N) ? EFI_INVALID_PARAMETER : gOvmf.Set16(N, V); }
EFI_STATUS EFIAPI Set32(UINTN N, UINT32 V) { return Ours(N) ? EFI_INVALID_PARAMETER : gOvmf.Set32(N, V); }
EFI_STATUS EFIAPI Set64(UINTN N, UINT64 V) { return Ours(N) ? EFI_INVALID_PARAMETER : gOvmf.Set64(N, V); }
EFI_STATUS EFIAPI SetPtr(UINTN N, UINTN *Size, VOID *Buffer) {
  PlatformToken *T = Ours(N);
  if (T == nullptr) return gOvmf.SetPtr(N, Size, Buffer);
  if (Size == nullptr || Buffer == nullptr || *Size != sizeof T->Value) return EFI_INVALID_PARAMETER;
  return Store(T, *static_cast<const UINT8 *>(Buffer) != 0);
}
EFI_STATUS EFIAPI SetBool(UINTN N, BOOLEAN V) {
  PlatformToken *T = Ours(N);
  return T ? Store(T, V) : gOvmf.SetBool(N, V);
}

// No GUID names the default token space, where our numbers live.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN N, PCD_PROTOCOL_CALLBACK Function) {
  PlatformToken *T = Guid == nullptr ? Ours(N) : nullptr;
  if (T == nullptr) return gOvmf.CallbackOnSet(Guid, N, Function);
  if (Function == nullptr) return EFI_INVALID_PARAMETER;
  for (SetCallback &C : gCallbacks) {
    if (C.Token == T && C.Function == Function) return EFI_SUCCESS;
  }
  for (SetCallback &C : gCallbacks) {
    if (C.Token == nullptr) {
      C = {T, Function};
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN N, PCD_PROTOCOL_CALLBACK Function) {
  PlatformToken *T = Guid == nullptr ? Ours(N) : nullptr;
  if (T == nullptr) return gOvmf.CancelCallback(Guid, N, Function);
  if (Function == nullptr) return EFI_INVALID_PARAMETER;
  for (SetCallback &C : gCallbacks) {
    if (C.Token == T && C.Function == Function) {
      C = {};
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace

namespace kzfw {

VOID InstallPlatformPcd() {
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.LocateByProtocol<PCD_PROTOCOL>()) || Handles.Count() == 0) return;
  const EFI_HANDLE Handle = Handles[0];
  PCD_PROTOCOL *Ovmf = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Ovmf)) || Ovmf == nullptr) return;
  gOvmf = *Ovmf;
  // The GUID-named calls, SetSku and the token walk go straight to OVMF's functions.
  gPcd = gOvmf;
  gPcd.Get8 = Get8;
  gPcd.Get16 = Get16;
  gPcd.Get32 = Get32;
  gPcd.Get64 = Get64;
  gPcd.GetPtr = GetPtr;
  gPcd.GetBool = GetBool;
  gPcd.GetSize = GetSize;
  gPcd.Set8 = Set8;
  gPcd.Set16 = Set16;
  gPcd.Set32 = Set32;
  gPcd.Set64 = Set64;
  gPcd.SetPtr = SetPtr;
  gPcd.SetBool = SetBool;
  gPcd.CallbackOnSet = CallbackOnSet;
  gPcd.CancelCallback = CancelCallback;
  const EFI_STATUS s = gBS->ReinstallProtocolInterface(Handle, &ProtocolGuidOf<PCD_PROTOCOL>::Value, Ovmf, &gPcd);
  TextBuf<80> t;
  t.Ascii("[kz] platform pcd installed status=0x").Hex(s);
  Line(t.Get());
}

}  // namespace kzfw
