// Booting one load option: admission, BootNext/BootCurrent, ready-to-boot, load and start under
// the watchdog, and the maker's additions around it (Secure Boot message, memory-type
// bookkeeping, BitLocker handling, network-boot preparation).
#pragma once

#include "BootOptionLib/LoadOption.h"
#include "Pi/StatusCode.h"  // the KZ_STATUS_* values this path reports

struct EFI_BLOCK_IO_PROTOCOL;

// Module-wide; the module's start-up code sets them. Null: legacy boot is not available.
typedef VOID (*KzLegacyBootHandlerFn)(LoadOptionRecord *Option);
typedef VOID (*KzLegacyRefreshHandlerFn)();
extern KzLegacyBootHandlerFn KzLegacyBootHandler;
extern KzLegacyRefreshHandlerFn KzLegacyRefreshHandler;

// Caller id of the boot path's status codes and prompts: the module's own GUID, set at start.
extern const EFI_GUID *KzBootCallerId;

VOID LaunchBootOption(LoadOptionRecord *Option);
// The outcome is Option->Status; does not return when the OS takes over.
VOID BootLoadOption(LoadOptionRecord *Option);

VOID SecureBootFailurePrompt();
VOID UpdateMemoryTypeInformation();
EFI_STATUS SetVariableReportingErrors(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                      const VOID *Data);

BOOLEAN BootTargetHasBitLocker(const LoadOptionRecord *Option);
BOOLEAN DiskHasBitLockerVolume(EFI_BLOCK_IO_PROTOCOL *BlockIo);
EFI_STATUS ConnectUsbHostControllers();
BOOLEAN IsReducedBootPath();
