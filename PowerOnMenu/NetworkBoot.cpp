// Network boot is offered when it is enabled and some boot option can boot from the network.
#include "PowerOnMenu/PowerOnMenu.h"

#include "BootOptionLib/BootOptionLib.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/Variable.h"

namespace {

// Usual sizes: a stored option with a MAC and IP path and the trailer; 2,048 BootOrder entries.
constexpr UINTN kLikelyOptionSize = 512;
constexpr UINTN kLikelyOrderSize = 2048 * sizeof(UINT16);

BOOLEAN IsEmbeddedNetworkBbsOption(const LoadOptionRecord &Option) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Option.FilePath;
  if (Node == nullptr || DevicePathType(Node) != BBS_DEVICE_PATH || DevicePathSubType(Node) != BBS_BBS_DP) return FALSE;
  if (DevicePathNodeLength(Node) < sizeof(BBS_BBS_DEVICE_PATH)) return FALSE;
  BBS_BBS_DEVICE_PATH Bbs;
  CopyMem(&Bbs, Node, sizeof Bbs);
  return Bbs.DeviceType == BBS_TYPE_EMBEDDED_NETWORK;
}

// One read of Boot####; an option that cannot be read or parsed boots nothing.
BOOLEAN IsNetworkOption(VariableReader &Reader, UINT16 Number) {
  CHAR16 Name[9] = u"Boot";
  for (UINTN I = 0; I < 4; ++I) {
    const UINT32 D = (Number >> (12 - 4 * I)) & 0xF;
    Name[4 + I] = static_cast<CHAR16>(D < 10 ? u'0' + D : u'A' + D - 10);
  }
  UINTN Size = 0;
  LoadOptionOwner Option;
  if (EFI_ERROR(Reader.Read(Name, &gEfiGlobalVariableGuid, &Size)) ||
      EFI_ERROR(ParseLoadOptionData(Name, Reader.Data(), Size, Option.get())))
    return FALSE;
  return IsEmbeddedNetworkBbsOption(*Option.get()) || IsNetworkBootOption(Option.get());
}

}  // namespace

// BootNext's option first, then BootOrder's, each read once, up to the first network option.
// Only reads: the menu is shown without writing anything.
BOOLEAN IsNetworkBootAvailable() {
  if (!IsNetworkBootEnabled()) return FALSE;
  VariableReader Reader(kLikelyOptionSize);
  UINTN Size = 0;
  if (!EFI_ERROR(Reader.Read(u"BootNext", &gEfiGlobalVariableGuid, &Size)) && Size >= sizeof(UINT16) &&
      IsNetworkOption(Reader, ReadUnaligned16(Reader.Data())))
    return TRUE;
  PoolPtr<UINT16> Order;
  UINTN OrderSize = 0;
  if (EFI_ERROR(GetVariableLikely(u"BootOrder", &gEfiGlobalVariableGuid, kLikelyOrderSize, Order.outVoid(), &OrderSize,
                                  nullptr)))
    return FALSE;
  for (UINTN I = 0; I < OrderSize / sizeof(UINT16); ++I) {
    if (IsNetworkOption(Reader, ReadUnaligned16(Order.get() + I))) return TRUE;
  }
  return FALSE;
}
