// libFuzzer target: the MBR and volume boot sectors of the BitLocker check. DiskHasBitLockerVolume
// over a disk image from the input (checked against the sector rules written out here), and
// BootTargetHasBitLocker matching an option's path against the paths of such disks.
//
// Input: a flags byte (bit 0: 4 KiB blocks, 1: no medium, 2: removable), a length (u16)
// and the image bytes (padded to whole blocks), then for the option check a length byte and the
// option's path, and per disk (count byte) a flags byte, its nodes and its image length (u16).
#include "Tests/Support/FakeFirmware.h"

#include "BootOptionLib/BootOptionLib.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

bool IsBitLockerSector(const uint8_t *S) {
  if (memcmp(S + 3, "-FVE-FS-", 8) != 0) return false;
  for (int I = 0x0E; I <= 0x14; ++I)
    if (S[I] != 0) return false;
  return S[0x16] == 0 && S[0x17] == 0 && S[0x20] == 0 && S[0x21] == 0 && S[0x22] == 0 && S[0x23] == 0;
}

// A partition's first sector or, when no entry starts at 0, the MBR itself is a BitLocker
// volume's boot sector. Sectors the disk cannot give do not count.
bool ExpectBitLocker(const BlockDevice &D) {
  if (!D.MediaPresent || D.BlockSize != 512 || D.Image.size() < 512) return false;
  const uint8_t *Mbr = D.Image.data();
  bool AnyAtZero = false;
  for (int I = 0; I < 4; ++I) {
    const uint8_t *E = Mbr + 0x1C6 + 16 * I;
    const uint32_t Start = E[0] | (E[1] << 8) | (E[2] << 16) | (static_cast<uint32_t>(E[3]) << 24);
    AnyAtZero = AnyAtZero || Start == 0;
    if (static_cast<uint64_t>(Start) + 1 <= D.Image.size() / 512 && IsBitLockerSector(Mbr + 512ull * Start))
      return true;
  }
  return !AnyAtZero && IsBitLockerSector(Mbr);
}

BlockDevice Disk(uint8_t Flags, Bytes Image) {
  BlockDevice D;
  D.BlockSize = (Flags & 1) ? 4096 : 512;
  D.Image = std::move(Image);
  D.Image.resize((D.Image.size() + D.BlockSize - 1) / D.BlockSize * D.BlockSize);
  D.MediaPresent = (Flags & 2) == 0;
  D.Removable = (Flags & 4) != 0;
  return D;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  const uint8_t Flags = In.U8();
  const BlockDevice First = Disk(Flags, In.Piece(true));
  AddBlockDevice(nullptr, First);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  gBS->LocateProtocol(&ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value, nullptr, reinterpret_cast<VOID **>(&BlockIo));
  Check(DiskHasBitLockerVolume(BlockIo) == ExpectBitLocker(First));
  Reset();

  // An option's path against disks with paths of their own.
  Exact Path(In.Piece());
  bool AnyBitLocker = false;
  for (int N = In.U8() % 4; N-- > 0;) {
    const uint8_t F = In.U8();
    Bytes Nodes = In.Piece();
    Nodes.insert(Nodes.end(), {0x7F, 0xFF, 0x04, 0x00});
    const BlockDevice D = Disk(F, In.Piece(true));
    EFI_HANDLE H = AddPath(nullptr, Nodes);
    AddBlockDevice(H, D);
    AnyBitLocker = AnyBitLocker || (!D.Removable && ExpectBitLocker(D));
  }
  if (Path.Size != 0 && IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.P), Path.Size)) {
    LoadOptionRecord R{};
    const uint8_t Code[2] = {2, 0};
    Check(InitLoadOption(&R, 1, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"D",
                         reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.P), Code, 2) == EFI_SUCCESS);
    Check(!BootTargetHasBitLocker(&R) || AnyBitLocker);
    FreeLoadOption(&R);
  }
  Check(LivePool() == 0);
  Reset();
  return 0;
}
