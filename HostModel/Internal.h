// State shared by the host model's own files. Not for tests.
#pragma once

#include <deque>
#include <list>
#include <set>

#include "HostModel.h"
#include "Uefi/BlockIo.h"
#include "Uefi/FirmwareVolume2.h"
#include "Uefi/LoadFile.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/SimpleFileSystem.h"

namespace kzhost {

// Unwinding. The model unwinds with C++ exceptions rather than setjmp/longjmp: module frames are
// built without exceptions but still carry the default x86-64 unwind tables, so the unwinder
// passes through them, while model and test frames run their destructors (longjmp would skip
// them and LeakSanitizer would then report the skipped containers).
struct ImageExitUnwind {
  EFI_HANDLE Image;
  EFI_STATUS Status;
  UINTN DataSize;
  CHAR16 *Data;
};
struct ScenarioEndUnwind {
  EndReason How;
  EFI_STATUS Status;
};

inline constexpr uint64_t kHandleMagic = 0x4B5A48414E444C45ULL;  // "KZHANDLE"
inline constexpr uint64_t kEventMagic = 0x4B5A4556454E5421ULL;

struct OpenInfo {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 Count;
};

struct ProtocolEntry {
  EFI_GUID Guid;
  void *Iface;
  std::vector<OpenInfo> Opens;
};

struct HandleRec {
  uint64_t Magic = kHandleMagic;
  uint64_t Id;
  bool Alive = true;
  std::vector<ProtocolEntry> Protocols;
  ProtocolEntry *Find(const EFI_GUID &g) {
    for (auto &p : Protocols)
      if (p.Guid == g) return &p;
    return nullptr;
  }
};

struct EventRec {
  uint64_t Magic = kEventMagic;
  bool Alive = true;
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  void *Context;
  bool HasGroup = false;
  EFI_GUID Group{};
  bool Signaled = false;
  bool Queued = false;
  // timer
  EFI_TIMER_DELAY TimerType = TimerCancel;
  uint64_t Period = 0, Due = 0;
  EFI_HANDLE Owner = nullptr;
  std::string OwnerName;
  uint64_t Seq;
  std::function<void()> HostNotify;  // model-internal events (console key waits)
};

struct Registration {
  EFI_GUID Guid;
  EventRec *Event;
  std::deque<EFI_HANDLE> Pending;
  bool Alive = true;
};

struct ModuleInfo {
  std::string Name;
  EFI_GUID FileGuid;
  ImageKind Kind;
  std::string SoPath;
  FakeImageFn Fake;
};

inline constexpr EFI_GUID kLoadedImageGuid = ProtocolGuidOf<EFI_LOADED_IMAGE_PROTOCOL>::Value;
inline constexpr EFI_GUID kLoadedImageDevicePathGuid = gEfiLoadedImageDevicePathProtocolGuid;
inline constexpr EFI_GUID kDevicePathGuid = ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value;
inline constexpr EFI_GUID kKzSetupVolumeFileGuid = {
    0x25D826C7, 0x2784, 0x4437, {0xBF, 0x5A, 0x5F, 0x55, 0xF7, 0xA4, 0x95, 0xEC}};
inline constexpr EFI_GUID kSetupPlatformFileGuid = {
    0xC8F10D96, 0x737F, 0x4F1C, {0x81, 0x33, 0xA9, 0x1C, 0x66, 0x0B, 0x76, 0x0B}};
inline constexpr EFI_GUID kEndOfDxeGroup = {
    0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};
inline constexpr EFI_GUID kReadyToBootGroup = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
inline constexpr EFI_GUID kHostIoGuid = {0x6B1C2E4A, 0x0F3D, 0x4E52, {0x9A, 0x61, 0x2C, 0x77, 0x1E, 0x4D, 0x90, 0xB3}};
inline constexpr EFI_GUID kFv2Guid = ProtocolGuidOf<EFI_FIRMWARE_VOLUME2_PROTOCOL>::Value;
inline constexpr EFI_GUID kSimpleFsGuid = ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value;
inline constexpr EFI_GUID kLoadFileGuid = ProtocolGuidOf<EFI_LOAD_FILE_PROTOCOL>::Value;
inline constexpr EFI_GUID kLoadFile2Guid = ProtocolGuidOf<EFI_LOAD_FILE2_PROTOCOL>::Value;
inline constexpr EFI_GUID kBlockIoGuid = ProtocolGuidOf<EFI_BLOCK_IO_PROTOCOL>::Value;
inline constexpr EFI_GUID kFileInfoGuid = gEfiFileInfoGuid;
inline constexpr EFI_GUID kFsInfoGuid = gEfiFileSystemInfoGuid;

struct ImageRec {
  EFI_HANDLE Handle;
  std::string Name;
  const ModuleInfo *Module;
  void *Dl = nullptr;
  std::string TmpPath;
  EFI_STATUS(EFIAPI *Entry)(EFI_HANDLE, EFI_SYSTEM_TABLE *) = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Li{};
  Bytes FilePath;  // LoadedImage.FilePath (remaining path)
  Bytes FullPath;  // loaded image device path
  Bytes Options;   // copy the model owns; Li.LoadOptions points here unless the loader sets its own
  bool Started = false;
  bool Running = false;
  bool Unloaded = false;
  bool Unstartable = false;  // loaded under a security violation
};

struct HiiState;  // Hii.cpp

struct Machine::Impl {
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  std::vector<EFI_CONFIGURATION_TABLE> Config;
  std::u16string Vendor = u"Kz Host Model";
  std::map<std::string, size_t> Unsupported;

  // pool: live and freed blocks; freed ones are never reused so their bytes stay inspectable
  struct Block {
    size_t Size;
    std::string Image;
    EFI_MEMORY_TYPE Type;
    bool Pages;
    EFI_HANDLE Owner = nullptr;  // image handle; null for test code
    uint64_t Seq = 0;            // machine-wide allocation sequence
    size_t Ordinal = 0;          // n-th allocation of that image name
    bool Abandoned = false;      // its holder was unwound by a reset, power cut, watchdog or hang
  };
  std::map<void *, Block> Live;
  std::vector<std::pair<void *, size_t>> Freed;
  std::vector<void *> Dropped;  // live at a power cycle: unreachable, released at the end
  uint64_t PoolSeq = 0;
  std::map<std::string, size_t> PoolOrdinals;
  std::vector<uint64_t> ScenarioStarts;  // PoolSeq at each open scenario's start
  bool Down = false;                     // a scenario ended the power-on (reset, power cut, watchdog)
  struct Keep {
    std::string Image;
    size_t Size;  // of the blocks kept, or of the root object
    std::string Why;
    const void *Root;  // blocks it reaches are kept; with neither, what the firmware's tables reach
  };
  std::vector<Keep> Keeps;
  std::string SkipLeakCheckWhy;
  std::vector<DroppedPool> DroppedLog;
  size_t PowerCycles = 0;
  size_t PoolAsked = 0;     // allocations counted since FailPoolAllocation
  size_t PoolFailAt = 0;    // 0: none armed
  bool PoolFailed = false;  // the armed one was reached

  // handles (records never freed within a power-on so stale handles stay recognisable)
  std::vector<std::unique_ptr<HandleRec>> Handles;
  std::set<const void *> HandleSet;
  uint64_t NextHandleId = 1;
  std::vector<std::unique_ptr<Registration>> Registrations;
  std::set<const void *> RegistrationSet;

  // events
  std::vector<std::unique_ptr<EventRec>> Events;
  std::set<const void *> EventSet;
  uint64_t EventSeq = 0;
  std::map<std::string, size_t> GroupSignals;  // by GUID text
  std::vector<EFI_TPL> TplStack;

  // images
  std::map<std::string, ModuleInfo> Modules;
  std::map<EFI_HANDLE, std::unique_ptr<ImageRec>> Images;
  std::vector<ImageRec *> ImageOrder;
  struct Ctx {
    EFI_HANDLE Image;
    std::string Name;
  };
  std::vector<Ctx> CtxStack;
  int ScenarioDepth = 0;
  std::string TmpDir;
  uint64_t MonotonicCount = 0;
  UINT32 HighMonotonicCount = 0;

  // services that persist across power cycles
  struct Service {
    EFI_GUID Guid;
    void *Iface;
    std::shared_ptr<void> Owner;
  };
  std::vector<Service> Services;

  std::shared_ptr<HiiState> Hii;
  // Model parts that become ready at a known virtual time (scripted keys), for WaitForEvent.
  std::vector<std::function<std::optional<uint64_t>()>> WakeSources;
  EFI_HANDLE FirmwareImage = nullptr;
  struct FvFile {
    UINT8 Type;
    std::vector<std::pair<UINT8, Bytes>> Sections;  // in file order; a type may repeat (instances)
  };
  std::map<std::string, FvFile> FvExtra;  // by GUID text
  EFI_HANDLE IoHandle = nullptr;

  // driver model: drivers persist; what they started is per power-on
  struct Driver {
    std::string Name;
    DriverStartFn Start;
  };
  std::vector<Driver> Drivers;
  std::set<std::pair<size_t, EFI_HANDLE>> Started;  // (driver index, controller)
  std::map<EFI_HANDLE, std::vector<EFI_HANDLE>> Children;
  int ConnectDepth = 0;
};

// Access to the Machine's private state for the model's own files.
struct Internals {
  static EFI_TPL &Tpl(Machine &m) { return m.tpl_; }
  static uint64_t &Clock(Machine &m) { return m.clock_; }
  static Machine::WatchdogState &Watchdog(Machine &m) { return m.watchdog_; }
  static std::vector<ResetRecord> &Resets(Machine &m) { return m.resets_; }
  static bool &PoweredOff(Machine &m) { return m.poweredOff_; }
  static EFI_HANDLE &MainFv(Machine &m) { return m.mainFv_; }
  static EFI_STATUS &LastLoad(Machine &m) { return m.lastLoadStatus_; }
  static std::shared_ptr<ConsoleDevice> &Console(Machine &m) { return m.console_; }
  static std::vector<DeviceRef> &Connected(Machine &m) { return m.connected_; }
  static std::vector<ConnectRecord> &ConnectLog(Machine &m) { return m.connects_; }
  static std::vector<VariableStore::Injection> &Injections(VariableStore &v) { return v.injections_; }
  static size_t &TooSmall(VariableStore &v) { return v.tooSmall_; }
  static size_t &Reads(VariableStore &v) { return v.reads_; }
  static std::vector<VariableWrite> &Log(VariableStore &v) { return v.log_; }
  static std::map<VariableKey, VariableStore::Var> &Vars(VariableStore &v) { return v.vars_; }
  static std::map<VariableKey, EFI_STATUS> &ReadFaults(VariableStore &v) { return v.readFaults_; }
};

// helpers shared across files
void ArmWatchdog(UINTN timeoutSeconds, UINT64 code);
EFI_EVENT CreateHostWaitEvent(std::function<void()> check);
void SetEventSignaled(EFI_EVENT ev);
const ModuleInfo *ModuleFromBytes(const uint8_t *p, size_t n);
bool ModuleObjectExists(const std::string &name);  // NAME.so in the host module folder
HandleRec *AsHandle(EFI_HANDLE h);                 // null if not a live handle
EventRec *AsEvent(EFI_EVENT e);
EFI_STATUS InstallOne(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface);
EFI_STATUS UninstallOne(EFI_HANDLE handle, const EFI_GUID &guid, void *iface);
EFI_STATUS LocateDevicePathImpl(const EFI_GUID &guid, const EFI_DEVICE_PATH_PROTOCOL **dp, EFI_HANDLE *device);
void *PoolAlloc(size_t size, const std::string &owner, EFI_MEMORY_TYPE type = EfiBootServicesData);
// True when the pool allocation a module's call asks for now is the one FailPoolAllocation armed.
bool PoolAllocationFails();
void PoolChangeOwner(void *p, EFI_HANDLE image, const std::string &owner);
// Scenario bracket for the pool check: what an unwound scenario's holders allocated is abandoned.
void ScenarioBegin();
void ScenarioEnd(EndReason how);
// The leak check: at a power cycle (or at the end of a machine a scenario took down) pool of
// images still loaded is dropped, and reported at a power cycle; otherwise everything live must
// be freed or declared kept.
void CheckPool(Machine &m, bool atPowerCycle);
EFI_STATUS SignalEventImpl(EventRec *e);
void DispatchNotifies();
void FireTimers();
void ResetEventState();
void ShutdownImages();
void InstallBootServices(EFI_BOOT_SERVICES &bs);
void InstallRuntimeServices(EFI_RUNTIME_SERVICES &rt);
void InstallImageServices(EFI_BOOT_SERVICES &bs);
void InstallHandleServices(EFI_BOOT_SERVICES &bs);
void InstallEventServices(EFI_BOOT_SERVICES &bs);
void InstallConnectServices(EFI_BOOT_SERVICES &bs);
void InstallIo(Machine &m);
void InstallMainFv(Machine &m);
void InstallHii(Machine &m);
void ResetDriverState(Machine &m);  // at power-off: started drivers and their children go
size_t CountUnsupported(const char *slot);
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *n);
bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL *n);
UINT16 NodeLen(const EFI_DEVICE_PATH_PROTOCOL *n);
std::u16string FoldCase(std::u16string_view s);
const EFI_BLOCK_IO_MEDIA *MediaOf(const std::shared_ptr<Device> &d);  // null unless a block device

// Runs a callback on behalf of an image (pool and faults are attributed to it).
struct OnBehalf {
  explicit OnBehalf(EFI_HANDLE image, const std::string &name);
  ~OnBehalf();
};

}  // namespace kzhost
