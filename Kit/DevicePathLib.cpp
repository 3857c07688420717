/*
 * Measures, copies, joins, splits, compares and builds UEFI device paths, which are packed runs of
 * nodes that each start with type, subtype and a 16-bit length. WalkSize is the one bounds-checked
 * walk: validation and sizing both rest on it, and the copying, splitting and comparing code asks
 * for a size first and gives up on 0. After that check the loops step from node to node without
 * bounds of their own. Joining drops the first path's end node and lets the second part bring its
 * own, so a result has one final end node.
 */
#include "DevicePathLib.h"

#include "Memory.h"
#include "String.h"

namespace {

// The length is stored as two little-endian bytes, hence the trailing 0.
const UINT8 kEndNode[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                                END_DEVICE_PATH_LENGTH, 0};

const UINT8 *Bytes(const VOID *P) { return static_cast<const UINT8 *>(P); }

// Size of the path through its end-entire node, or 0 when a node breaks the rules first.
UINTN WalkSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  if (Path == nullptr) return 0;
  // A caller's bound can tighten the limit but not raise it above the Kit's cap.
  if (MaxSize == 0 || MaxSize > KZ_MAX_DEVICE_PATH_SIZE) MaxSize = KZ_MAX_DEVICE_PATH_SIZE;
  const UINT8 *P = Bytes(Path);
  UINTN Offset = 0;
  // Offset stays at or below MaxSize because of the length check below, so the subtraction cannot
  // wrap. Fewer than 4 bytes left means no room for another header, and the path counts as
  // unterminated.
  while (MaxSize - Offset >= END_DEVICE_PATH_LENGTH) {
    UINTN Len = ReadUnaligned16(P + Offset + 2);
    // The lower bound also guarantees progress: a node of length 0 would keep the loop in place
    // forever.
    if (Len < END_DEVICE_PATH_LENGTH || Len > MaxSize - Offset) return 0;
    if (P[Offset] == END_DEVICE_PATH_TYPE && P[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      // For a 6-byte node and its end node, Offset is 6 here and the result is 10. An end node
      // that claims a length other than 4 makes the path invalid.
      return Len == END_DEVICE_PATH_LENGTH ? Offset + Len : 0;
    }
    Offset += Len;
  }
  return 0;
}

EFI_DEVICE_PATH_PROTOCOL *NewEndNode() {
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(sizeof(kEndNode), kEndNode));
}

// Bytes of First without its end node, then Tail's TailSize bytes.
EFI_DEVICE_PATH_PROTOCOL *Join(const EFI_DEVICE_PATH_PROTOCOL *First, const VOID *Tail, UINTN TailSize) {
  // A null First counts as a lone end node, so Head becomes 0 and the result is Tail by itself.
  // With 10 bytes in First and 10 in Tail, Head is 6 and the new path has 16.
  UINTN FirstSize = First == nullptr ? END_DEVICE_PATH_LENGTH : GetDevicePathSize(First);
  if (FirstSize == 0) return nullptr;
  UINTN Head = FirstSize - END_DEVICE_PATH_LENGTH;
  UINT8 *New = static_cast<UINT8 *>(AllocatePool(Head + TailSize));
  if (New == nullptr) return nullptr;
  if (Head != 0) CopyMem(New, First, Head);
  CopyMem(New + Head, Tail, TailSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(New);
}

}  // namespace

UINT8 DevicePathType(const VOID *Node) { return Bytes(Node)[0]; }
UINT8 DevicePathSubType(const VOID *Node) { return Bytes(Node)[1]; }
// Nodes are packed, so the length may sit at an odd address and is read bytewise-safe.
UINTN DevicePathNodeLength(const VOID *Node) { return ReadUnaligned16(Bytes(Node) + 2); }
// Keeps the low 16 bits of Length; callers must stay within 0xFFFF.
VOID SetDevicePathNodeLength(VOID *Node, UINTN Length) {
  WriteUnaligned16(static_cast<UINT8 *>(Node) + 2, static_cast<UINT16>(Length));
}
// Does no checking, so a length of 0 returns the same node. Use it on a path that has passed
// WalkSize.
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes(Node) + DevicePathNodeLength(Node)));
}
BOOLEAN IsDevicePathEndType(const VOID *Node) { return DevicePathType(Node) == END_DEVICE_PATH_TYPE; }
BOOLEAN IsDevicePathEnd(const VOID *Node) {
  return IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
BOOLEAN IsDevicePathEndInstance(const VOID *Node) {
  return IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}
VOID SetDevicePathEndNode(VOID *Node) { CopyMem(Node, kEndNode, sizeof(kEndNode)); }

BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize) {
  return WalkSize(DevicePath, MaxSize) != 0;
}

UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) { return WalkSize(DevicePath, 0); }

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = GetDevicePathSize(DevicePath);
  if (Size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, DevicePath));
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (Second == nullptr) return First == nullptr ? NewEndNode() : DuplicateDevicePath(First);
  UINTN SecondSize = GetDevicePathSize(Second);
  if (SecondSize == 0) return nullptr;
  // First is validated inside Join, which returns null if it is broken.
  return Join(First, Second, SecondSize);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) return DevicePath == nullptr ? NewEndNode() : DuplicateDevicePath(DevicePath);
  UINTN NodeLen = DevicePathNodeLength(Node);
  if (NodeLen < END_DEVICE_PATH_LENGTH) return nullptr;
  // Join needs a tail that ends the path, so the bare node is first copied together with an end
  // node. That copy is freed whether or not Join succeeds.
  UINT8 *Tail = static_cast<UINT8 *>(AllocatePool(NodeLen + END_DEVICE_PATH_LENGTH));
  if (Tail == nullptr) return nullptr;
  CopyMem(Tail, Node, NodeLen);
  SetDevicePathEndNode(Tail + NodeLen);
  EFI_DEVICE_PATH_PROTOCOL *New = Join(DevicePath, Tail, NodeLen + END_DEVICE_PATH_LENGTH);
  FreePool(Tail);
  return New;
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (DevicePath == nullptr) return DuplicateDevicePath(Instance);
  UINTN Size = GetDevicePathSize(DevicePath);
  UINTN InstanceSize = GetDevicePathSize(Instance);
  if (Size == 0 || InstanceSize == 0) return nullptr;
  UINT8 *New = static_cast<UINT8 *>(AllocatePool(Size + InstanceSize));
  if (New == nullptr) return nullptr;
  CopyMem(New, DevicePath, Size);
  // Turns the first path's final node into an instance separator by changing its subtype byte;
  // with Size 10 that is index 7. The end node copied in with Instance then closes the whole path.
  New[Size - END_DEVICE_PATH_LENGTH + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  CopyMem(New + Size, Instance, InstanceSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(New);
}

EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size) {
  if (Size != nullptr) *Size = 0;
  if (DevicePath == nullptr || *DevicePath == nullptr) return nullptr;
  // An invalid path also clears the caller's pointer, which ends a loop over the instances.
  if (GetDevicePathSize(*DevicePath) == 0) {
    *DevicePath = nullptr;
    return nullptr;
  }
  const UINT8 *Start = Bytes(*DevicePath);
  const UINT8 *P = Start;
  // Other subtypes of the end type are nodes like any other: only these two end an instance.
  while (!IsDevicePathEnd(P) && !IsDevicePathEndInstance(P)) P += DevicePathNodeLength(P);
  UINTN InstanceSize = static_cast<UINTN>(P - Start) + END_DEVICE_PATH_LENGTH;
  UINT8 *Copy = static_cast<UINT8 *>(AllocatePool(InstanceSize));
  // The caller's pointer is left unchanged here, so a null result with *DevicePath still set means
  // out of memory.
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, Start, InstanceSize - END_DEVICE_PATH_LENGTH);
  // The copy gets a fresh end-entire node in place of whichever terminator stopped the loop, so it
  // is a complete path.
  SetDevicePathEndNode(Copy + InstanceSize - END_DEVICE_PATH_LENGTH);
  *DevicePath = IsDevicePathEnd(P) ? nullptr : NextDevicePathNode(P);
  if (Size != nullptr) *Size = InstanceSize;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

BOOLEAN IsDevicePathMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // A non-zero size proves there is an end-entire node, which is what stops the loop below.
  if (GetDevicePathSize(DevicePath) == 0) return FALSE;
  const UINT8 *P = Bytes(DevicePath);
  while (!IsDevicePathEnd(P)) {
    if (IsDevicePathEndInstance(P)) return TRUE;
    P += DevicePathNodeLength(P);
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength) {
  if (NodeLength < END_DEVICE_PATH_LENGTH) return nullptr;
  UINT8 *Node = static_cast<UINT8 *>(AllocateZeroPool(NodeLength));
  if (Node == nullptr) return nullptr;
  Node[0] = NodeType;
  Node[1] = NodeSubType;
  SetDevicePathNodeLength(Node, NodeLength);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
}

INTN CompareDevicePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  UINTN SizeA = GetDevicePathSize(A), SizeB = GetDevicePathSize(B);
  // Size decides before content, so a shorter path sorts first whatever its bytes are. Two invalid
  // paths both have size 0 and compare equal.
  if (SizeA != SizeB) return SizeA < SizeB ? -1 : 1;
  return SizeA == 0 ? 0 : CompareMem(A, B, SizeA);
}

BOOLEAN IsDevicePathEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  return CompareDevicePath(A, B) == 0;
}

BOOLEAN DevicePathStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix) {
  UINTN PathSize = GetDevicePathSize(Path), PrefixSize = GetDevicePathSize(Prefix);
  if (PathSize == 0 || PrefixSize == 0 || PrefixSize > PathSize) return FALSE;
  // Node lengths are among the compared bytes, so equal bytes also mean equal node boundaries.
  return CompareMem(Path, Prefix, PrefixSize - END_DEVICE_PATH_LENGTH) == 0;
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  if (FileName == nullptr) return nullptr;
  UINTN NodeLen = END_DEVICE_PATH_LENGTH + StrSize(FileName);
  // The node length field has 16 bits; without this check the cast below would cut a long name's
  // length short.
  if (NodeLen > 0xFFFF) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (Device != nullptr) {
    VOID *Interface = nullptr;
    // A handle without a device path leaves DevicePath null and yields the file node alone. The
    // interface found here still belongs to the handle and is not freed.
    if (!EFI_ERROR(gBS->HandleProtocol(Device, &ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value, &Interface))) {
      DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<UINT16>(NodeLen));
  if (Node == nullptr) return nullptr;
  CopyMem(reinterpret_cast<UINT8 *>(Node) + END_DEVICE_PATH_LENGTH, FileName, StrSize(FileName));
  EFI_DEVICE_PATH_PROTOCOL *New = AppendDevicePathNode(DevicePath, Node);
  FreePool(Node);
  return New;
}

// Node needs room for the whole structure, and the caller adds whatever comes next, such as the
// end node in CreateFvFileDevicePath.
VOID FvFileDevicePathNode(VOID *Node, const EFI_GUID *FileGuid) {
  UINT8 *P = static_cast<UINT8 *>(Node);
  P[0] = MEDIA_DEVICE_PATH;
  P[1] = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(P, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  CopyMem(P + END_DEVICE_PATH_LENGTH, FileGuid, sizeof(EFI_GUID));
}

EFI_DEVICE_PATH_PROTOCOL *CreateFvFileDevicePath(const EFI_GUID *FileGuid) {
  UINT8 *P = static_cast<UINT8 *>(AllocatePool(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + END_DEVICE_PATH_LENGTH));
  if (P == nullptr) return nullptr;
  FvFileDevicePathNode(P, FileGuid);
  SetDevicePathEndNode(P + sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(P);
}
