// Storage Security Command protocol (UEFI 2.x section 13.11).
#pragma once

#include "UefiBase.h"

// Passes security protocol payloads to and from a storage device; MediaId must match the medium
// now present, or the call fails.
struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL {
  // Timeout in 100 ns units, 0 waits forever.
  EFI_STATUS(EFIAPI *ReceiveData)(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                  UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData,
                                  UINTN PayloadBufferSize, VOID *PayloadBuffer, UINTN *PayloadTransferSize);
  // Has no transfer size output, unlike ReceiveData, which may fill less than PayloadBufferSize
  // and reports the byte count in PayloadTransferSize.
  EFI_STATUS(EFIAPI *SendData)(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                               UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData, UINTN PayloadBufferSize,
                               VOID *PayloadBuffer);
};
static_assert(sizeof(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL) == 16);

KZ_BIND_GUID(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL,
             (EFI_GUID{0xC88B0B6D, 0x0DFC, 0x49A7, {0x9C, 0xB4, 0x49, 0x07, 0x4B, 0x4C, 0x3A, 0x78}}));
