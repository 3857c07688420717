// SMM (MM) Communication protocol (PI 1.x volume 4, section 6.2): a DXE caller hands a buffer
// that begins with this header to the handler registered for HeaderGuid.
#pragma once

#include "../Uefi/UefiBase.h"

// MessageLength bytes of data follow the header.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 24);
KZ_OFFSET_IS(EFI_SMM_COMMUNICATE_HEADER, MessageLength, 16);
#define SMM_COMMUNICATE_HEADER_SIZE 24
typedef EFI_SMM_COMMUNICATE_HEADER EFI_MM_COMMUNICATE_HEADER;

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  // CommSize: in, the buffer's size (header included); out, the size returned.
  EFI_STATUS(EFIAPI *Communicate)(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8);

KZ_BIND_GUID(EFI_SMM_COMMUNICATION_PROTOCOL,
             (EFI_GUID{0xC68ED8E2, 0x9DC6, 0x4CBD, {0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32}}));
