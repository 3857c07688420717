// Generated packages, constant data of KzSetup.
// Each array starts with a UINT32 total length (the array's own size including this field), then the package(s).
#pragma once

#include <Uefi/UefiBase.h>

extern const UINT8 gKzFormsUefiDrivers[];  // one HII form package
extern const UINT8 gKzFormsAdvanced[];
extern const UINT8 gKzFormsSecurity[];
extern const UINT8 gKzFormsMain[];
extern const UINT8 gKzSetupStrings[];  // one string package per language, package order as stored
