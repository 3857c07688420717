"""Which firmware image is which firmware-volume file.

The launcher serves the images under \\KZ\\FV\\ as a firmware volume; MANIFEST.TXT gives each one
its file GUID. Drivers are started in manifest order, so the services driver comes first.
"""

import uuid

# name -> file GUID, in manifest (and driver start) order.
FILE_GUIDS = {
    "PlatformServices": "805D640A-940D-44C9-B532-DA6F41450DF1",
    # The test-only seed writes the emulation's scenario variable, which the emulation reads at
    # its load; the emulation's manufacturing-mode answer must come before SetupPlatform's.
    "MeScenarioSeed": "3A9F64C2-7D15-4B8E-9C03-5E21B7A8D4F6",
    "MeEmulation": "B2E4C7A1-6F38-4D90-8A5B-1C7E3F92D0A4",
    # The CSM stand-in: only on disks that ask for it (OPTIONAL), publishing nothing without its
    # KzCsmEmulation variable.
    "CsmEmulation": "0E5C2B91-74D3-4A6F-B8E2-5D19C07A3F48",
    "SetupPlatform": "C8F10D96-737F-4F1C-8133-A91C660B760B",
    "KzSetup": "25D826C7-2784-4437-BF5A-5F55F7A495EC",
    "MgmtBootAgent": "D77C900D-A1C7-41C5-B989-0C3D37FCA432",
    "PowerOnMenu": "9D8243E8-8381-453D-ACEB-C350EE7757CA",
    "BootPicker": "EB6B71C3-0659-4A8A-8AE1-DAD2F5192C62",
    "SetupApp": "96D0626B-71D5-4001-AC71-E05B103BD45D",  # the Setup application the menus start
    "DialogDemo": "70C2CA80-4B2C-492D-B4B0-68B6FD7592A9",
    "MenuServices": "6A1F0B7E-2C94-4D53-B80E-713AC695D24F",  # admin authorization, language, recovery finder
    "Diagnostics": "AF8898C9-9B92-4556-8318-E425C9DE0A65",
    "OptionRomManagement": "C426C295-9829-441E-931E-9CE35E3F9FE6",
    "BiosUpdate": "B1DAC9BD-132E-4F9F-B2CA-14FDC65BD661",
}

# Platform images a disk carries only when the machine is configured with them.
OPTIONAL = {"CsmEmulation"}

LAUNCHER = "BOOTX64"
_NAMESPACE = uuid.UUID("5E39740E-98C2-41F7-A067-87BFDFDFC361")


def file_guid(name):
    """The file GUID of an image; images we do not know get a stable one derived from the name."""
    return FILE_GUIDS.get(name) or str(uuid.uuid5(_NAMESPACE, name)).upper()


def order_key(name):
    names = list(FILE_GUIDS)
    return (names.index(name) if name in names else len(names), name)
