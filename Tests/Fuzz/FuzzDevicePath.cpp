// libFuzzer target: the binary device-path walks of the Kit and of the boot-option library over
// two paths from random bytes: validation and size (three walkers that must agree), instances,
// appending, comparison, prefixes and node search.
//
// Input: byte 0 and 1 give where the first path ends (modulo the size), the rest are the bytes
// of the two paths; the node search looks for the type and subtype at bytes 2 and 3.
#include "Tests/Support/FakeFirmware.h"

#include "BootOptionLib/BootDeviceUtil.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"

using namespace fakefw;

namespace {

using Bytes = std::vector<uint8_t>;

const EFI_DEVICE_PATH_PROTOCOL *Dp(const uint8_t *P) { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(P); }
Bytes Of(const EFI_DEVICE_PATH_PROTOCOL *P, size_t N) {
  auto *B = reinterpret_cast<const uint8_t *>(P);
  return Bytes(B, B + N);
}

// The instances of a valid path as byte strings, each with its own end node.
std::vector<Bytes> Instances(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<Bytes> Out;
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  while (Walk != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Walk, &Size);
    Check(Instance != nullptr && GetDevicePathSize(Instance) == Size && !IsDevicePathMultiInstance(Instance));
    Out.push_back(Of(Instance, Size));
    FreePool(Instance);
  }
  return Out;
}

// Kit and library walkers agree on where a path ends, within its bytes.
size_t CheckedSize(const Exact &P) {
  const UINTN Kit = P.Size && IsDevicePathValid(Dp(P.P), P.Size) ? GetDevicePathSize(Dp(P.P)) : 0;
  const UINTN Lib = P.Size ? kzbol::DevicePathSizeWithin(P.P, P.Size) : 0;
  // The Kit also wants the end node to be exactly four bytes.
  size_t End = 0;
  for (size_t At = 0; Lib != 0 && At < Lib; At += P.P[At + 2] | (P.P[At + 3] << 8)) End = At;
  const bool EndIsFourBytes = Lib != 0 && Lib - End == 4;
  Check(Kit == (EndIsFourBytes ? Lib : 0));
  Check(Lib == (P.Size ? PathBytes(P.P, P.Size) : 0));
  Check(Kit <= P.Size);
  return Kit;
}

int Sign(INTN V) { return V < 0 ? -1 : V > 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reset();
  Input In(Data, Size);
  const uint16_t Split = In.U16();
  const uint8_t Type = In.U8(), SubType = In.U8();
  Bytes All = In.Rest();
  const size_t Cut = All.empty() ? 0 : Split % (All.size() + 1);
  Exact A(Bytes(All.begin(), All.begin() + Cut));
  Exact B(Bytes(All.begin() + Cut, All.end()));
  const size_t SizeA = CheckedSize(A), SizeB = CheckedSize(B);

  if (SizeA != 0) {
    const auto *PA = Dp(A.P);
    EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(PA);
    Check(Copy != nullptr && GetDevicePathSize(Copy) == SizeA && CompareMem(Copy, PA, SizeA) == 0);
    Check(CompareDevicePath(PA, Copy) == 0 && IsDevicePathEqual(Copy, PA) && DevicePathStartsWith(Copy, PA));
    FreePool(Copy);
    const std::vector<Bytes> Parts = Instances(PA);
    Check(!Parts.empty() && (Parts.size() > 1) == (IsDevicePathMultiInstance(PA) != 0));
    const INTN At = kzbol::FindNode(PA, Type, SubType);
    Check(At < 0 || (static_cast<size_t>(At) + 4 <= SizeA && A.P[At] == Type && A.P[At + 1] == SubType));
  }

  if (SizeA != 0 && SizeB != 0) {
    const auto *PA = Dp(A.P);
    const auto *PB = Dp(B.P);
    Check(Sign(CompareDevicePath(PA, PB)) == -Sign(CompareDevicePath(PB, PA)));

    // A's nodes, then B whole.
    EFI_DEVICE_PATH_PROTOCOL *Joined = AppendDevicePath(PA, PB);
    Check(Joined != nullptr);
    const size_t JoinedSize = SizeA - 4 + SizeB;
    if (JoinedSize <= KZ_MAX_DEVICE_PATH_SIZE) {
      Check(GetDevicePathSize(Joined) == JoinedSize && DevicePathStartsWith(Joined, PA));
      Check(CompareMem(Joined, PA, SizeA - 4) == 0 &&
            CompareMem(reinterpret_cast<UINT8 *>(Joined) + SizeA - 4, PB, SizeB) == 0);
    }
    FreePool(Joined);

    // B as one more instance: the instances of both, in order.
    EFI_DEVICE_PATH_PROTOCOL *Multi = AppendDevicePathInstance(PA, PB);
    Check(Multi != nullptr);
    if (SizeA + SizeB <= KZ_MAX_DEVICE_PATH_SIZE) {
      Check(GetDevicePathSize(Multi) == SizeA + SizeB && IsDevicePathMultiInstance(Multi));
      std::vector<Bytes> Want = Instances(PA);
      for (const Bytes &I : Instances(PB)) Want.push_back(I);
      Check(Instances(Multi) == Want);
    }
    FreePool(Multi);

    // B's first node after A's nodes, when it lies within B's bytes.
    const size_t NodeLength = B.P[2] | (B.P[3] << 8);
    if (NodeLength >= 4 && NodeLength <= SizeB) {
      EFI_DEVICE_PATH_PROTOCOL *WithNode = AppendDevicePathNode(PA, PB);
      Check(WithNode != nullptr);
      if (SizeA + NodeLength <= KZ_MAX_DEVICE_PATH_SIZE && !(B.P[0] == 0x7F && B.P[1] == 0xFF)) {
        Check(GetDevicePathSize(WithNode) == SizeA + NodeLength);
        Check(CompareMem(reinterpret_cast<UINT8 *>(WithNode) + SizeA - 4, PB, NodeLength) == 0);
      }
      FreePool(WithNode);
    }
  }
  Check(LivePool() == 0);
  Reset();
  return 0;
}
