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
  UINTN Count = 0;
  LoadOptionRecord *Options = GetBootOptions(&Count);
  BOOLEAN Found = FALSE;
  for (UINTN I = 0; I < Count && !Found; ++I) {
    Found = IsEmbeddedNetworkBbsOption(Options[I]) || IsNetworkBootOption(&Options[I]);
  }
  if (Options != nullptr) FreeLoadOptions(Options, Count);
  return Found;
}
