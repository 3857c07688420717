// The Setup stores of a fresh machine, as a flash image carries them: every buffer store the
// pages declare that the variable store lacks is created once from the pages' standard defaults.
// Called by the platform's first-boot defaults; the Setup application creates nothing.
#pragma once

#include "Kit/Kit.h"

// Creates the missing ordinary stores (non-volatile, boot and run time); returns how many were
// written. Left alone: the volatile flag stores (KzSetup and the system-information fill write
// them with their own attributes), the factory stores (only the SMM handler writes them) and
// the maker's boot tables (the platform builds them from the boot options it finds). A store
// whose read fails for any reason but EFI_NOT_FOUND is not touched.
UINTN CreateMissingSetupStores();

// Setup's "apply defaults": every existing ordinary store bound to a form set in FormSetMask
// gets the pages' standard defaults in the bytes a question with a default covers; the other
// bytes (texts such as the asset tag, reserved bytes) keep their values. Stores are written with
// the attributes they were read with, and only when they change. Returns how many were written.
UINTN ApplySetupStoreDefaults(UINT8 FormSetMask);
// Whether the first-boot pass and "apply defaults" leave the store to its own writer.
BOOLEAN SetupStoreMadeElsewhere(const struct KzVarStore &Store);
