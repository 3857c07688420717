// Starting a firmware application that sits on the volume the running image came from.
#pragma once

#include "Kit.h"

// Loads the file FileGuid names on the running image's own volume and starts it with a copy of
// Options as its load options. HandOver, when given, is a marker protocol the child finds on
// its own image handle for this start only. The application's own status is returned.
EFI_STATUS StartApplicationByFileGuid(const EFI_GUID *FileGuid, const VOID *Options, UINTN OptionsSize,
                                      const EFI_GUID *HandOver = nullptr);
