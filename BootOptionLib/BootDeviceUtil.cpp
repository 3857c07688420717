/*
 * Measures, joins and searches binary device paths node by node, and looks up protocol interfaces
 * on handles for the rest of the device half.
 */
#include "BootDeviceUtil.h"

namespace kzbol {

UINTN DevicePathSizeWithin(const VOID *Path, UINTN Limit) {
  const UINT8 *P = Bytes(Path);
  UINTN Offset = 0;
  for (;;) {
    // Each length is checked against what is left before it is added, so Offset never passes Limit
    // and this subtraction cannot wrap.
    if (Limit - Offset < kEndNodeSize) return 0;
    UINTN Length = NodeLength(P + Offset);
    if (Length < kEndNodeSize || Length > Limit - Offset) return 0;
    Offset += Length;
    if (IsEndEntire(P + Offset - Length)) return Offset;
  }
}

EFI_DEVICE_PATH_PROTOCOL *JoinNodes(const VOID *Head, UINTN HeadSize, const VOID *Tail, UINTN TailSize) {
  UINT8 *Out = static_cast<UINT8 *>(AllocatePool(HeadSize + TailSize));
  if (Out == nullptr) return nullptr;
  CopyMem(Out, Head, HeadSize);
  CopyMem(Out + HeadSize, Tail, TailSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Out);
}

INTN FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType) {
  UINTN Size = PathSize(Path);
  const UINT8 *P = Bytes(Path);
  // A Size of 0 means there is no path to walk, so no node is read and the result is -1.
  for (UINTN Offset = 0; Size != 0 && !IsEndEntire(P + Offset); Offset += NodeLength(P + Offset)) {
    if (IsNode(P + Offset, Type, SubType)) return static_cast<INTN>(Offset);
  }
  return -1;
}

VOID *HandleInterface(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (Handle != nullptr) HandleProtocolByGuid(Handle, Guid, &Interface);
  return Interface;
}

EFI_DEVICE_PATH_PROTOCOL *HandlePath(EFI_HANDLE Handle) { return GetProtocol<EFI_DEVICE_PATH_PROTOCOL>(Handle); }

}  // namespace kzbol
