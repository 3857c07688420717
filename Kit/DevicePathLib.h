// Device path helpers. A path from outside is checked once with IsDevicePathValid against the
// size it came with; the other helpers then walk it without further checks (GetDevicePathSize
// and the text conversion check on their own and treat an invalid path as empty).
// Every returned path or text is a pool buffer owned by the caller.
#pragma once

#include "Kit.h"
#include "Uefi/DevicePath.h"

// Upper bound on any path the Kit walks when no explicit size is known.
#define KZ_MAX_DEVICE_PATH_SIZE 0x10000u

UINT8 DevicePathType(const VOID *Node);
UINT8 DevicePathSubType(const VOID *Node);
UINTN DevicePathNodeLength(const VOID *Node);
VOID SetDevicePathNodeLength(VOID *Node, UINTN Length);
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node);
BOOLEAN IsDevicePathEndType(const VOID *Node);
BOOLEAN IsDevicePathEnd(const VOID *Node);          // end of the entire path
BOOLEAN IsDevicePathEndInstance(const VOID *Node);  // end of one instance
VOID SetDevicePathEndNode(VOID *Node);

// Every node at least 4 bytes and inside MaxSize, the path ending with an end-of-entire-path
// node inside MaxSize. MaxSize 0: no bound beyond KZ_MAX_DEVICE_PATH_SIZE.
BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);
// Bytes including the end node; 0 for NULL or an invalid path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// First's nodes then Second's (either may be NULL; both NULL gives an end node alone).
// NULL when out of memory or either path is invalid.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node);
// DevicePath's instances followed by Instance as one more instance.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   const EFI_DEVICE_PATH_PROTOCOL *Instance);
// Copies the instance at *DevicePath (ended by an end-entire node) and advances *DevicePath to
// the next instance, or to NULL after the last. *Size receives the instance's size including its
// end node. NULL when *DevicePath is NULL or invalid.
EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size);
BOOLEAN IsDevicePathMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// A zeroed node of NodeLength bytes (at least 4) with type and subtype set.
EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength);

// Byte comparison of whole paths: 0 when equal (an invalid path counts as size 0).
INTN CompareDevicePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B);
BOOLEAN IsDevicePathEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B);
// Prefix's nodes (without its end node) are the first nodes of Path.
BOOLEAN DevicePathStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix);

// Device's path followed by a file path node holding FileName; Device NULL gives the file node
// alone. NULL when FileName is NULL, too long or out of memory.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
// A firmware-volume file node (4/6, 20 bytes) followed by nothing: fills Node in place.
VOID FvFileDevicePathNode(VOID *Node, const EFI_GUID *FileGuid);
// One firmware-volume file node and an end node, in pool.
EFI_DEVICE_PATH_PROTOCOL *CreateFvFileDevicePath(const EFI_GUID *FileGuid);

// The UEFI text form. NULL for NULL, invalid paths or out of memory. DisplayOnly drops fields
// that only matter to software (IPv4/IPv6 details, BBS flags); AllowShortcuts prints
// Keyboard(), Serial(), Floppy() and ParallelPort() for those ACPI devices.
CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts);
CHAR16 *ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
// Instances are separated by ',', nodes by '/'. A node whose name is not a known keyword is a
// file path node holding the node's text. NULL for malformed arguments of a known node.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *Text);
