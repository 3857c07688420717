// The boot-option library: everything a module that links it may call.
#pragma once

#include "BootOptionLib/Boot.h"
#include "BootOptionLib/BootPolicy.h"
#include "BootOptionLib/Legacy.h"
#include "BootOptionLib/LoadOption.h"
