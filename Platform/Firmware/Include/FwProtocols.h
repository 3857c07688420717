// Short names the firmware stand-ins use for the UEFI and PI interfaces they touch, and the
// Fv()/FvFile() device paths they build. Internal to Platform/Firmware.
#pragma once

#include "Uefi/DevicePath.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/SimpleFileSystem.h"
#include "Uefi/SimpleText.h"
#include "Uefi/SystemTable.h"
#include "Uefi/UefiBase.h"

namespace kzfw {

using LoadedImage = EFI_LOADED_IMAGE_PROTOCOL;
using FileProtocol = EFI_FILE_PROTOCOL;
using SimpleFileSystem = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
using FirmwareVolume2 = EFI_FIRMWARE_VOLUME2_PROTOCOL;
using FvAttributes = EFI_FV_ATTRIBUTES;
using FvFileType = EFI_FV_FILETYPE;
using FvFileAttributes = EFI_FV_FILE_ATTRIBUTES;
using SectionType = EFI_SECTION_TYPE;

inline constexpr EFI_GUID kLoadedImageGuid = ProtocolGuidOf<EFI_LOADED_IMAGE_PROTOCOL>::Value;
inline constexpr EFI_GUID kSimpleFileSystemGuid = ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value;
inline constexpr EFI_GUID kFirmwareVolume2Guid = ProtocolGuidOf<EFI_FIRMWARE_VOLUME2_PROTOCOL>::Value;
inline constexpr EFI_GUID kDevicePathGuid = ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value;
inline constexpr EFI_GUID kTextInputExGuid = ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>::Value;

inline constexpr UINT64 kFileModeRead = EFI_FILE_MODE_READ;
// A search filter that matches files of every type, not a type a file carries.
inline constexpr FvFileType kFvFileTypeAll = EFI_FV_FILETYPE_ALL;
inline constexpr FvFileType kFvFileTypeDriver = EFI_FV_FILETYPE_DRIVER;
inline constexpr FvFileType kFvFileTypeApplication = EFI_FV_FILETYPE_APPLICATION;
inline constexpr FvFileType kFvFileTypeFreeform = EFI_FV_FILETYPE_FREEFORM;
inline constexpr SectionType kSectionPe32 = EFI_SECTION_PE32;
inline constexpr SectionType kSectionRaw = EFI_SECTION_RAW;
// The capability bit says reading can be enabled; the status bit says it is enabled now.
inline constexpr FvAttributes kFvAttribRead = EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS;
inline constexpr FvFileAttributes kFvFileAttribFixed = EFI_FV_FILE_ATTRIB_FIXED;

// Fv (subtype 7) and FvFile (subtype 6) nodes share one layout: header and a GUID.
using GuidNode = MEDIA_FW_VOL_DEVICE_PATH;
// SetGuidNode fills both node kinds through one type, so their sizes must agree.
static_assert(sizeof(GuidNode) == sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
inline constexpr UINT8 kMediaFvFileSubtype = MEDIA_PIWG_FW_FILE_DP;
inline constexpr UINT8 kMediaFvSubtype = MEDIA_PIWG_FW_VOL_DP;

// Names one file inside a volume. Packed, because path walkers step by each node's Length and
// padding would put them off: 20 + 20 + 4 = 44 bytes.
struct KZ_PACKED FvFilePath {
  GuidNode Fv;
  GuidNode File;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// Names the volume alone, 24 bytes; the same leading node as in FvFilePath lets a file's path be
// matched to its volume.
struct KZ_PACKED FvPath {
  GuidNode Fv;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// The subtype alone decides whether the GUID means a volume or a file. Length is little-endian,
// and the node's 20 bytes (4 of header, 16 of GUID) fit the low byte, so the high byte is zero.
inline void SetGuidNode(GuidNode *n, UINT8 subtype, const EFI_GUID &g) {
  n->Header.Type = MEDIA_DEVICE_PATH;
  n->Header.SubType = subtype;
  n->Header.Length[0] = sizeof(GuidNode);
  n->Header.Length[1] = 0;
  __builtin_memcpy(reinterpret_cast<UINT8 *>(n) + sizeof(EFI_DEVICE_PATH_PROTOCOL), &g, sizeof g);
}
// Closes the entire path, not just one instance of it. The node is a bare header, hence length 4;
// without it a walker would run past the structure.
inline void SetEnd(EFI_DEVICE_PATH_PROTOCOL *e) {
  e->Type = END_DEVICE_PATH_TYPE;
  e->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  e->Length[0] = 4;
  e->Length[1] = 0;
}

}  // namespace kzfw
