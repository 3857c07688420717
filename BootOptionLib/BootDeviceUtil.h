// Small private helpers of the device half: bounded device-path walking and protocol lookups.
#pragma once

#include "BootDeviceProtocols.h"
#include "Kit/DevicePathLib.h"
#include "Kit/FileLib.h"
#include "Kit/Kit.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"

namespace kzbol {

inline constexpr UINTN kEndNodeSize = 4;

inline UINT8 NodeType(const VOID *Node) { return static_cast<const UINT8 *>(Node)[0]; }
inline UINT8 NodeSubType(const VOID *Node) { return static_cast<const UINT8 *>(Node)[1]; }
inline UINTN NodeLength(const VOID *Node) { return ReadUnaligned16(static_cast<const UINT8 *>(Node) + 2); }
inline BOOLEAN IsNode(const VOID *Node, UINT8 Type, UINT8 SubType) {
  return NodeType(Node) == Type && NodeSubType(Node) == SubType;
}
inline BOOLEAN IsEndEntire(const VOID *Node) {
  return IsNode(Node, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE);
}
inline BOOLEAN IsEndAny(const VOID *Node) { return NodeType(Node) == END_DEVICE_PATH_TYPE; }
inline const UINT8 *Bytes(const VOID *P) { return static_cast<const UINT8 *>(P); }

// Size in bytes up to and including the first end-of-entire-path node; 0 when a node is shorter
// than its header or the walk passes Limit before reaching the end.
UINTN DevicePathSizeWithin(const VOID *Path, UINTN Limit);
inline UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) { return GetDevicePathSize(Path); }

// A new pool path: the Head bytes (nodes, no end) followed by the Tail bytes (nodes ending with
// an end node). The caller owns the result.
EFI_DEVICE_PATH_PROTOCOL *JoinNodes(const VOID *Head, UINTN HeadSize, const VOID *Tail, UINTN TailSize);

// Offset of the first node of (Type, SubType) before the end, or -1.
INTN FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType);

// The device path protocol of a handle, or NULL.
EFI_DEVICE_PATH_PROTOCOL *HandlePath(EFI_HANDLE Handle);

// The interface of a handle's protocol, or NULL (also for a NULL handle).
VOID *HandleInterface(EFI_HANDLE Handle, const EFI_GUID *Guid);
template <typename T> T *GetProtocol(EFI_HANDLE Handle) {
  return static_cast<T *>(HandleInterface(Handle, &ProtocolGuidOf<T>::Value));
}

// DXE services Dispatch; EFI_NOT_FOUND when the table is not published.
EFI_STATUS DxeDispatch();

}  // namespace kzbol
