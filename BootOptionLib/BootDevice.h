// Device half of the boot-option library: descriptions of bootable devices and the expansion
// of short-form device paths (hard-drive partition node, USB class, USB WWID).
#pragma once

#include "Uefi/DevicePath.h"
#include "Uefi/UefiBase.h"

// Each returns a new pool string the caller owns, or NULL so the next one is tried.
typedef CHAR16 *(*KZ_BOOT_DESCRIPTION_FUNCTION)(EFI_HANDLE Handle);

CHAR16 *DescribeUsbDevice(EFI_HANDLE Handle);
CHAR16 *DescribeAtaOrScsiDisk(EFI_HANDLE Handle);
CHAR16 *DescribeNvmeDisk(EFI_HANDLE Handle);
CHAR16 *DescribeByPlatformProtocol(EFI_HANDLE Handle);
CHAR16 *DescribeByDeviceType(EFI_HANDLE Handle);  // NULL only when out of memory

#define KZ_BOOT_DESCRIPTION_COUNT 5
extern const KZ_BOOT_DESCRIPTION_FUNCTION KzBootDescriptionChain[KZ_BOOT_DESCRIPTION_COUNT];

// The first text the chain gives, in chain order. The caller owns the result.
CHAR16 *DescribeBootDevice(EFI_HANDLE Handle);

// In place: drops leading blanks and reduces every run of blanks to one.
VOID CollapseSpaces(CHAR16 *String);

// *DevicePath starts with a hard-drive node: replaced (old one freed) by the full path of a
// present partition with the same signature, or by NULL on failure. Keeps "HDDP". EFI_NOT_FOUND
// when no present partition matches; EFI_OUT_OF_RESOURCES or the handle lookup's error when the
// search could not finish, so a caller does not take a disk for gone; EFI_INVALID_PARAMETER for
// a path that is no hard-drive short form.
EFI_STATUS ExpandHardDrivePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath);

// USB I/O handles whose device path begins with the first PrefixLength bytes of ShortPath and
// whose device matches the USB class or WWID node at that offset. The caller owns the array
// (NULL with *Count 0 when none).
EFI_HANDLE *FindUsbHandles(const EFI_DEVICE_PATH_PROTOCOL *ShortPath, UINTN PrefixLength, UINTN *Count);

// Connects every PCI USB host controller with DevicePath (starting with a USB class or WWID
// node) as remaining path. EFI_NOT_FOUND when no connect succeeded.
EFI_STATUS ConnectUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// ---- "HDDP": the cache of full paths of disks that matched a short form before

#define KZ_HDDP_VARIABLE_NAME u"HDDP"
#define KZ_HDDP_MAX_INSTANCES 12

// Every node at least 4 bytes, all within Size, ending with a 4-byte end-of-path node.
BOOLEAN IsWellFormedHddp(const VOID *Data, UINTN Size);

// Steps through the instances of a well-formed "HDDP" image. *Offset starts at 0; each call
// gives the next instance (its nodes, without the end node) and returns FALSE after the last.
BOOLEAN NextHddpInstance(const UINT8 *Data, UINTN Size, UINTN *Offset, const UINT8 **Instance, UINTN *InstanceSize);

// TRUE when the first hard-drive node among the Size bytes of nodes at Nodes has the MBR type,
// signature type and signature of HardDrive (an MBR or GUID signature; others never match).
BOOLEAN HardDriveNodeMatches(const UINT8 *Nodes, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *HardDrive);

// A new "HDDP" image: First (nodes without end) followed by the instances of Old (well-formed
// or NULL) except those byte-equal to First, at most KZ_HDDP_MAX_INSTANCES in all. The caller
// owns the result.
UINT8 *BuildHddp(const UINT8 *First, UINTN FirstSize, const UINT8 *Old, UINTN OldSize, UINTN *NewSize);
