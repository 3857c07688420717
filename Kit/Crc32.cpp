#include "Crc32.h"

// Bitwise rather than table-driven: the images are size-bound and the data is small.
UINT32 CalculateCrc32(const VOID *Data, UINTN DataSize) {
  const UINT8 *P = static_cast<const UINT8 *>(Data);
  UINT32 Crc = 0xFFFFFFFFu;
  while (DataSize--) {
    Crc ^= *P++;
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return ~Crc;
}
