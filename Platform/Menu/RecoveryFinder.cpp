// Finds the OS recovery location of this boot and publishes its handle for the Startup Menu:
// a GPT partition of the Windows recovery type with a file system, or the disk that holds an
// MBR recovery partition (type 0x27).
#include "Platform/Menu/MenuServices.h"

#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/Guids.h"
#include "Kz/Settings.h"
#include "Uefi/BlockIo.h"
#include "Uefi/SimpleFileSystem.h"

namespace {

// UEFI 2.7 Partition Information protocol.
struct KZ_PACKED EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;
  UINT8 Reserved[7];
  UINT8 Info[128];  // MBR_PARTITION_RECORD or EFI_PARTITION_ENTRY
};
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 144);

}  // namespace

KZ_BIND_GUID(EFI_PARTITION_INFO_PROTOCOL,
             (EFI_GUID{0x8CF2F62C, 0xBC9B, 0x4821, {0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0}}));

namespace {

constexpr UINT32 kPartitionTypeMbr = 1, kPartitionTypeGpt = 2;
constexpr UINTN kMbrOsIndicator = 4;
constexpr UINT8 kMbrRecoveryType = 0x27;
constexpr EFI_GUID kWindowsRecoveryType = {
    0xDE94BBA4, 0x06D1, 0x4D40, {0xA1, 0x6A, 0xBF, 0xD5, 0x01, 0x79, 0xD6, 0xAC}};
// The handle value only means something in this boot.
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

VOID Publish(const CHAR16 *Name, EFI_HANDLE Handle) {
  UINT64 Value = reinterpret_cast<UINTN>(Handle);
  gRT->SetVariable(Name, &gKzVariableGuid, kVolatile, sizeof Value, &Value);
}

// The whole disk under a partition: its path without the last node.
EFI_HANDLE ParentDisk(EFI_HANDLE Partition) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(HandleProtocol(Partition, &Path)) || Path == nullptr || !IsDevicePathValid(Path, 0)) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Copy(DuplicateDevicePath(Path));
  if (!Copy) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Copy.get(); !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node))
    Last = Node;
  if (Last == nullptr) return nullptr;
  SetDevicePathEndNode(Last);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Copy.get();
  EFI_HANDLE Disk = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value, &Remaining, &Disk)))
    return nullptr;
  return IsDevicePathEnd(Remaining) ? Disk : nullptr;
}

}  // namespace

VOID PublishRecoveryHandles() {
  HandleBuffer Partitions;
  if (EFI_ERROR(Partitions.LocateByProtocol<EFI_PARTITION_INFO_PROTOCOL>())) return;
  BOOLEAN Gpt = FALSE, Mbr = FALSE;
  for (EFI_HANDLE Handle : Partitions) {
    EFI_PARTITION_INFO_PROTOCOL *Info = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, &Info)) || Info == nullptr) continue;
    if (!Gpt && Info->Type == kPartitionTypeGpt) {
      EFI_GUID Type;
      CopyMem(&Type, Info->Info, sizeof Type);
      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
      if (CompareGuid(&Type, &kWindowsRecoveryType) && !EFI_ERROR(HandleProtocol(Handle, &Fs)) && Fs != nullptr) {
        Publish(KZ_VAR_GPT_OS_RECOVERY_HANDLE, Handle);
        Gpt = TRUE;
      }
    } else if (!Mbr && Info->Type == kPartitionTypeMbr && Info->Info[kMbrOsIndicator] == kMbrRecoveryType) {
      if (EFI_HANDLE Disk = ParentDisk(Handle)) {
        Publish(KZ_VAR_MBR_OS_RECOVERY_HANDLE, Disk);
        Mbr = TRUE;
      }
    }
  }
}
