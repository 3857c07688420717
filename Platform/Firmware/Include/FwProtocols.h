// Declarations the firmware stand-ins need (loaded image, file system, PI firmware volume,
// device-path media nodes). Internal to Platform/Firmware; layouts from the UEFI and PI
// specifications.
#pragma once

#include "Uefi/UefiBase.h"
#include "Uefi/SystemTable.h"
#include "Uefi/DevicePath.h"

namespace kzfw {

inline constexpr EFI_GUID kLoadedImageGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kSimpleFileSystemGuid = {0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kFirmwareVolume2Guid = {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
inline constexpr EFI_GUID kDevicePathGuid = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kTextInputExGuid = {0xDD9E7534, 0x7762, 0x4698, {0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA}};

struct LoadedImage {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
KZ_OFFSET_IS(LoadedImage, DeviceHandle, 0x18);
KZ_OFFSET_IS(LoadedImage, LoadOptionsSize, 0x30);
KZ_OFFSET_IS(LoadedImage, LoadOptions, 0x38);

struct FileProtocol {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)(FileProtocol *This, FileProtocol **NewHandle, const CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(FileProtocol *This);
  EFI_STATUS(EFIAPI *Delete)(FileProtocol *This);
  EFI_STATUS(EFIAPI *Read)(FileProtocol *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(FileProtocol *This, UINTN *BufferSize, const VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(FileProtocol *This, UINT64 *Position);
  EFI_STATUS(EFIAPI *SetPosition)(FileProtocol *This, UINT64 Position);
  VOID *GetInfo;
  VOID *SetInfo;
  VOID *Flush;
};
inline constexpr UINT64 kFileModeRead = 1;

struct SimpleFileSystem {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(SimpleFileSystem *This, FileProtocol **Root);
};

// PI Firmware Volume 2.
typedef UINT64 FvAttributes;
typedef UINT8 FvFileType;
typedef UINT32 FvFileAttributes;
typedef UINT8 SectionType;

inline constexpr FvFileType kFvFileTypeAll = 0x00;
inline constexpr FvFileType kFvFileTypeDriver = 0x07;
inline constexpr FvFileType kFvFileTypeApplication = 0x09;
inline constexpr SectionType kSectionPe32 = 0x10;
inline constexpr UINT64 kFvAttribRead = 0x0000000000000002ull | 0x0000000000000004ull;  // status and capability
inline constexpr FvFileAttributes kFvFileAttribFixed = 0x00000100;
inline constexpr FvFileAttributes kFvFileAttribMemoryMapped = 0x00000200;

struct FirmwareVolume2 {
  EFI_STATUS(EFIAPI *GetVolumeAttributes)(const FirmwareVolume2 *This, FvAttributes *Attributes);
  EFI_STATUS(EFIAPI *SetVolumeAttributes)(const FirmwareVolume2 *This, FvAttributes *Attributes);
  EFI_STATUS(EFIAPI *ReadFile)(const FirmwareVolume2 *This, const EFI_GUID *NameGuid, VOID **Buffer,
                               UINTN *BufferSize, FvFileType *FoundType, FvFileAttributes *FileAttributes,
                               UINT32 *AuthenticationStatus);
  EFI_STATUS(EFIAPI *ReadSection)(const FirmwareVolume2 *This, const EFI_GUID *NameGuid, SectionType Type,
                                  UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                  UINT32 *AuthenticationStatus);
  EFI_STATUS(EFIAPI *WriteFile)(const FirmwareVolume2 *This, UINT32 NumberOfFiles, UINT32 WritePolicy,
                                VOID *FileData);
  EFI_STATUS(EFIAPI *GetNextFile)(const FirmwareVolume2 *This, VOID *Key, FvFileType *FileType, EFI_GUID *NameGuid,
                                  FvFileAttributes *Attributes, UINTN *Size);
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_STATUS(EFIAPI *GetInfo)(const FirmwareVolume2 *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                              VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(const FirmwareVolume2 *This, const EFI_GUID *InformationType, UINTN BufferSize,
                              const VOID *Buffer);
};
KZ_OFFSET_IS(FirmwareVolume2, KeySize, 0x30);
KZ_OFFSET_IS(FirmwareVolume2, ParentHandle, 0x38);
KZ_OFFSET_IS(FirmwareVolume2, GetInfo, 0x40);

// Media device-path node carrying one GUID: Fv (subtype 7) or FvFile (subtype 6).
struct KZ_PACKED GuidNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(GuidNode) == 20);
inline constexpr UINT8 kMediaFvFileSubtype = 6;
inline constexpr UINT8 kMediaFvSubtype = 7;

struct KZ_PACKED FvFilePath {
  GuidNode Fv;
  GuidNode File;
  EFI_DEVICE_PATH_PROTOCOL End;
};

struct KZ_PACKED FvPath {
  GuidNode Fv;
  EFI_DEVICE_PATH_PROTOCOL End;
};

inline void SetGuidNode(GuidNode *n, UINT8 subtype, const EFI_GUID &g) {
  n->Header.Type = MEDIA_DEVICE_PATH;
  n->Header.SubType = subtype;
  n->Header.Length[0] = sizeof(GuidNode);
  n->Header.Length[1] = 0;
  n->Guid = g;
}
inline void SetEnd(EFI_DEVICE_PATH_PROTOCOL *e) {
  e->Type = END_DEVICE_PATH_TYPE;
  e->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  e->Length[0] = 4;
  e->Length[1] = 0;
}

}  // namespace kzfw
