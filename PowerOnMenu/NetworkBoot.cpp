// Network boot is offered when it is enabled and some boot option can boot from the network.
#include "PowerOnMenu/PowerOnMenu.h"

#include "BootOptionLib/BootOptionLib.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"

namespace {

BOOLEAN IsEmbeddedNetworkBbsOption(const LoadOptionRecord &Option) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Option.FilePath;
  if (Node == nullptr || DevicePathType(Node) != BBS_DEVICE_PATH || DevicePathSubType(Node) != BBS_BBS_DP) return FALSE;
  if (DevicePathNodeLength(Node) < sizeof(BBS_BBS_DEVICE_PATH)) return FALSE;
  BBS_BBS_DEVICE_PATH Bbs;
  CopyMem(&Bbs, Node, sizeof Bbs);
  return Bbs.DeviceType == BBS_TYPE_EMBEDDED_NETWORK;
}

}  // namespace

BOOLEAN IsNetworkBootAvailable() {
  if (!IsNetworkBootEnabled()) return FALSE;
  LoadOptionArray Options;
  if (EFI_ERROR(Options.ReadBootOptions())) return FALSE;
  for (const LoadOptionRecord &Option : Options) {
    if (IsEmbeddedNetworkBbsOption(Option) || IsNetworkBootOption(&Option)) return TRUE;
  }
  return FALSE;
}
