// The "HDDP" image: parsing, matching and rebuilding. Pure functions over outside bytes.
#include "BootDevice.h"
#include "BootDeviceUtil.h"

using namespace kzbol;

// Accepts data only when a complete path fits within Size and its last node has exactly the end
// node's length. Null data is refused.
BOOLEAN IsWellFormedHddp(const VOID *Data, UINTN Size) {
  if (Data == nullptr) return FALSE;
  UINTN PathBytes = DevicePathSizeWithin(Data, Size);
  return PathBytes != 0 && NodeLength(Bytes(Data) + PathBytes - kEndNodeSize) == kEndNodeSize;
}

// Steps through the instances of an image. The caller starts *Offset at 0 and passes it back
// unchanged. *Instance points into Data and leaves out the end node. Nodes of 30 bytes, an
// instance end, nodes of 20 and the final end make 58 bytes: the calls give 30 with offset 34, 20
// with offset 58, then FALSE.
BOOLEAN NextHddpInstance(const UINT8 *Data, UINTN Size, UINTN *Offset, const UINT8 **Instance, UINTN *InstanceSize) {
  UINTN Start = *Offset;
  UINTN At = Start;
  while (At < Size && Size - At >= kEndNodeSize) {
    UINTN Length = NodeLength(Data + At);
    // A length below the header size could keep the walk from advancing, and one beyond the
    // remainder would lead it out of the data.
    if (Length < kEndNodeSize || Length > Size - At) break;
    if (IsEndAny(Data + At)) {
      *Instance = Data + Start;
      *InstanceSize = At - Start;
      // After the end of the entire path there is nothing more to give.
      *Offset = IsEndEntire(Data + At) ? Size : At + Length;
      return TRUE;
    }
    At += Length;
  }
  *Offset = Size;
  return FALSE;
}

// The first hard-drive node in Nodes decides; later ones are not looked at. HardDrive must be a
// full-length hard-drive node, which the caller ensures.
BOOLEAN HardDriveNodeMatches(const UINT8 *Nodes, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *HardDrive) {
  // Size - At cannot wrap, because each step is first checked against the bytes left.
  for (UINTN At = 0; Size - At >= kEndNodeSize;) {
    UINTN Length = NodeLength(Nodes + At);
    if (Length < kEndNodeSize || Length > Size - At) return FALSE;
    if (IsNode(Nodes + At, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
      if (Length < sizeof(HARDDRIVE_DEVICE_PATH)) return FALSE;
      const auto *A = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Nodes + At);
      const auto *B = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(HardDrive);
      if (A->MBRType != B->MBRType || A->SignatureType != B->SignatureType) return FALSE;
      // An MBR signature names the disk, which all its partitions share; a GUID names the
      // partition itself.
      if (A->SignatureType == SIGNATURE_TYPE_MBR)
        return CompareMem(A->Signature, B->Signature, 4) == 0 &&
               ReadUnaligned32(&A->PartitionNumber) == ReadUnaligned32(&B->PartitionNumber);
      if (A->SignatureType == SIGNATURE_TYPE_GUID) return CompareMem(A->Signature, B->Signature, 16) == 0;
      return FALSE;
    }
    At += Length;
  }
  return FALSE;
}

// Builds a new image with First leading and the old instances after it in their order, up to
// KZ_HDDP_MAX_INSTANCES including First. A malformed old image is ignored. The caller frees the
// result, which is null when out of pool.
UINT8 *BuildHddp(const UINT8 *First, UINTN FirstSize, const UINT8 *Old, UINTN OldSize, UINTN *NewSize) {
  *NewSize = 0;
  if (Old != nullptr && !IsWellFormedHddp(Old, OldSize)) Old = nullptr;
  // Every kept instance costs its own bytes plus one end node, which the old image had too.
  UINTN Capacity = FirstSize + kEndNodeSize + (Old ? OldSize : 0);
  UINT8 *Out = static_cast<UINT8 *>(AllocatePool(Capacity));
  if (Out == nullptr) return nullptr;
  CopyMem(Out, First, FirstSize);
  UINTN Used = FirstSize;
  UINTN Instances = 1;
  const UINT8 *Instance = nullptr;
  UINTN InstanceSize = 0;
  for (UINTN Offset = 0;
       Old && Instances < KZ_HDDP_MAX_INSTANCES && NextHddpInstance(Old, OldSize, &Offset, &Instance, &InstanceSize);) {
    // The old copy of First is skipped without using up a place under the limit.
    if (InstanceSize == FirstSize && CompareMem(Instance, First, FirstSize) == 0) continue;
    const UINT8 EndInstance[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                                       END_DEVICE_PATH_LENGTH, 0};
    // The separator goes before each kept instance, so the last one is followed directly by the
    // final end node.
    CopyMem(Out + Used, EndInstance, sizeof(EndInstance));
    CopyMem(Out + Used + sizeof(EndInstance), Instance, InstanceSize);
    Used += sizeof(EndInstance) + InstanceSize;
    ++Instances;
  }
  const UINT8 EndEntire[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                                   END_DEVICE_PATH_LENGTH, 0};
  CopyMem(Out + Used, EndEntire, sizeof(EndEntire));
  *NewSize = Used + sizeof(EndEntire);
  return Out;
}
