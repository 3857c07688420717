// Resolving a load option's file path and reading the boot file.
#include "BootFile.h"
#include "BootDevice.h"
#include "BootDeviceUtil.h"

using namespace kzbol;

namespace {

// The node length is a 16-bit little-endian field, hence the 4 followed by 0.
const UINT8 kEndEntire[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                                  END_DEVICE_PATH_LENGTH, 0};

// LocateDevicePath advances *Remaining past the nodes that the found handle's own path covers. It
// then points into Path and is not a copy, so it must not be freed and is valid only as long as
// Path is.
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
  // The length is checked before the copy so that a node too short to hold a GUID is never read
  // past its end.
  if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) ||
      NodeLength(Node) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return FALSE;
  }
  CopyMem(Name, Bytes(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(EFI_GUID));
  return TRUE;
}

// Several attempts that all failed: the first real failure, else EFI_NOT_FOUND (nothing was there).
VOID KeepFailure(EFI_STATUS *Kept, EFI_STATUS Status) {
  // EFI_NOT_FOUND doubles as the empty state, so callers start with it. EFI_NOT_FOUND,
  // EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES in that order leave EFI_DEVICE_ERROR; a success changes
  // nothing.
  if (*Kept == EFI_NOT_FOUND && EFI_ERROR(Status)) *Kept = Status;
}

EFI_STATUS ReadFromVolume(const EFI_DEVICE_PATH_PROTOCOL *Path, VOID **Out, UINTN *Size, UINT32 *Auth) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = LocateOnPath<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Path, &Remaining);
  EFI_GUID Name;
  if (Fv == nullptr || !FvFileName(Remaining, &Name)) return EFI_NOT_FOUND;
  EFI_STATUS Failed = EFI_NOT_FOUND;
  PoolPtr<VOID> Buffer;
  // The PE32 section is the executable itself, so it is tried first. With a null buffer pointer
  // the volume allocates the memory, and the caller ends up owning it.
  EFI_STATUS Status = Fv->ReadSection(Fv, &Name, EFI_SECTION_PE32, 0, Buffer.out(), Size, Auth);
  if (!EFI_ERROR(Status) && Buffer) {
    *Out = Buffer.release();
    return EFI_SUCCESS;
  }
  KeepFailure(&Failed, Status);
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  // A file without a usable PE32 section is read whole instead, whatever its contents are.
  Status = Fv->ReadFile(Fv, &Name, Buffer.out(), Size, &Type, &Attributes, Auth);
  if (!EFI_ERROR(Status) && Buffer) {
    *Out = Buffer.release();
    return EFI_SUCCESS;
  }
  // Success without a buffer gives nothing to load, so it is counted as a device error rather than
  // passed on.
  KeepFailure(&Failed, EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR);
  return Failed;
}

// A file path node's name as an aligned, terminated pool string (caller owns).
CHAR16 *FileNodeName(const UINT8 *Node) {
  // A node of 20 bytes gives (20 - 4) / 2 = 8 characters, and 9 are allocated. The added
  // terminator covers names stored without one.
  UINTN Chars = (NodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  CHAR16 *Name = static_cast<CHAR16 *>(AllocatePool((Chars + 1) * sizeof(CHAR16)));
  if (Name == nullptr) return nullptr;
  CopyMem(Name, Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), Chars * sizeof(CHAR16));
  Name[Chars] = 0;
  return Name;
}

// Opens the volume at the front of the path, then one directory or file per remaining node, asks
// for the size and reads the whole file. EFI_NOT_FOUND is kept for paths that name no file here,
// since LoadBootFileBuffer falls back to the default boot file only on that status.
EFI_STATUS ReadFromFileSystem(const EFI_DEVICE_PATH_PROTOCOL *Path, VOID **Out, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = LocateOnPath<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Path, &Remaining);
  if (Fs == nullptr) return EFI_NOT_FOUND;
  FileOwner Current;
  EFI_STATUS Status = Fs->OpenVolume(Fs, Current.out());
  if (EFI_ERROR(Status)) return Status;
  if (!Current) return EFI_DEVICE_ERROR;
  // With no node left after the volume, Current stays the root directory, and the directory check
  // below turns that into EFI_NOT_FOUND.
  for (const UINT8 *Node = Bytes(Remaining); !IsEndAny(Node); Node += NodeLength(Node)) {
    // Nothing but file names can follow the volume: no file of this volume is named.
    if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) return EFI_NOT_FOUND;
    PoolPtr<CHAR16> Name(FileNodeName(Node));
    if (!Name) return EFI_OUT_OF_RESOURCES;
    FileOwner Next;
    Status = Current->Open(Current.get(), Next.out(), Name.get(), EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) return Status;
    if (!Next) return EFI_DEVICE_ERROR;
    Current.reset(Next.release());  // each node opens relative to the one before
  }
  EFI_FILE_PROTOCOL *File = Current.get();
  UINTN InfoSize = 0;
  // The first call passes no buffer and only asks for the size, so EFI_BUFFER_TOO_SMALL is the one
  // expected answer. The information ends with the file name, so its size differs from file to
  // file.
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  if (InfoSize < sizeof(EFI_FILE_INFO)) return EFI_DEVICE_ERROR;
  PoolPtr<UINT8> Info(static_cast<UINT8 *>(AllocatePool(InfoSize)));
  if (!Info) return EFI_OUT_OF_RESOURCES;
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.get());
  if (EFI_ERROR(Status)) return Status;
  // The second call may have changed InfoSize, so it is checked again before the fixed fields are
  // read out of the buffer.
  if (InfoSize < sizeof(EFI_FILE_INFO)) return EFI_DEVICE_ERROR;
  // A directory is no boot file.
  if (ReadUnaligned64(Info.get() + offsetof(EFI_FILE_INFO, Attribute)) & EFI_FILE_DIRECTORY) return EFI_NOT_FOUND;
  UINT64 FileSize = ReadUnaligned64(Info.get() + offsetof(EFI_FILE_INFO, FileSize));
  // An empty file is there but holds nothing to load.
  if (FileSize == 0) return EFI_LOAD_ERROR;
  // The size on disk is 64 bits wide. This bound keeps it from being cut when it is handed on as a
  // UINTN.
  if (FileSize > static_cast<UINTN>(-1) / 2) return EFI_OUT_OF_RESOURCES;
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocatePool(FileSize)));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  UINTN Got = FileSize;
  Status = File->Read(File, &Got, Data.get());
  if (EFI_ERROR(Status)) return Status;
  // A short read is a failure: a truncated image must not reach the loader as if it were complete.
  if (Got != FileSize) return EFI_DEVICE_ERROR;
  *Size = Got;
  *Out = Data.release();
  return EFI_SUCCESS;
}

// Covers devices that deliver a file themselves instead of through a file system, such as network
// boot. The nodes after the device are handed over for the driver to interpret.
EFI_STATUS ReadFromLoadFile(const EFI_DEVICE_PATH_PROTOCOL *Path, VOID **Out, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_LOAD_FILE_PROTOCOL *LoadFile = LocateOnPath<EFI_LOAD_FILE_PROTOCOL>(Path, &Remaining);
  if (LoadFile == nullptr) return EFI_NOT_FOUND;
  UINTN Needed = 0;
  // Called without a buffer to learn the size; TRUE marks this as a boot selection, and the second
  // call must pass the same value.
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, Remaining, TRUE, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  if (Needed == 0) return EFI_NOT_FOUND;
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocatePool(Needed)));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  UINTN Got = Needed;
  Status = LoadFile->LoadFile(LoadFile, Remaining, TRUE, &Got, Data.get());
  if (EFI_ERROR(Status)) return Status;
  // Fewer bytes than announced are accepted and reported as the size; more could not have fitted
  // the buffer.
  if (Got > Needed) return EFI_DEVICE_ERROR;
  *Size = Got;
  *Out = Data.release();
  return EFI_SUCCESS;
}

// Exactly a memory-mapped node, a firmware-volume file node and the end.
BOOLEAN IsMemoryMappedFvFilePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const UINT8 *P = Bytes(Path);
  if (!IsNode(P, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) return FALSE;
  UINTN First = NodeLength(P);
  // The first test makes sure a further node exists before it is read. A 24-byte memory-mapped
  // node with only the end has Size 28, and 24 + 4 >= 28 stops here. With a 20-byte file node Size
  // is 48, and 24 + 20 + 4 matches below.
  if (First + kEndNodeSize >= Size || !IsNode(P + First, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) return FALSE;
  return First + NodeLength(P + First) + kEndNodeSize == Size;
}

// Whether the volume at the front of Path has the file its firmware-volume node names.
EFI_STATUS VolumeHasFile(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *VolumeFound) {
  // VolumeFound is reported apart from the status because both a missing volume and a missing file
  // give EFI_NOT_FOUND, and ResolveFirmwareVolumeFile searches elsewhere only in the first case.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = LocateOnPath<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Path, &Remaining);
  *VolumeFound = Fv != nullptr;
  EFI_GUID Name;
  if (Fv == nullptr || !FvFileName(Remaining, &Name)) return EFI_NOT_FOUND;
  UINTN Size = 0;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  UINT32 Auth = 0;
  // A null buffer makes ReadFile report on the file without copying its contents, which is enough
  // to prove it exists.
  return Fv->ReadFile(Fv, &Name, nullptr, &Size, &Type, &Attributes, &Auth);
}

// Volume's own path followed by the firmware-volume file node, when that volume has the file.
EFI_STATUS FileInVolume(EFI_HANDLE Volume, const UINT8 *FvNode, EFI_DEVICE_PATH_PROTOCOL **Found) {
  const EFI_DEVICE_PATH_PROTOCOL *VolumePath = HandlePath(Volume);
  UINTN VolumeSize = PathSize(VolumePath);
  if (VolumeSize == 0) return EFI_NOT_FOUND;
  UINTN NodeSize = NodeLength(FvNode);
  PoolPtr<UINT8> Tail(static_cast<UINT8 *>(AllocatePool(NodeSize + kEndNodeSize)));
  if (!Tail) return EFI_OUT_OF_RESOURCES;
  CopyMem(Tail.get(), FvNode, NodeSize);
  CopyMem(Tail.get() + NodeSize, kEndEntire, kEndNodeSize);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Candidate(
      JoinNodes(VolumePath, VolumeSize - kEndNodeSize, Tail.get(), NodeSize + kEndNodeSize));
  if (!Candidate) return EFI_OUT_OF_RESOURCES;
  BOOLEAN VolumeFound = FALSE;
  // The joined path is looked up from scratch, so what is returned has already been proved to lead
  // to the file. On failure the candidate is freed and *Found stays untouched.
  EFI_STATUS Status = VolumeHasFile(Candidate.get(), &VolumeFound);
  if (EFI_ERROR(Status)) return Status;
  *Found = Candidate.release();
  return EFI_SUCCESS;
}

// Handle's path followed by a file path node holding Name; the caller owns the result.
EFI_DEVICE_PATH_PROTOCOL *FilePathOnHandle(EFI_HANDLE Handle, const CHAR16 *Name) {
  const EFI_DEVICE_PATH_PROTOCOL *Base = HandlePath(Handle);
  UINTN BaseSize = PathSize(Base);
  // A handle without a path gives the same null as a failed allocation; LoadBootFileBuffer reports
  // both as EFI_OUT_OF_RESOURCES.
  if (BaseSize == 0) return nullptr;
  // The terminator is part of the node. A 3-character name takes (3 + 1) * 2 = 8 bytes, the node
  // 12, and the tail with its end node 16.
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
  // Only the presence of the marker counts; the interface pointer is not looked at.
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &kKzVolumeExclusionMarkerGuid, &Interface));
}

// Replaces everything up to and including the USB class or WWID node by the full path of each
// matching device in turn, and keeps the first one that loads. On success *Path is the full path
// and *Buffer the file; on failure *Path is unchanged, which lets the caller try again.
EFI_STATUS LoadFromUsbCandidates(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN NodeOffset, VOID **Buffer, UINTN *FileSize) {
  const UINT8 *P = Bytes(*Path);
  UINTN Size = PathSize(*Path);
  const UINT8 *Rest = P + NodeOffset + NodeLength(P + NodeOffset);
  // Rest runs from the node after the short form to the end node. For a lone 11-byte USB class
  // node the path is 15 bytes and Rest is just the 4-byte end.
  UINTN RestSize = Size - (Rest - P);
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles(FindUsbHandles(*Path, NodeOffset, &Count));
  EFI_STATUS Failed = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL *DevicePath = HandlePath(Handles.get()[Index]);
    UINTN DeviceSize = PathSize(DevicePath);
    if (DeviceSize == 0) continue;
    EFI_DEVICE_PATH_PROTOCOL *Candidate = JoinNodes(DevicePath, DeviceSize - kEndNodeSize, Rest, RestSize);
    if (Candidate == nullptr) {
      KeepFailure(&Failed, EFI_OUT_OF_RESOURCES);
      continue;
    }
    // This goes back through the whole load, so each device also gets the removable-media
    // fallback. The call takes over Candidate and leaves it null on failure, so there is nothing
    // to free in that case.
    EFI_STATUS Status = LoadBootFileBuffer(&Candidate, Buffer, FileSize);
    if (!EFI_ERROR(Status)) {
      // Rest points into the old path, so it can be freed only once no further candidate will be
      // built.
      FreePool(*Path);
      *Path = Candidate;
      return EFI_SUCCESS;
    }
    KeepFailure(&Failed, Status);
  }
  return Failed;
}

}  // namespace

// Tries firmware volume, file system and load-file protocol in that order and stops at the first
// that delivers. If none does, the first status other than EFI_NOT_FOUND wins: a file system that
// fails with EFI_DEVICE_ERROR is reported even when the other two found nothing.
EFI_STATUS ReadFileByPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, VOID **Buffer, UINTN *FileSize,
                          UINT32 *AuthenticationStatus) {
  *Buffer = nullptr;
  *FileSize = 0;
  *AuthenticationStatus = 0;
  if (PathSize(FilePath) == 0) return EFI_INVALID_PARAMETER;
  UINTN Size = 0;
  EFI_STATUS Failed = EFI_NOT_FOUND;
  EFI_STATUS Status = ReadFromVolume(FilePath, Buffer, &Size, AuthenticationStatus);
  if (EFI_ERROR(Status)) {
    KeepFailure(&Failed, Status);
    *AuthenticationStatus = 0;
    Status = ReadFromFileSystem(FilePath, Buffer, &Size);
  }
  if (EFI_ERROR(Status)) {
    KeepFailure(&Failed, Status);
    Status = ReadFromLoadFile(FilePath, Buffer, &Size);
  }
  if (EFI_ERROR(Status)) {
    KeepFailure(&Failed, Status);
    *Buffer = nullptr;
    return Failed;
  }
  *FileSize = Size;
  return EFI_SUCCESS;
}

// A memory-mapped node names an address range, so a stored path goes stale once the volume sits
// elsewhere. On success the path is either unchanged or replaced by one that leads to the same
// file; on an error it has been freed and *FilePath is null.
EFI_STATUS ResolveFirmwareVolumeFile(EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Path = *FilePath;
  UINTN Size = PathSize(Path);
  if (Size == 0 || !IsMemoryMappedFvFilePath(Path, Size)) return EFI_SUCCESS;

  BOOLEAN VolumeFound = FALSE;
  EFI_STATUS Status = VolumeHasFile(Path, &VolumeFound);
  // A volume that is still at its address has the last word: if it lacks the file, no other volume
  // is searched.
  if (VolumeFound) {
    if (EFI_ERROR(Status)) {
      FreePool(Path);
      *FilePath = nullptr;
    }
    return Status;
  }

  // The volume is gone: look in the running image's volume, then in every other one.
  const UINT8 *FvNode = Bytes(Path) + NodeLength(Path);
  EFI_LOADED_IMAGE_PROTOCOL *Image = GetProtocol<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle);
  EFI_HANDLE Own = Image ? Image->DeviceHandle : nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Resolved = nullptr;
  EFI_STATUS Failed = EFI_NOT_FOUND;
  // KeepFailure ignores success, so Resolved and not the status tells whether the file was found.
  if (Own) KeepFailure(&Failed, FileInVolume(Own, FvNode, &Resolved));
  if (Resolved == nullptr) {
    HandleBuffer Volumes;
    KeepFailure(&Failed, Volumes.LocateByProtocol<EFI_FIRMWARE_VOLUME2_PROTOCOL>());
    for (UINTN Index = 0; Index < Volumes.Count() && Resolved == nullptr; ++Index) {
      if (Volumes[Index] != Own) KeepFailure(&Failed, FileInVolume(Volumes[Index], FvNode, &Resolved));
    }
  }
  if (Resolved) {
    // FvNode points into Path, so Path has to live until the search is over.
    FreePool(Path);
    *FilePath = Resolved;
    return EFI_SUCCESS;
  }
  // Left as it was, unless a volume could not be asked: then nobody knows where the file is.
  if (Failed != EFI_NOT_FOUND) {
    FreePool(Path);
    *FilePath = nullptr;
    return Failed;
  }
  // Success with the stale path lets LoadBootFileBuffer carry on to ReadFileByPath, which then
  // reports the missing file itself.
  return EFI_SUCCESS;
}

// Connects the device, then returns the first file-system volume on or below it whose default boot
// file has suitable headers. With a null result, *Failed tells an absent file (EFI_NOT_FOUND) from
// a search that hit an error; callers that don't care may pass null.
EFI_HANDLE FindRemovableBootHandle(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_STATUS *Failed) {
  EFI_STATUS Ignored;
  if (Failed == nullptr) Failed = &Ignored;
  *Failed = EFI_NOT_FOUND;
  UINTN Size = PathSize(DevicePath);
  if (Size == 0) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = nullptr;
  if (LocateOnPath<EFI_BLOCK_IO_PROTOCOL>(DevicePath, &Remaining, &Handle)) {
    // The recursive connect lets partition and file-system drivers bind, since the search below
    // sees only volumes that are already installed.
    gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
    // Reading block 0 makes the driver notice a changed or newly inserted medium.
    EFI_BLOCK_IO_PROTOCOL *BlockIo = GetProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle);
    if (BlockIo && BlockIo->Media && BlockIo->Media->BlockSize != 0) {
      PoolPtr<UINT8> Block(static_cast<UINT8 *>(AllocatePool(BlockIo->Media->BlockSize)));
      // The status and the data are both dropped; a failed read does not end the search.
      if (Block) BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block.get());
    }
  } else if (!LocateOnPath<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(DevicePath, &Remaining)) {
    // The lookups above use Remaining as their cursor, so it is set back to the start before the
    // nearest handle on the path is sought.
    Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
    if (!EFI_ERROR(gBS->LocateDevicePath(&ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, &Remaining, &Handle))) {
      gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
    }
  }

  // Leaving out the end node turns the comparison into a prefix test. A 30-byte device path
  // compares 26 bytes, so a volume on one of its partitions matches, as does one with the
  // identical path. A path of only an end node gives 0 and matches every volume that has a path.
  UINTN Nodes = Size - kEndNodeSize;
  HandleBuffer Volumes;
  KeepFailure(Failed, Volumes.LocateByProtocol<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>());
  for (EFI_HANDLE Volume : Volumes) {
    const EFI_DEVICE_PATH_PROTOCOL *VolumePath = HandlePath(Volume);
    UINTN VolumeSize = PathSize(VolumePath);
    if (VolumeSize == 0 || VolumeSize - kEndNodeSize < Nodes || CompareMem(VolumePath, DevicePath, Nodes) != 0)
      continue;
    // The marker excludes a volume only when its path has no USB node; volumes on USB devices are
    // considered even if they carry it.
    if (FindNode(VolumePath, MESSAGING_DEVICE_PATH, MSG_USB_DP) < 0 && HasVolumeExclusionMarker(Volume)) continue;
    KZ_BOOT_IMAGE_HEADERS Headers;
    const EFI_STATUS Status = ReadBootx64Headers(Volume, &Headers);
    if (!EFI_ERROR(Status) && IsRemovableBootImage(&Headers)) {
      *Failed = EFI_SUCCESS;
      return Volume;
    }
    // A file that is no image is as good as none; one that did not read may still be a loader.
    if (Status != EFI_LOAD_ERROR) KeepFailure(Failed, Status);
  }
  return nullptr;
}

// Takes ownership of *FilePath at once: on any error it is null and the old path is freed. On
// success the caller owns both the file and a path that may differ from the one passed in. The
// steps are connect, expand a short form, relocate a firmware-volume file, read, and fall back to
// the default file.
EFI_STATUS LoadBootFileBuffer(EFI_DEVICE_PATH_PROTOCOL **FilePath, VOID **Buffer, UINTN *FileSize) {
  *Buffer = nullptr;
  *FileSize = 0;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(*FilePath);
  *FilePath = nullptr;
  if (PathSize(Path.get()) == 0) return EFI_INVALID_PARAMETER;
  // The result is not needed: a device that stays unconnected shows up as a failure in the steps
  // below.
  ConnectDevicePath(Path.get());

  PoolPtr<VOID> Data;
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  if (IsNode(Path.get(), MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    Status = ExpandHardDrivePath(Path.inOut());
    if (EFI_ERROR(Status)) return Status;
  } else {
    INTN UsbNode = FindNode(Path.get(), MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP);
    INTN Wwid = FindNode(Path.get(), MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
    // Picks whichever short-form node comes first, with -1 meaning absent. Offsets 20 and 8 give
    // 8, -1 and 0 give 0, and 20 and -1 stay at 20.
    if (UsbNode < 0 || (Wwid >= 0 && Wwid < UsbNode)) UsbNode = Wwid;
    if (UsbNode >= 0) {
      Status = LoadFromUsbCandidates(Path.inOut(), static_cast<UINTN>(UsbNode), Data.outVoid(), &Size);
      // ConnectUsbShortForm takes a path that starts with the short-form node, so the second try
      // is made only for offset 0. Path is still intact because a failed first try leaves it
      // alone.
      if (EFI_ERROR(Status) && UsbNode == 0) {
        // Nothing enumerated yet: let the host controllers find the device, then look again.
        ConnectUsbShortForm(Path.get());
        Status = LoadFromUsbCandidates(Path.inOut(), 0, Data.outVoid(), &Size);
      }
      if (EFI_ERROR(Status)) return Status;
    }
  }

  // Measured again because the expansion above may have replaced the path. Data is already filled
  // if a USB candidate loaded, and then both remaining steps are skipped.
  UINTN PathBytes = PathSize(Path.get());
  if (!Data && PathBytes != 0 && IsMemoryMappedFvFilePath(Path.get(), PathBytes)) {
    Status = ResolveFirmwareVolumeFile(Path.inOut());
    if (EFI_ERROR(Status)) return Status;
  }
  if (!Data) {
    UINT32 Auth = 0;
    Status = ReadFileByPath(Path.get(), Data.outVoid(), &Size, &Auth);
    // Only a path that names nothing falls back to the removable-media default file.
    if (Status == EFI_NOT_FOUND) {
      EFI_STATUS Failed = EFI_NOT_FOUND;
      if (EFI_HANDLE Volume = FindRemovableBootHandle(Path.get(), &Failed)) {
        EFI_DEVICE_PATH_PROTOCOL *Default = FilePathOnHandle(Volume, KZ_REMOVABLE_BOOT_FILE);
        if (Default == nullptr) return EFI_OUT_OF_RESOURCES;
        // The default file's path replaces the original, so the caller gets the path the data
        // really came from and BootLoadOption hands that one to LoadImage.
        Path.reset(Default);
        Status = ReadFileByPath(Path.get(), Data.outVoid(), &Size, &Auth);
      } else {
        // Keeps a volume that could not be read from being reported as a missing file.
        Status = Failed;
      }
    }
    if (EFI_ERROR(Status)) return Status;
  }
  *FilePath = Path.release();
  *Buffer = Data.release();
  *FileSize = Size;
  // Ownership passes to the caller only after every step has worked; each earlier return frees the
  // path and data through their PoolPtr.
  return EFI_SUCCESS;
}
