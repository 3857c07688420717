// Reading a small file by path when the caller does not know which volume holds it.
#pragma once

#include "Kit.h"

// Reads up to Size bytes of Path from the first file system that has the file and can read it;
// returns the number of bytes read, 0 when no volume has it.
UINTN ReadFileFromAnyVolume(const CHAR16 *Path, VOID *Buffer, UINTN Size);
