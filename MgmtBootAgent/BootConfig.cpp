// What the agent writes into the platform boot manager's configuration record at load: the
// default console and connect paths, the two lists, and the hooks the boot manager calls.
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kz/Guids.h"
#include "MgmtBootAgent/Agent.h"

namespace {

// Device path nodes begin with type, subtype and a two-byte length, low byte first, that includes
// these four header bytes: 0x0C, 0x00 is a 12-byte node. A changed node needs its length changed
// too.
#define KZ_PCI_ROOT 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00
// The function byte comes before the device byte, the reverse of the argument order: KZ_PCI(0x1F,
// 0x6) ends in 0x06, 0x1F.
#define KZ_PCI(Dev, Fn) 0x01, 0x01, 0x06, 0x00, Fn, Dev
#define KZ_ACPI(HidLow, Uid) 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, HidLow, Uid, 0x00, 0x00, 0x00, 0x00
// Each path array must finish with this node, as code walking a device path stops only there.
#define KZ_END 0x7F, 0xFF, 0x04, 0x00

// Acpi(PNP0303,n) is HID 0x030341D0: the two bytes after D0 41 are 03 03; PNP0501 gives 01 05.
#define KZ_PNP0303(Uid) 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x03, Uid, 0x00, 0x00, 0x00
#define KZ_PNP0501 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00

constexpr UINT8 kUsbKeyboard[] = {0x03, 0x0F, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x01, KZ_END};
constexpr UINT8 kPs2Keyboard[] = {KZ_PCI_ROOT, KZ_PCI(0x1F, 0x0), KZ_PNP0303(0), KZ_END};
constexpr UINT8 kPs2Keyboard1[] = {KZ_PCI_ROOT, KZ_PCI(0x1F, 0x0), KZ_PNP0303(1), KZ_END};
constexpr UINT8 kDisplayOutput[] = {KZ_PCI_ROOT, KZ_PCI(0x2, 0x0), 0x02, 0x03, 0x08, 0x00, 0x00, 0x34, 0x01, 0x80,
                                    KZ_END};
constexpr UINT8 kDisplayController[] = {KZ_PCI_ROOT, KZ_PCI(0x2, 0x0), KZ_END};
constexpr UINT8 kSataController[] = {KZ_PCI_ROOT, KZ_PCI(0x17, 0x0), KZ_END};
constexpr UINT8 kUsbController[] = {KZ_PCI_ROOT, KZ_PCI(0x14, 0x0), KZ_END};
constexpr UINT8 kLanController[] = {KZ_PCI_ROOT, KZ_PCI(0x1F, 0x6), KZ_END};
constexpr UINT8 kSerialTerminal[] = {
    KZ_PCI_ROOT, KZ_PCI(0x1F, 0x0), KZ_PNP0501,
    // Uart(115200,8,N,1): reserved word, baud rate, data bits, parity 1 (none), stop bits 1 (one)
    0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01,
    // VenPcAnsi()
    0x03, 0x0A, 0x14, 0x00, 0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11, 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1,
    0x4D, KZ_END};
// These four paths are copied into fixed fields of the record by their own size, so a path that
// outgrew its field would overwrite the next one. The asserts stop that at build time.
static_assert(sizeof kUsbKeyboard == KZ_BOOT_CONFIG_USB_KEYBOARD_PATH_SIZE);
static_assert(sizeof kPs2Keyboard == KZ_BOOT_CONFIG_PS2_KEYBOARD_PATH_SIZE);
static_assert(sizeof kDisplayOutput == KZ_BOOT_CONFIG_DISPLAY_PATH_SIZE);
static_assert(sizeof kSerialTerminal == KZ_BOOT_CONFIG_SERIAL_TERMINAL_PATH_SIZE);

// Filled at load (pointers into the image need no relocation-time constructor then).
KzConsoleListEntry gConsoleList[4];
KzConsoleListEntry gConnectList[3];

// The cast drops const only to fit the protocol's pointer type; the bytes are constant data and
// must not be written through it.
EFI_DEVICE_PATH_PROTOCOL *Path(const UINT8 *Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes));
}

// Local boot is refused only when the agent is present and holds a pending remote request. A
// missing agent allows it.
BOOLEAN EFIAPI IsLocalBootAllowed() {
  MgmtAgentProtocol *Agent = nullptr;
  return EFI_ERROR(LocateProtocol(&Agent)) || Agent == nullptr || !Agent->IsRemoteBootPending();
}

// The boot manager calls this through the record. OnConsoleSetupTrigger then runs at TPL_CALLBACK
// whenever the trigger protocol is installed later.
EFI_STATUS EFIAPI RegisterConsoleSetup(VOID *, VOID *) {
  EFI_EVENT Event = nullptr;
  KZ_TRY(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnConsoleSetupTrigger, nullptr, &Event));
  VOID *Registration = nullptr;
  return gBS->RegisterProtocolNotify(&gConsoleSetupTriggerGuid, Event, &Registration);
}

VOID EFIAPI EmptyHook() {}

BOOLEAN EFIAPI IsSetupEntryHook(VOID *) {
  MgmtAgentProtocol *Agent = nullptr;
  if (EFI_ERROR(LocateProtocol(&Agent)) || Agent == nullptr) return FALSE;
  // Gives the agent a fresh chance to find its protocols before the question is asked.
  Agent->Initialize(gImageHandle, gST);
  return Agent->IsSetupEntryRequested();
}

}  // namespace

// Without the boot manager's record nothing is written, and ModuleMain carries on. This runs
// before the agent protocol is installed, so the hooks stored here must not assume that it exists.
VOID FillPlatformBootConfig() {
  PlatformBootConfigProtocol *Record = nullptr;
  if (EFI_ERROR(LocateProtocol(&Record)) || Record == nullptr) return;
  // The record receives the two lists as bare pointers without counts. The last element of each
  // stays zero, so enlarge the array when adding an entry to keep a null path at the end.
  gConsoleList[0] = {Path(kDisplayController), 1};
  gConsoleList[1] = {Path(kPs2Keyboard), 4};
  gConsoleList[2] = {Path(kPs2Keyboard1), 4};
  gConnectList[0] = {Path(kSataController), 0};
  gConnectList[1] = {Path(kUsbController), 1};

  CopyMem(Record->UsbKeyboardPath, kUsbKeyboard, sizeof kUsbKeyboard);
  CopyMem(Record->Ps2KeyboardPath, kPs2Keyboard, sizeof kPs2Keyboard);
  CopyMem(Record->DisplayPath, kDisplayOutput, sizeof kDisplayOutput);
  Record->ConsoleList = gConsoleList;
  Record->ConnectList = gConnectList;
  // The controller paths and both lists are passed by pointer, not copied like the keyboard paths,
  // so they must be static data that outlives this call.
  Record->SataControllerPath = Path(kSataController);
  Record->LanControllerPath = Path(kLanController);
  CopyMem(Record->SerialTerminalPath, kSerialTerminal, sizeof kSerialTerminal);
  Record->IsLocalBootAllowed = IsLocalBootAllowed;
  Record->RegisterConsoleSetup = RegisterConsoleSetup;
  Record->EmptyHook = EmptyHook;
  Record->DispatchRemoteRequest = DispatchRemoteRequest;
  Record->Tag = gPlatformBootConfigTagGuid;
  Record->RegisterHotkeys = RegisterHotkeys;
  Record->PrepareConsoleMode = PrepareConsoleMode;
  Record->Setting100 = 1;
  Record->InstallFirmwareFileRoms = InstallFirmwareFileRoms;
  Record->Setting110 = 3;
  Record->InstallAddInLegacyRoms = InstallAddInLegacyRoms;
  Record->Setting120 = 1;
  Record->IsSetupEntryHook = IsSetupEntryHook;
  Record->ShowMeStateWarnings = ShowMeStateWarnings;
}
