// Host firmware model: a stateful stand-in for UEFI firmware that module shared objects run
// against in tests. It fills every table slot, keeps real state (pool, handles, events, images,
// variables, HII, devices) and checks its callers: misuse is recorded as a fault that fails the
// test unless the test takes it with TakeFaults() (reported through the hooks of Fault.h).
//
// One Machine is live at a time (the table functions have no context pointer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Fault.h"
#include "Uefi/DevicePath.h"
#include "Uefi/DiskInfo.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/GraphicsOutput.h"
#include "Uefi/PciIo.h"
#include "Uefi/SimpleText.h"
#include "Uefi/StorageSecurity.h"
#include "Uefi/SystemTable.h"
#include "Uefi/UefiBase.h"
#include "Uefi/UsbIo.h"

namespace kzhost {

using Bytes = std::vector<uint8_t>;

Bytes Utf16Bytes(std::u16string_view s, bool withNul = true);
std::string Narrow(std::u16string_view s);  // ASCII-ish rendering for messages
std::string GuidText(const EFI_GUID &g);
EFI_GUID ParseGuid(std::string_view text);  // "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"

// Device paths from the text form used in tests: PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0),
// HD(...), File/path or \path, Fv(guid), FvFile(guid), MAC(...), Uri(...), VenHw(guid), Ctrl(n),
// USB(p,i), Scsi(p,l), NVMe(ns,eui), Offset(a,b) and raw nodes as Path(type,subtype,hexbytes).
Bytes DevicePathFromText(std::string_view text);
std::string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *dp);
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *dp);  // including the end node; 0 if malformed
Bytes FvFileNode(const EFI_GUID &fileGuid);                 // one node, no end
Bytes FilePathNode(std::u16string_view path);               // one node, no end
Bytes AppendPath(const Bytes &base, const Bytes &nodes);    // base ends with an end node

enum class EndReason {
  Returned,    // entry point returned
  Exited,      // gBS->Exit unwound the image
  Reset,       // ResetSystem
  PowerLost,   // injected power cut during a variable write
  Watchdog,    // watchdog expired on the virtual clock
  Hang,        // WaitForEvent with nothing that could ever signal
  NotStarted,  // StartImage refused
};
const char *EndReasonName(EndReason r);

struct RunResult {
  EFI_STATUS Status = EFI_SUCCESS;
  EndReason How = EndReason::Returned;
  std::u16string ExitData;
  bool Ended() const {
    return How == EndReason::Reset || How == EndReason::PowerLost || How == EndReason::Watchdog ||
           How == EndReason::Hang;
  }
};

struct ResetRecord {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  Bytes Data;
};

// What happened in order, for assertions that need sequence (watchdog arms, resets, images).
struct ScenarioEvent {
  std::string Kind;  // "watchdog", "watchdog-expired", "reset", "power-lost", "load", "start", "exit", "unload"
  std::string Detail;
  uint64_t Time100ns;
};

struct VariableKey {
  EFI_GUID Guid;
  std::u16string Name;
  bool operator<(const VariableKey &o) const;
};

struct VariableWrite {
  VariableKey Key;
  UINT32 Attributes;
  Bytes Data;  // as passed (empty for deletes)
  EFI_STATUS Result;
  std::string Image;  // name of the image that wrote
};

class VariableStore {
 public:
  struct Var {
    UINT32 Attributes;
    Bytes Data;
  };

  // Test-side access: not counted, not logged, no fault injection.
  void Set(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, const Bytes &data);
  std::optional<Bytes> Get(std::u16string_view name, const EFI_GUID &guid) const;
  std::optional<UINT32> Attributes(std::u16string_view name, const EFI_GUID &guid) const;
  bool Exists(std::u16string_view name, const EFI_GUID &guid) const { return Get(name, guid).has_value(); }
  void Remove(std::u16string_view name, const EFI_GUID &guid);
  const std::map<VariableKey, Var> &All() const { return vars_; }

  // Counting (SetVariable calls that passed parameter checks, including failed injected ones).
  size_t Writes(std::u16string_view name, const EFI_GUID &guid) const;
  size_t TotalWrites() const { return log_.size(); }
  const std::vector<VariableWrite> &WriteLog() const { return log_; }
  // GetVariable answers of EFI_BUFFER_TOO_SMALL. After such an answer the caller's buffer is
  // filled with PoisonByte so a caller that ignores the status reads obvious garbage.
  size_t BufferTooSmallAnswers() const { return tooSmall_; }
  // GetVariable calls of the firmware side, whatever they answered (size probes included).
  size_t TotalReads() const { return reads_; }
  static constexpr uint8_t PoisonByte = 0xA5;

  // Fault injection, counted from now: n = 1 is the next write.
  void FailWrite(size_t n, EFI_STATUS status);
  void CutPowerBeforeWrite(size_t n);  // that write is lost, the scenario ends with PowerLost
  void CutPowerAfterWrite(size_t n);   // that write is kept, then the scenario ends
  // Every GetVariable of that variable answers status (a damaged store, a firmware out of pool),
  // whether or not it exists, until ClearFaults.
  void FailRead(std::u16string_view name, const EFI_GUID &guid, EFI_STATUS status);
  void ClearFaults();

  // Capacity reported by QueryVariableInfo and enforced on writes.
  uint64_t MaxStorage = 64 * 1024;
  uint64_t MaxVariableSize = 8 * 1024;
  uint64_t UsedBytes() const;

  bool SaveToFile(const std::string &path) const;  // non-volatile variables only
  bool LoadFromFile(const std::string &path);      // replaces the non-volatile set
  void DropVolatile();

 private:
  friend class Machine;
  friend struct Internals;
  std::map<VariableKey, Var> vars_;
  std::vector<VariableWrite> log_;
  size_t tooSmall_ = 0;
  size_t reads_ = 0;

 public:
  struct Injection {
    size_t AtWrite;  // absolute write index (1-based)
    enum { Fail, CutBefore, CutAfter } What;
    EFI_STATUS Status;
  };

 private:
  std::vector<Injection> injections_;
  std::map<VariableKey, EFI_STATUS> readFaults_;
};

struct PoolBlock {
  void *Ptr;
  size_t Size;
  std::string Image;
  EFI_MEMORY_TYPE Type;
  size_t Ordinal = 0;  // n-th allocation of that image name in this machine
};

// Pool that was live at a power cycle in images that had not ended (RAM does not survive it).
struct DroppedPool {
  size_t PowerCycle;  // 1 for the machine's first
  std::string Image;
  size_t Blocks;
  size_t Bytes;
};

// Context handed to a fake image when it starts.
struct FakeImageContext {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  Bytes LoadOptions;
  std::string Name;
};
using FakeImageFn = std::function<EFI_STATUS(FakeImageContext &)>;

enum class ImageKind { Application, Driver };

// A simulated device: its handle is re-created on every power-on, so ask it each time.
class Device {
 public:
  virtual ~Device() = default;
  EFI_HANDLE Handle() const { return handle_; }
  const Bytes &Path() const { return path_; }
  std::shared_ptr<Device> HostDevice() const { return host_.lock(); }  // attached to, if any

 protected:
  friend class Machine;
  virtual void Install(class Machine &m) = 0;
  // The handle to install on: the host device's when attached (Disk Info on a disk), otherwise
  // a new one carrying this device's path.
  EFI_HANDLE PlaceHandle();
  EFI_HANDLE handle_ = nullptr;
  Bytes path_;
  std::weak_ptr<Device> host_;
};
using DeviceRef = std::shared_ptr<Device>;

struct FileEntry {
  std::u16string Path;  // "\\EFI\\BOOT\\BOOTX64.EFI"; directories are implied
  Bytes Data;
};

class FileSystemDevice;
class BlockDevice;
class ConsoleDevice;
class GraphicsDevice;
class PciDevice;
class UsbDevice;
class DiskInfoDevice;
class StorageSecurityDevice;

struct GraphicsMode {
  UINT32 Width, Height;
  EFI_GRAPHICS_PIXEL_FORMAT Format = PixelBlueGreenRedReserved8BitPerColor;
  UINT32 PixelsPerScanLine = 0;  // 0: the width
};

struct PciLocation {
  UINT8 Bus = 0, Device = 0, Function = 0;
  UINT16 Segment = 0;
};

enum class DiskInterface { Ide, Ahci, Nvme, Usb, Scsi };

// One Storage Security Command call, as the device saw it.
struct SecurityCommand {
  bool Send;
  UINT32 MediaId;
  UINT64 Timeout;
  UINT8 ProtocolId;
  UINT16 SpecificData;
  Bytes Payload;      // sent bytes; for a receive, what the device answered (before truncation)
  size_t BufferSize;  // the caller's PayloadBufferSize
};
// Answers a command: fills `reply` for a receive; the status is returned to the caller.
using SecurityResponder = std::function<EFI_STATUS(const SecurityCommand &cmd, Bytes &reply)>;

// A driver for ConnectController: return EFI_SUCCESS when it started on the controller (it may
// create child handles or add devices, which then live until the controller is disconnected or
// the machine powers off), EFI_UNSUPPORTED when the controller is not its kind.
using DriverStartFn = std::function<EFI_STATUS(EFI_HANDLE controller, const EFI_DEVICE_PATH_PROTOCOL *remaining)>;
struct ConnectRecord {
  EFI_HANDLE Controller;
  std::string Path;  // controller's device path as text
  bool Recursive;
  EFI_STATUS Result;
};

// A scripted key for the console; Delay100ns is virtual time to wait after the previous key.
struct ScriptedKey {
  UINT16 ScanCode;
  CHAR16 Char;
  UINT32 ShiftState = 0;
  uint64_t Delay100ns = 0;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;
  static Machine &Current();

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();

  // ---- faults and counters
  void Fault(const std::string &what);  // recorded; fails the test unless taken
  std::vector<std::string> TakeFaults();
  size_t UnsupportedCalls(const std::string &slot) const;
  const std::vector<ScenarioEvent> &Events() const { return events_; }
  void Note(const std::string &kind, const std::string &detail);

  // ---- pool
  // The machine checks its pool at its end and at every PowerCycle. At the end every block still
  // live fails the test with its image, size, ordinal and allocation site, unless declared kept
  // below; at a power cycle (and at the end of a machine a scenario took down) the pool of images
  // still loaded is dropped and reported in DroppedAtPowerCycles, and only blocks of images that
  // had ended fail. What a reset, power cut, watchdog or hang unwound is lost with its holder.
  // Kept: blocks of that image that installed protocol interfaces, configuration tables or live
  // events' contexts reach (the records a driver publishes).
  void KeepsPublished(const std::string &image);
  // Kept: blocks of that image that the object at root reaches (module state of code linked
  // into the test, such as a library cache).
  void KeepsReachable(const std::string &image, const void *root, size_t size, const std::string &why);
  // Kept: blocks of that image and size, for a record that lives on outside those tables.
  void KeepsPool(const std::string &image, size_t size, const std::string &why);
  // No check at this machine's end or power cycles; the reason is required.
  void SkipLeakCheck(const std::string &why);
  const std::vector<DroppedPool> &DroppedAtPowerCycles() const;
  std::vector<PoolBlock> LeakedPool(const std::string &image) const;  // live blocks of that image
  std::vector<PoolBlock> LivePool() const;
  void ExpectNoLeaks();  // test failure per leaked block (all images)
  void ExpectNoLeaks(const std::string &image);
  bool FreedPoolContains(const Bytes &needle) const;
  bool FreedPoolContains(std::u16string_view s) const;  // UTF-16 without terminator
  bool FreedPoolContains(std::string_view s) const;     // ASCII bytes
  // Test code allocating on an image's behalf (ownership handed to a module).
  void *AllocateForImage(const std::string &image, size_t size);
  // Pool fault injection, counted from now: the n-th (n = 1 the next) pool buffer a call asks
  // for (AllocatePool, LocateHandleBuffer, ProtocolsPerHandle, OpenProtocolInformation, a
  // firmware-volume read that allocates) answers EFI_OUT_OF_RESOURCES, as firmware out of pool
  // does; the ones after it succeed again.
  void FailPoolAllocation(size_t n);
  bool PoolAllocationFailed() const;  // the armed allocation was reached
  // Pool-failure sweep: for n = 1, 2, ... runs `prepare` (unarmed), then `operation` with its
  // n-th pool allocation failing, then `check` (unarmed again) with n and whether that allocation
  // was reached. Ends after the first run that reached none, the run without a failure. Returns
  // how many runs failed an allocation.
  size_t SweepPoolFailures(const std::function<void()> &prepare, const std::function<void()> &operation,
                           const std::function<void(size_t n, bool failed)> &check);

  // ---- modules and images
  // Modules from the host module folder are registered by name; the four deliverables and the
  // test modules are known already. Application images are unloaded when they return.
  void RegisterModule(const std::string &name, const EFI_GUID &fileGuid, ImageKind kind,
                      const std::string &soPath = "");
  void RegisterFakeImage(const std::string &name, const EFI_GUID &fileGuid, ImageKind kind, FakeImageFn fn);
  // Bytes that LoadImage accepts as SourceBuffer or as a file's content, naming a registered image.
  Bytes ImageFileBytes(const std::string &name) const;
  // The same as an x64 EFI application with PE headers, for the removable-media default path.
  Bytes PeImageFileBytes(const std::string &name) const;
  // Load from the main firmware volume by name (its file GUID), like the boot manager does.
  EFI_HANDLE LoadModule(const std::string &name, const Bytes &loadOptions = {}, EFI_HANDLE parent = nullptr);
  // Image verification: return EFI_SECURITY_VIOLATION (image loads but cannot start) or
  // EFI_ACCESS_DENIED (not loaded) for an image name and full device path.
  std::function<EFI_STATUS(const std::string &name, const Bytes &path)> LoadPolicy;
  EFI_STATUS LoadImageStatus() const { return lastLoadStatus_; }
  RunResult Start(EFI_HANDLE image);
  RunResult Run(const std::string &name, const Bytes &loadOptions = {});  // load + start
  // Runs test code as a scenario, so resets and power cuts in the calls it makes end it cleanly.
  RunResult RunScenario(const std::function<EFI_STATUS()> &body);
  std::string ImageName(EFI_HANDLE image) const;
  std::string CurrentImage() const;  // name of the image on whose behalf calls run ("test" outside)
  EFI_HANDLE MainFvHandle() const { return mainFv_; }
  EFI_HANDLE FindImage(const std::string &name) const;  // most recent loaded image of that name

  // ---- handles and protocols (test side)
  EFI_HANDLE InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface);  // new handle when null
  template <typename T> EFI_HANDLE InstallProtocol(EFI_HANDLE handle, T *iface) {
    return InstallProtocol(handle, ProtocolGuidOf<T>::Value, iface);
  }
  EFI_STATUS UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface);
  void *GetProtocol(EFI_HANDLE handle, const EFI_GUID &guid) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &guid) const;
  bool IsHandle(EFI_HANDLE h) const;
  EFI_HANDLE NewHandleWithPath(std::string_view deviceText);
  EFI_HANDLE NewHandleWithPath(const Bytes &devicePath);
  // A service the platform provides (persists across power cycles); the table is copied and
  // owned by the machine. Returns the interface pointer the modules will see.
  template <typename T> T *ProvideService(const T &table, const EFI_GUID &guid = ProtocolGuidOf<T>::Value) {
    auto p = std::make_shared<T>(table);
    ProvideRaw(guid, p.get(), p);
    return p.get();
  }
  void ProvideRaw(const EFI_GUID &guid, void *iface, std::shared_ptr<void> owner);
  // Marker protocol (NULL interface on a new handle).
  EFI_HANDLE InstallMarker(const EFI_GUID &guid);

  // ---- events, time
  uint64_t Now100ns() const { return clock_; }
  void AdvanceTime(uint64_t t100ns);  // fires due timers, may end the scenario (watchdog)
  EFI_TPL CurrentTpl() const { return tpl_; }
  void SignalEventGroup(const EFI_GUID &group);
  size_t EventGroupSignals(const EFI_GUID &group) const;
  struct WatchdogState {
    UINTN Timeout = 0;
    UINT64 Code = 0;
    uint64_t Deadline = 0;
    bool Armed = false;
  };
  const WatchdogState &Watchdog() const { return watchdog_; }
  EFI_TIME Time{2024, 1, 1, 12, 0, 0, 0, 0, 0x7FF, 0, 0};  // GetTime; advances with the clock
  // Called when WaitForEvent has nothing left to wait for; return true if it made progress
  // (e.g. queued a key). Without progress the scenario ends with Hang.
  std::function<bool()> OnIdle;

  // ---- variables, reset
  VariableStore &Variables() { return vars_; }
  const std::vector<ResetRecord> &Resets() const { return resets_; }
  bool PoweredOff() const { return poweredOff_; }
  // Power on again with the surviving non-volatile state (and CMOS, devices, services).
  void PowerCycle();
  // What a reset does to an image that calls ResetSystem outside a scenario: nothing unwinds,
  // the call returns (real firmware would not) and the reset is recorded.

  // ---- I/O space
  std::vector<uint8_t> Ports = std::vector<uint8_t>(0x10000, 0xFF);
  std::vector<uint8_t> Cmos = std::vector<uint8_t>(128, 0);
  std::vector<uint8_t> ExtCmos = std::vector<uint8_t>(256, 0);
  std::map<uint64_t, uint8_t> Mmio;  // sparse; unset bytes read 0xFF
  static constexpr uint64_t PcieBase = 0xF8000000ULL;
  void SetPciConfig(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset, const Bytes &bytes);
  uint32_t PciConfig32(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset) const;
  std::function<void(uint16_t port, uint8_t width, uint32_t value)> OnPortWrite;  // beyond the arrays
  std::vector<std::pair<uint16_t, uint32_t>> PortWrites;                          // log of OUTs
  // MSRs (unset ones read 0) and what CPUID leaf 1 answers and loads into MSR 0x8B.
  std::map<uint32_t, uint64_t> Msrs;
  std::vector<std::pair<uint32_t, uint64_t>> MsrWrites;
  uint32_t MicrocodeRevision = 0;
  uint32_t CpuidSignature = 0x000906EA;

  // ---- devices
  DeviceRef AddDevice(DeviceRef d);
  std::shared_ptr<FileSystemDevice> AddFileSystem(std::string_view devicePath, std::vector<FileEntry> files);
  // A file system on the handle of a block device (a partition or a whole medium).
  std::shared_ptr<FileSystemDevice> AddFileSystemOn(const DeviceRef &volume, std::vector<FileEntry> files);
  std::shared_ptr<BlockDevice> AddBlockDevice(std::string_view devicePath, Bytes image, UINT32 blockSize = 512,
                                              bool removable = false);
  DeviceRef AddLoadFile(
      std::string_view devicePath,
      std::function<EFI_STATUS(const EFI_DEVICE_PATH_PROTOCOL *rest, BOOLEAN bootPolicy, Bytes &out)> fn);
  ConsoleDevice &Console() { return *console_; }
  std::shared_ptr<GraphicsDevice> AddGraphics(std::string_view devicePath, std::vector<GraphicsMode> modes,
                                              UINT32 startMode = 0);
  // Config bytes go to the machine's PCIe configuration space at the location, so PCI I/O and
  // memory-mapped reads see one register file.
  // rom: what PCI I/O offers as RomImage/RomSize (the card's option ROM, as a PCI bus driver reads it).
  std::shared_ptr<PciDevice> AddPciDevice(std::string_view devicePath, PciLocation at, const Bytes &config,
                                          const Bytes &rom = {});
  std::shared_ptr<UsbDevice> AddUsbDevice(std::string_view devicePath, const EFI_USB_DEVICE_DESCRIPTOR &device,
                                          const EFI_USB_INTERFACE_DESCRIPTOR &interface);
  // Disk Info on the disk's handle; data is Identify (IDE, AHCI, NVMe) or Inquiry (USB, SCSI).
  std::shared_ptr<DiskInfoDevice> AddDiskInfo(const DeviceRef &disk, DiskInterface kind, const Bytes &data);
  std::shared_ptr<StorageSecurityDevice> AddStorageSecurity(const DeviceRef &disk, SecurityResponder responder = {});

  // ---- firmware volume (test side): extra files next to the registered images
  void AddFvFile(const EFI_GUID &fileGuid, EFI_FV_FILETYPE type,
                 const std::vector<std::pair<EFI_SECTION_TYPE, Bytes>> &sections);
  void AddFvRawFile(const EFI_GUID &fileGuid, const Bytes &raw) {
    AddFvFile(fileGuid, EFI_FV_FILETYPE_FREEFORM, {{EFI_SECTION_RAW, raw}});
  }
  void RemoveFvFile(const EFI_GUID &fileGuid);

  // ---- driver model (test side). Drivers persist across power cycles; what they started does not.
  void RegisterDriver(const std::string &name, DriverStartFn start);
  const std::vector<ConnectRecord> &Connects() const { return connects_; }
  // Handles a connect created under the controller, still alive.
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE controller) const;

  // ---- HII (test side)
  EFI_HANDLE HiiAddPackages(const EFI_GUID &listGuid, const std::vector<Bytes> &packages, EFI_HANDLE device = nullptr);
  std::vector<EFI_HANDLE> HiiHandles() const;
  std::optional<std::u16string> HiiString(void *hiiHandle, UINT16 id, const std::string &lang = "");
  // The package lists in the database, in the order they were added, with the driver handle each
  // was published for; and one list as ExportPackageLists gives it.
  struct HiiListInfo {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    EFI_HANDLE Driver;
  };
  std::vector<HiiListInfo> HiiLists() const;
  std::optional<Bytes> HiiExport(EFI_HANDLE hiiHandle) const;

  // internal state, shared by the model's own files
  struct Impl;
  Impl &I() { return *impl_; }

 private:
  friend struct Internals;
  void Boot();      // build tables, base protocols, devices
  void Teardown();  // drop handles, events, images
  std::unique_ptr<Impl> impl_;
  VariableStore vars_;
  std::vector<ResetRecord> resets_;
  std::vector<ScenarioEvent> events_;
  std::vector<std::string> faults_;
  std::shared_ptr<ConsoleDevice> console_;
  std::vector<DeviceRef> devices_;
  std::vector<DeviceRef> connected_;  // added by drivers during a connect: gone at power-off
  std::vector<ConnectRecord> connects_;
  uint64_t clock_ = 0;
  EFI_TPL tpl_ = TPL_APPLICATION;
  WatchdogState watchdog_;
  bool poweredOff_ = false;
  EFI_HANDLE mainFv_ = nullptr;
  EFI_STATUS lastLoadStatus_ = EFI_SUCCESS;
};

// String package built from a list of strings (ids from 1) for a language.
Bytes MakeStringPackage(const std::string &lang, const std::vector<std::u16string> &strings);

// ---- devices

class FileSystemDevice : public Device {
 public:
  std::map<std::u16string, Bytes> Files;  // path -> data; case-folded on lookup
  std::vector<std::u16string> Opened;     // every path opened, as asked
  bool FailOpen = false;
  // What File.Read of a file's data answers when set: a medium that fails under the file.
  EFI_STATUS ReadStatus = EFI_SUCCESS;
  // Writable volumes take Create, Write, Delete, SetInfo and Flush; read-only ones answer
  // EFI_WRITE_PROTECTED as media does.
  bool Writable = false;
  std::set<std::u16string> Dirs;                // empty folders, no leading backslash; folded on lookup
  std::map<std::u16string, UINT64> Attributes;  // folded path -> EFI_FILE_* attribute bits
  std::u16string Label = u"KZDISK";
  std::vector<std::u16string> Deleted;  // folded paths, in order
  size_t WriteCalls = 0, Flushes = 0;
  void Install(Machine &m) override;
  struct Impl;
  std::shared_ptr<Impl> impl;
};
// Files and volume roots the device has open now (a caller that forgets Close shows here).
size_t OpenFileCount(const FileSystemDevice &fs);

class BlockDevice : public Device {
 public:
  Bytes Image;
  UINT32 BlockSize = 512;
  bool Removable = false;
  bool MediaPresent = true;
  size_t Reads = 0, Writes = 0;
  void Install(Machine &m) override;
  struct Impl;
  std::shared_ptr<Impl> impl;
};

class ConsoleDevice : public Device {
 public:
  static constexpr int Columns = 80, Rows = 25;
  std::vector<std::u16string> Screen;      // current rows
  std::vector<std::u16string> Transcript;  // every OutputString, in order
  std::vector<ScriptedKey> Keys;           // pending input, consumed from the front
  size_t ClearScreens = 0;
  // Toggle state (Scroll/Num/Caps Lock) reported with each key; SetState records every change.
  UINT8 ToggleState = EFI_TOGGLE_STATE_VALID;
  std::vector<UINT8> ToggleChanges;
  void PushKey(UINT16 scan, CHAR16 ch, UINT32 shift = 0, uint64_t delay100ns = 0) {
    Keys.push_back({scan, ch, shift, delay100ns});
  }
  void PushText(std::u16string_view s) {
    for (auto c : s) PushKey(0, c);
  }
  std::string ScreenText() const;  // rows joined by newlines, trailing blanks trimmed
  bool ScreenContains(std::u16string_view s) const;
  void Install(Machine &m) override;
  struct Impl;
  std::shared_ptr<Impl> impl;
};

class GraphicsDevice : public Device {
 public:
  std::vector<GraphicsMode> Modes;
  UINT32 StartMode = 0;             // the mode at every power-on
  std::vector<UINT32> ModeChanges;  // every successful SetMode, in order
  size_t Queries = 0, Blts = 0;
  std::vector<uint32_t> Frame;  // current mode's pixels, row by row (0x00RRGGBB)
  UINT32 CurrentMode() const;
  uint32_t Pixel(UINT32 x, UINT32 y) const;
  void Install(Machine &m) override;
  struct Impl;
  std::shared_ptr<Impl> impl;
};

class PciDevice : public Device {
 public:
  PciLocation At;
  UINT64 Supports = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
                    EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  UINT64 Enabled = 0;
  UINT32 ConfigSize = 256;  // 4096 for PCIe extended space
  Bytes Rom;                // RomImage / RomSize
  struct ConfigWrite {
    UINT32 Offset;
    Bytes Data;
  };
  std::vector<ConfigWrite> ConfigWrites;  // every Pci.Write
  std::vector<std::pair<EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64>> AttributeCalls;
  size_t OpenMappings() const;  // Map without Unmap
  void Install(Machine &m) override;
  struct Impl;
  std::shared_ptr<Impl> impl;
};

class UsbDevice : public Device {
 public:
  EFI_USB_DEVICE_DESCRIPTOR DeviceDescriptor{};
  EFI_USB_CONFIG_DESCRIPTOR ConfigDescriptor{};
  EFI_USB_INTERFACE_DESCRIPTOR InterfaceDescriptor{};
  std::vector<EFI_USB_ENDPOINT_DESCRIPTOR> Endpoints;
  std::vector<UINT16> Languages = {USB_LANG_ID_ENGLISH_US};
  std::map<std::pair<UINT16, UINT8>, std::u16string> Strings;  // (language, index) -> text
  void SetString(UINT8 index, std::u16string text, UINT16 lang = USB_LANG_ID_ENGLISH_US) {
    Strings[{lang, index}] = std::move(text);
  }
  size_t PortResets = 0;
  EFI_STATUS PortResetStatus = EFI_SUCCESS;
  // Transfers beyond the descriptor reads; unset ones answer EFI_UNSUPPORTED.
  std::function<EFI_STATUS(const EFI_USB_DEVICE_REQUEST &, EFI_USB_DATA_DIRECTION, Bytes &data, UINT32 *usbStatus)>
      OnControl;
  std::function<EFI_STATUS(UINT8 endpoint, Bytes &data, UINT32 *usbStatus)> OnBulk;
  void Install(Machine &m) override;
  struct Impl;
  std::shared_ptr<Impl> impl;
};

class DiskInfoDevice : public Device {
 public:
  DiskInterface Kind = DiskInterface::Ahci;
  Bytes Identify;                        // IDE, AHCI, NVMe
  Bytes Inquiry;                         // USB, SCSI
  UINT32 Channel = 0, DeviceNumber = 0;  // WhichIde (IDE: channel/device, AHCI: port/multiplier)
  size_t Calls = 0;
  void Install(Machine &m) override;
  struct Impl;
  std::shared_ptr<Impl> impl;
  // ATA IDENTIFY data with the model text in its byte-swapped words; NVMe has it plain at 24.
  static Bytes AtaIdentify(std::string_view model, std::string_view serial = "KZ0001");
  static Bytes NvmeIdentify(std::string_view model, std::string_view serial = "KZ0001");
  static Bytes ScsiInquiry(std::string_view vendor, std::string_view product, uint8_t deviceType = 0);
};

class StorageSecurityDevice : public Device {
 public:
  SecurityResponder Responder;  // unset: protocol 0 lists {0}, anything else EFI_UNSUPPORTED
  std::vector<SecurityCommand> Log;
  void Install(Machine &m) override;
  struct Impl;
  std::shared_ptr<Impl> impl;
};

}  // namespace kzhost
