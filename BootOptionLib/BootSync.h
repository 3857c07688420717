// Boot-option synchronisation before a remote boot: the UEFI options brought in line with the
// devices present now (candidates, pruning through the backups, merging two stored forms of one
// device, renaming, adding), then the legacy refresh. Only the agent runs it.
#pragma once

#include "BootOptionLib/LoadOption.h"

// Locate status when FullBootMarker is missing (nothing else happens), else EFI_SUCCESS.
EFI_STATUS SyncBootOptions();

// The caller frees the array with FreeLoadOptions (NULL with *Count 0 when there is none).
LoadOptionRecord *EnumerateBootCandidates(UINTN *Count);
VOID PruneStaleBootOptions(const LoadOptionRecord *Candidates, UINTN Count);
// TRUE when it dealt with Options[Index]; may drop candidates (the rest move down, *Count
// shrinks) and rewrite or delete variables. Only a disk, boot file or backup that is absent
// (EFI_NOT_FOUND) leads to deleting; when a read fails for another reason the answer is FALSE
// and nothing has changed.
BOOLEAN ReconcileBootOption(LoadOptionRecord *Options, UINTN OptionCount, UINTN Index, LoadOptionRecord *Candidates,
                            UINTN *CandidateCount);

// The device-path tests of the synchronisation, on valid paths.
BOOLEAN SyncSamePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B);
// Every node of A matched by a different node of B, in any order.
BOOLEAN SyncNodeCover(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B);

// The name of an option's backup, "Boot%08x" under KzVariableGuid.
#define KZ_BOOT_BACKUP_NAME_CHARS 13
VOID BootBackupName(CHAR16 (&Name)[KZ_BOOT_BACKUP_NAME_CHARS], UINT16 OptionNumber);
