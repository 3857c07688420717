// Resolving a load option's file path and reading the boot file.
#include "BootFile.h"
#include "BootDevice.h"
#include "BootDeviceUtil.h"

using namespace kzbol;

namespace {

const UINT8 kEndEntire[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                                  END_DEVICE_PATH_LENGTH, 0};

VOID *InterfaceOnPath(const EFI_GUID *Guid, const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_DEVICE_PATH_PROTOCOL **Remaining,
                      EFI_HANDLE *Handle) {
  EFI_HANDLE Found = nullptr;
  *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  if (EFI_ERROR(gBS->LocateDevicePath(Guid, Remaining, &Found))) return nullptr;
  if (Handle) *Handle = Found;
  return HandleInterface(Found, Guid);
}

template <typename T> T *LocateOnPath(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_DEVICE_PATH_PROTOCOL **Remaining,
                                      EFI_HANDLE *Handle = nullptr) {
  return static_cast<T *>(InterfaceOnPath(&ProtocolGuidOf<T>::Value, Path, Remaining, Handle));
}

BOOLEAN FvFileName(const VOID *Node, EFI_GUID *Name) {
  if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) ||
      NodeLength(Node) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return FALSE;
  }
  CopyMem(Name, Bytes(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(EFI_GUID));
  return TRUE;
}

VOID *ReadFromVolume(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size, UINT32 *Auth) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = LocateOnPath<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Path, &Remaining);
  EFI_GUID Name;
  if (Fv == nullptr || !FvFileName(Remaining, &Name)) return nullptr;
  PoolPtr<VOID> Buffer;
  if (!EFI_ERROR(Fv->ReadSection(Fv, &Name, EFI_SECTION_PE32, 0, Buffer.out(), Size, Auth)) && Buffer) {
    return Buffer.release();
  }
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  if (!EFI_ERROR(Fv->ReadFile(Fv, &Name, Buffer.out(), Size, &Type, &Attributes, Auth)) && Buffer) {
    return Buffer.release();
  }
  return nullptr;
}

// A file path node's name as an aligned, terminated pool string (caller owns).
CHAR16 *FileNodeName(const UINT8 *Node) {
  UINTN Chars = (NodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  CHAR16 *Name = static_cast<CHAR16 *>(AllocatePool((Chars + 1) * sizeof(CHAR16)));
  if (Name == nullptr) return nullptr;
  CopyMem(Name, Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), Chars * sizeof(CHAR16));
  Name[Chars] = 0;
  return Name;
}

VOID *ReadFromFileSystem(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = LocateOnPath<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Path, &Remaining);
  FileOwner Current;
  if (Fs == nullptr || EFI_ERROR(Fs->OpenVolume(Fs, Current.out())) || !Current) return nullptr;
  for (const UINT8 *Node = Bytes(Remaining); !IsEndAny(Node); Node += NodeLength(Node)) {
    if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) return nullptr;
    PoolPtr<CHAR16> Name(FileNodeName(Node));
    FileOwner Next;
    if (!Name || EFI_ERROR(Current->Open(Current.get(), Next.out(), Name.get(), EFI_FILE_MODE_READ, 0)) || !Next) {
      return nullptr;
    }
    Current.reset(Next.release());  // each node opens relative to the one before
  }
  EFI_FILE_PROTOCOL *File = Current.get();
  UINTN InfoSize = 0;
  if (File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr) != EFI_BUFFER_TOO_SMALL ||
      InfoSize < sizeof(EFI_FILE_INFO)) {
    return nullptr;
  }
  PoolPtr<UINT8> Info(static_cast<UINT8 *>(AllocatePool(InfoSize)));
  if (!Info || EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.get())) ||
      InfoSize < sizeof(EFI_FILE_INFO)) {
    return nullptr;
  }
  if (ReadUnaligned64(Info.get() + offsetof(EFI_FILE_INFO, Attribute)) & EFI_FILE_DIRECTORY) return nullptr;
  UINT64 FileSize = ReadUnaligned64(Info.get() + offsetof(EFI_FILE_INFO, FileSize));
  if (FileSize == 0 || FileSize > static_cast<UINTN>(-1) / 2) return nullptr;
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocatePool(FileSize)));
  UINTN Got = FileSize;
  if (!Data || EFI_ERROR(File->Read(File, &Got, Data.get())) || Got != FileSize) return nullptr;
  *Size = Got;
  return Data.release();
}

VOID *ReadFromLoadFile(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_LOAD_FILE_PROTOCOL *LoadFile = LocateOnPath<EFI_LOAD_FILE_PROTOCOL>(Path, &Remaining);
  if (LoadFile == nullptr) return nullptr;
  UINTN Needed = 0;
  if (LoadFile->LoadFile(LoadFile, Remaining, TRUE, &Needed, nullptr) != EFI_BUFFER_TOO_SMALL || Needed == 0) {
    return nullptr;
  }
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocatePool(Needed)));
  UINTN Got = Needed;
  if (!Data || EFI_ERROR(LoadFile->LoadFile(LoadFile, Remaining, TRUE, &Got, Data.get())) || Got > Needed)
    return nullptr;
  *Size = Got;
  return Data.release();
}

// Exactly a memory-mapped node, a firmware-volume file node and the end.
BOOLEAN IsMemoryMappedFvFilePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const UINT8 *P = Bytes(Path);
  if (!IsNode(P, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) return FALSE;
  UINTN First = NodeLength(P);
  if (First + kEndNodeSize >= Size || !IsNode(P + First, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) return FALSE;
  return First + NodeLength(P + First) + kEndNodeSize == Size;
}

// The volume at the front of Path has the file its firmware-volume node names.
BOOLEAN VolumeHasFile(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *VolumeFound) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = LocateOnPath<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Path, &Remaining);
  *VolumeFound = Fv != nullptr;
  EFI_GUID Name;
  if (Fv == nullptr || !FvFileName(Remaining, &Name)) return FALSE;
  UINTN Size = 0;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  UINT32 Auth = 0;
  return !EFI_ERROR(Fv->ReadFile(Fv, &Name, nullptr, &Size, &Type, &Attributes, &Auth));
}

// Volume's own path followed by the firmware-volume file node, when that volume has the file.
EFI_DEVICE_PATH_PROTOCOL *FileInVolume(EFI_HANDLE Volume, const UINT8 *FvNode) {
  const EFI_DEVICE_PATH_PROTOCOL *VolumePath = HandlePath(Volume);
  UINTN VolumeSize = PathSize(VolumePath);
  if (VolumeSize == 0) return nullptr;
  UINTN NodeSize = NodeLength(FvNode);
  PoolPtr<UINT8> Tail(static_cast<UINT8 *>(AllocatePool(NodeSize + kEndNodeSize)));
  if (!Tail) return nullptr;
  CopyMem(Tail.get(), FvNode, NodeSize);
  CopyMem(Tail.get() + NodeSize, kEndEntire, kEndNodeSize);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Candidate(
      JoinNodes(VolumePath, VolumeSize - kEndNodeSize, Tail.get(), NodeSize + kEndNodeSize));
  BOOLEAN VolumeFound = FALSE;
  if (!Candidate || !VolumeHasFile(Candidate.get(), &VolumeFound)) return nullptr;
  return Candidate.release();
}

// Handle's path followed by a file path node holding Name; the caller owns the result.
EFI_DEVICE_PATH_PROTOCOL *FilePathOnHandle(EFI_HANDLE Handle, const CHAR16 *Name) {
  const EFI_DEVICE_PATH_PROTOCOL *Base = HandlePath(Handle);
  UINTN BaseSize = PathSize(Base);
  if (BaseSize == 0) return nullptr;
  UINTN NameBytes = (StrLen(Name) + 1) * sizeof(CHAR16);
  UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameBytes;
  PoolPtr<UINT8> Tail(static_cast<UINT8 *>(AllocatePool(NodeSize + kEndNodeSize)));
  if (!Tail) return nullptr;
  Tail.get()[0] = MEDIA_DEVICE_PATH;
  Tail.get()[1] = MEDIA_FILEPATH_DP;
  WriteUnaligned16(Tail.get() + 2, static_cast<UINT16>(NodeSize));
  CopyMem(Tail.get() + 4, Name, NameBytes);
  CopyMem(Tail.get() + NodeSize, kEndEntire, kEndNodeSize);
  return JoinNodes(Base, BaseSize - kEndNodeSize, Tail.get(), NodeSize + kEndNodeSize);
}

BOOLEAN HasVolumeExclusionMarker(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &kKzVolumeExclusionMarkerGuid, &Interface));
}

VOID *LoadFromUsbCandidates(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN NodeOffset, UINTN *FileSize) {
  const UINT8 *P = Bytes(*Path);
  UINTN Size = PathSize(*Path);
  const UINT8 *Rest = P + NodeOffset + NodeLength(P + NodeOffset);
  UINTN RestSize = Size - (Rest - P);
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles(FindUsbHandles(*Path, NodeOffset, &Count));
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL *DevicePath = HandlePath(Handles.get()[Index]);
    UINTN DeviceSize = PathSize(DevicePath);
    if (DeviceSize == 0) continue;
    EFI_DEVICE_PATH_PROTOCOL *Candidate = JoinNodes(DevicePath, DeviceSize - kEndNodeSize, Rest, RestSize);
    if (Candidate == nullptr) continue;
    if (VOID *Buffer = LoadBootFileBuffer(&Candidate, FileSize)) {
      FreePool(*Path);
      *Path = Candidate;
      return Buffer;
    }
  }
  return nullptr;
}

}  // namespace

VOID *ReadFileByPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN *FileSize, UINT32 *AuthenticationStatus) {
  *FileSize = 0;
  *AuthenticationStatus = 0;
  if (PathSize(FilePath) == 0) return nullptr;
  UINTN Size = 0;
  VOID *Buffer = ReadFromVolume(FilePath, &Size, AuthenticationStatus);
  if (Buffer == nullptr) Buffer = ReadFromFileSystem(FilePath, &Size);
  if (Buffer == nullptr) Buffer = ReadFromLoadFile(FilePath, &Size);
  if (Buffer == nullptr) {
    *AuthenticationStatus = 0;
    return nullptr;
  }
  *FileSize = Size;
  return Buffer;
}

VOID ResolveFirmwareVolumeFile(EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Path = *FilePath;
  UINTN Size = PathSize(Path);
  if (Size == 0 || !IsMemoryMappedFvFilePath(Path, Size)) return;

  BOOLEAN VolumeFound = FALSE;
  BOOLEAN Found = VolumeHasFile(Path, &VolumeFound);
  if (VolumeFound) {
    if (!Found) {
      FreePool(Path);
      *FilePath = nullptr;
    }
    return;
  }

  // The volume is gone: look in the running image's volume, then in every other one.
  const UINT8 *FvNode = Bytes(Path) + NodeLength(Path);
  EFI_LOADED_IMAGE_PROTOCOL *Image = GetProtocol<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle);
  EFI_HANDLE Own = Image ? Image->DeviceHandle : nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Resolved = Own ? FileInVolume(Own, FvNode) : nullptr;
  if (Resolved == nullptr) {
    HandleBuffer Volumes;
    Volumes.LocateByProtocol<EFI_FIRMWARE_VOLUME2_PROTOCOL>();
    for (UINTN Index = 0; Index < Volumes.Count() && Resolved == nullptr; ++Index) {
      if (Volumes[Index] != Own) Resolved = FileInVolume(Volumes[Index], FvNode);
    }
  }
  if (Resolved) {
    FreePool(Path);
    *FilePath = Resolved;
  }
}

EFI_HANDLE FindRemovableBootHandle(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = PathSize(DevicePath);
  if (Size == 0) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = nullptr;
  if (LocateOnPath<EFI_BLOCK_IO_PROTOCOL>(DevicePath, &Remaining, &Handle)) {
    gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
    // Reading block 0 makes the driver notice a changed or newly inserted medium.
    EFI_BLOCK_IO_PROTOCOL *BlockIo = GetProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle);
    if (BlockIo && BlockIo->Media && BlockIo->Media->BlockSize != 0) {
      PoolPtr<UINT8> Block(static_cast<UINT8 *>(AllocatePool(BlockIo->Media->BlockSize)));
      if (Block) BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block.get());
    }
  } else if (!LocateOnPath<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(DevicePath, &Remaining)) {
    Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
    if (!EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, &Remaining, &Handle))) {
      gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
    }
  }

  UINTN Nodes = Size - kEndNodeSize;
  HandleBuffer Volumes;
  Volumes.LocateByProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>();
  for (EFI_HANDLE Volume : Volumes) {
    const EFI_DEVICE_PATH_PROTOCOL *VolumePath = HandlePath(Volume);
    UINTN VolumeSize = PathSize(VolumePath);
    if (VolumeSize == 0 || VolumeSize - kEndNodeSize < Nodes || CompareMem(VolumePath, DevicePath, Nodes) != 0)
      continue;
    if (FindNode(VolumePath, MESSAGING_DEVICE_PATH, MSG_USB_DP) < 0 && HasVolumeExclusionMarker(Volume)) continue;
    KZ_BOOT_IMAGE_HEADERS Headers;
    if (!EFI_ERROR(CheckBootx64Image(Volume, &Headers)) && IsRemovableBootImage(&Headers)) return Volume;
  }
  return nullptr;
}

VOID *LoadBootFileBuffer(EFI_DEVICE_PATH_PROTOCOL **FilePath, UINTN *FileSize) {
  *FileSize = 0;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(*FilePath);
  *FilePath = nullptr;
  if (PathSize(Path.get()) == 0) return nullptr;
  ConnectDevicePath(Path.get());

  PoolPtr<VOID> Buffer;
  if (IsNode(Path.get(), MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    ExpandHardDrivePath(Path.inOut());
    if (!Path) return nullptr;
  } else {
    INTN UsbNode = FindNode(Path.get(), MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP);
    INTN Wwid = FindNode(Path.get(), MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
    if (UsbNode < 0 || (Wwid >= 0 && Wwid < UsbNode)) UsbNode = Wwid;
    if (UsbNode >= 0) {
      Buffer.reset(LoadFromUsbCandidates(Path.inOut(), static_cast<UINTN>(UsbNode), FileSize));
      if (!Buffer && UsbNode == 0) {
        // Nothing enumerated yet: let the host controllers find the device, then look again.
        ConnectUsbShortForm(Path.get());
        Buffer.reset(LoadFromUsbCandidates(Path.inOut(), 0, FileSize));
      }
      if (!Buffer) return nullptr;
    }
  }

  UINTN Size = PathSize(Path.get());
  if (!Buffer && Size != 0 && IsMemoryMappedFvFilePath(Path.get(), Size)) {
    ResolveFirmwareVolumeFile(Path.inOut());
    if (!Path) return nullptr;
  }
  if (!Buffer) {
    UINT32 Auth = 0;
    Buffer.reset(ReadFileByPath(Path.get(), FileSize, &Auth));
    if (!Buffer) {
      if (EFI_HANDLE Volume = FindRemovableBootHandle(Path.get())) {
        if (EFI_DEVICE_PATH_PROTOCOL *Default = FilePathOnHandle(Volume, KZ_REMOVABLE_BOOT_FILE)) {
          Path.reset(Default);
          Buffer.reset(ReadFileByPath(Path.get(), FileSize, &Auth));
        }
      }
    }
  }
  if (!Buffer) {
    *FileSize = 0;
    return nullptr;
  }
  *FilePath = Path.release();
  return Buffer.release();
}
