// The protocol tables and GUIDs the boot routine calls.
#pragma once

#include "BootOptionLib/BootDeviceProtocols.h"  // PCI I/O until a shared header carries it
#include "Kz/BootServices.h"
#include "Kz/Guids.h"
#include "Pi/Hob.h"
#include "Pi/MemoryTypeInformation.h"
#include "Pi/Pcd.h"
#include "Pi/StatusCode.h"
#include "Uefi/BlockIo.h"
#include "Uefi/BootLogo.h"
#include "Uefi/DevicePath.h"
#include "Uefi/EventGroups.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/SimpleText.h"
#include "Uefi/UefiBase.h"
