// A tiny application for the host model's own tests. The first load-option byte picks what it
// does, so one object covers pool, variable, exit, reset and nesting behaviour.
#include "Kit/Kit.h"
#include "Uefi/DevicePath.h"
#include "Uefi/SimpleText.h"

namespace {

// Laid over the interface that HandleProtocol returns, so the order and width of the fields must
// follow the UEFI loaded-image protocol. It stops at LoadOptions, the last field used here.
struct TestLoadedImage {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
};

constexpr EFI_GUID kLoadedImage = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID kTestVendor = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kSelfFile = {0x3C5B1B7A, 0x1D2E, 0x4F60, {0x8A, 0x91, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x61}};

// Module-wide state: fresh for every load.
UINTN gCounter;

// Loads a child from the volume this image came from: its own device's path plus a file node for
// kSelfFile. The child runs command C, and the two counters show whether module state is shared.
EFI_STATUS Nested() {
  TestLoadedImage *li = nullptr;
  gBS->HandleProtocol(gImageHandle, &kLoadedImage, reinterpret_cast<VOID **>(&li));
  EFI_DEVICE_PATH_PROTOCOL *dev = nullptr;
  static const EFI_GUID dpGuid = ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value;
  if (gBS->HandleProtocol(li->DeviceHandle, &dpGuid, reinterpret_cast<VOID **>(&dev))) return EFI_NOT_FOUND;
  UINTN size = 0;
  // Adds up the node lengths, little-endian in bytes 2 and 3, until the end node 7F FF, which is
  // not counted because a new one is appended below.
  for (auto *n = reinterpret_cast<UINT8 *>(dev);;) {
    UINTN len = n[2] | (n[3] << 8);
    if (n[0] == 0x7F && n[1] == 0xFF) break;
    size += len;
    n += len;
  }
  UINT8 *path = nullptr;
  // The extra 24 bytes hold a 20-byte file node and a 4-byte end node.
  gBS->AllocatePool(EfiBootServicesData, size + 24, reinterpret_cast<VOID **>(&path));
  gBS->CopyMem(path, dev, size);
  // Media type 4, subtype 6 is a firmware file; its length of 20 is the 4-byte header plus the
  // GUID.
  UINT8 node[24] = {4, 6, 20, 0};
  gBS->CopyMem(node + 4, &kSelfFile, 16);
  node[20] = 0x7F, node[21] = 0xFF, node[22] = 4, node[23] = 0;
  gBS->CopyMem(path + size, node, 24);
  EFI_HANDLE child = nullptr;
  EFI_STATUS st =
      gBS->LoadImage(TRUE, gImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path), nullptr, 0, &child);
  // Freed before the status is looked at, so a failed load does not keep the block.
  gBS->FreePool(path);
  if (st) return st;
  static CHAR8 opt[] = "C";
  TestLoadedImage *cli = nullptr;
  gBS->HandleProtocol(child, &kLoadedImage, reinterpret_cast<VOID **>(&cli));
  cli->LoadOptions = opt;
  cli->LoadOptionsSize = 1;
  // Raised before the child starts. With shared state the child would count on to 2, and both
  // halves of the test below would fail.
  ++gCounter;
  st = gBS->StartImage(child, nullptr, nullptr);
  // The child's counter is its own; ours is 1 whatever the child did.
  return st == 1 && gCounter == 1 ? EFI_SUCCESS : EFI_ABORTED;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  TestLoadedImage *li = nullptr;
  if (gBS->HandleProtocol(ImageHandle, &kLoadedImage, reinterpret_cast<VOID **>(&li)) != EFI_SUCCESS)
    return EFI_LOAD_ERROR;
  const CHAR8 *opt = static_cast<const CHAR8 *>(li->LoadOptions);
  // Without load options the app counts, as if given C.
  CHAR8 cmd = li->LoadOptionsSize ? opt[0] : 'C';
  switch (cmd) {
    // The count is returned as the status, so a fresh load answers 1.
    case 'C': return ++gCounter;
    // Returns with the 48-byte block still allocated.
    case 'L': {
      VOID *p = nullptr;
      gBS->AllocatePool(EfiBootServicesData, 48, &p);
      return EFI_SUCCESS;
    }
    case 'S': {
      CHAR8 *p = nullptr;
      gBS->AllocatePool(EfiBootServicesData, 16, reinterpret_cast<VOID **>(&p));
      // 14 characters and the terminator make 15 bytes, which fit the block of 16. Options "Sw"
      // zero them before the free; a plain "S" frees the block with the text still in it.
      const CHAR8 secret[] = "hunter2-secret";
      gBS->CopyMem(p, secret, sizeof secret);
      if (li->LoadOptionsSize > 1 && opt[1] == 'w') gBS->SetMem(p, sizeof secret, 0);
      gBS->FreePool(p);
      return EFI_SUCCESS;
    }
    case 'F': {
      VOID *p = nullptr;
      gBS->AllocatePool(EfiBootServicesData, 8, &p);
      gBS->FreePool(p);
      // The status of this second free of the same block is the result of the run.
      return gBS->FreePool(p);
    }
    case 'E': {
      // Exit data comes from pool: three characters and a terminator, 8 bytes in all.
      CHAR16 *data = nullptr;
      gBS->AllocatePool(EfiBootServicesData, 8, reinterpret_cast<VOID **>(&data));
      data[0] = u'b', data[1] = u'y', data[2] = u'e', data[3] = 0;
      gBS->Exit(ImageHandle, EFI_ABORTED, 8, data);
      // Not reached: Exit does not return to a started image.
      UINT8 x = 1;
      gRT->SetVariable(u"AfterExit", &kTestVendor, KZ_VAR_BS_RT, 1, &x);
      return EFI_SUCCESS;
    }
    case 'V': {
      // Reads "Probe" into a fixed 4-byte buffer and, wrongly, uses it whatever the status.
      UINT8 buf[4] = {1, 2, 3, 4};
      UINTN size = sizeof buf;
      gRT->GetVariable(u"Probe", &kTestVendor, nullptr, &size, buf);
      return gRT->SetVariable(u"Echo", &kTestVendor, KZ_VAR_BS_RT, sizeof buf, buf);
    }
    case 'W': {
      // Writes "First" then "Second" with the option bytes after the command.
      UINTN n = li->LoadOptionsSize - 1;
      // Options "Wab" store the two bytes "ab" in both variables. If the first write fails, its
      // status is returned and "Second" is not attempted.
      EFI_STATUS st = gRT->SetVariable(u"First", &kTestVendor, KZ_VAR_NV_BS_RT, n, opt + 1);
      if (st) return st;
      return gRT->SetVariable(u"Second", &kTestVendor, KZ_VAR_NV_BS_RT, n, opt + 1);
    }
    case 'R': gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr); return EFI_DEVICE_ERROR;  // not reached
    case 'N': return Nested();
    case 'T': {
      EFI_EVENT t = nullptr;
      if (gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &t)) return EFI_ABORTED;
      gBS->SetTimer(t, TimerRelative, 20000000);  // 2 s
      // A value WaitForEvent can't return for a single event, so the 0 tested below must have been
      // written by the call.
      UINTN index = 9;
      EFI_STATUS st = gBS->WaitForEvent(1, &t, &index);
      gBS->CloseEvent(t);
      return st == EFI_SUCCESS && index == 0 ? EFI_SUCCESS : EFI_ABORTED;
    }
    case 'K': {
      // Waits for one key and stores it.
      UINTN index;
      gBS->WaitForEvent(1, &SystemTable->ConIn->WaitForKey, &index);
      EFI_INPUT_KEY key;
      SystemTable->ConIn->ReadKeyStroke(SystemTable->ConIn, &key);
      SystemTable->ConOut->OutputString(SystemTable->ConOut, u"got key\r\n");
      return gRT->SetVariable(u"Key", &kTestVendor, KZ_VAR_BS_RT, sizeof key, &key);
    }
  }
  return EFI_UNSUPPORTED;
}
