// Bounded readers for the records the management engine's modules hand the agent: the HOB list,
// the configuration-block table behind MePolicyProtocol and the HOB payloads. A record that is
// short or malformed reads as absent; nothing here reads past the length it was given.
#pragma once

#include "Kz/ManagementEngine.h"
#include "Pi/Hob.h"

// First GUID-extension HOB named Name in a list of at most ListSize bytes (walk ends at the
// end-of-list HOB or at the first header that does not fit). TRUE with its data and length.
BOOLEAN FindGuidHobIn(const VOID *List, UINTN ListSize, const EFI_GUID *Name, const UINT8 **Data, UINTN *DataSize);

// How many bytes the list at List spans, from its hand-off header (the end HOB included); 0 when
// the list does not start with a sound hand-off HOB.
UINTN HobListSize(const VOID *List);

// The boot policy block in a configuration-block table, which carries its own total size. TRUE
// only when the whole block header and the flag word lie inside that size.
BOOLEAN FindPolicyBlockIn(const VOID *Table, MeBootPolicyBlock **Block);

// HOB payloads: TRUE when the data is long enough for the fields the agent reads.
BOOLEAN ReadPlatformData(const UINT8 *Data, UINTN Size, const AmtPlatformData **Out);
BOOLEAN ReadPlatformInfoWord(const UINT8 *Data, UINTN Size, UINT32 *Word);
BOOLEAN ReadFirmwareStatusWord(const UINT8 *Data, UINTN Size, UINT32 *Word);
