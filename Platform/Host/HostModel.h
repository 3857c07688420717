// Host firmware model: a stateful stand-in for UEFI firmware that module shared objects run
// against in tests. It fills every table slot, keeps real state (pool, handles, events, images,
// variables, HII, devices) and checks its callers: misuse is recorded as a fault that fails the
// test unless the test takes it with TakeFaults().
//
// One Machine is live at a time (the table functions have no context pointer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Uefi/UefiBase.h"
#include "Uefi/SystemTable.h"
#include "Uefi/DevicePath.h"
#include "Uefi/SimpleText.h"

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
Bytes FilePathNode(std::u16string_view path);                // one node, no end
Bytes AppendPath(const Bytes &base, const Bytes &nodes);     // base ends with an end node

enum class EndReason {
  Returned,   // entry point returned
  Exited,     // gBS->Exit unwound the image
  Reset,      // ResetSystem
  PowerLost,  // injected power cut during a variable write
  Watchdog,   // watchdog expired on the virtual clock
  Hang,       // WaitForEvent with nothing that could ever signal
  NotStarted, // StartImage refused
};
const char *EndReasonName(EndReason r);

struct RunResult {
  EFI_STATUS Status = EFI_SUCCESS;
  EndReason How = EndReason::Returned;
  std::u16string ExitData;
  bool Ended() const { return How == EndReason::Reset || How == EndReason::PowerLost || How == EndReason::Watchdog || How == EndReason::Hang; }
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
  Bytes Data;          // as passed (empty for deletes)
  EFI_STATUS Result;
  std::string Image;   // name of the image that wrote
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
  static constexpr uint8_t PoisonByte = 0xA5;

  // Fault injection, counted from now: n = 1 is the next write.
  void FailWrite(size_t n, EFI_STATUS status);
  void CutPowerBeforeWrite(size_t n);  // that write is lost, the scenario ends with PowerLost
  void CutPowerAfterWrite(size_t n);   // that write is kept, then the scenario ends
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

 public:
  struct Injection {
    size_t AtWrite;  // absolute write index (1-based)
    enum { Fail, CutBefore, CutAfter } What;
    EFI_STATUS Status;
  };

 private:
  std::vector<Injection> injections_;
};

struct PoolBlock {
  void *Ptr;
  size_t Size;
  std::string Image;
  EFI_MEMORY_TYPE Type;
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

 protected:
  friend class Machine;
  virtual void Install(class Machine &m) = 0;
  EFI_HANDLE handle_ = nullptr;
  Bytes path_;
};
using DeviceRef = std::shared_ptr<Device>;

struct FileEntry {
  std::u16string Path;  // "\\EFI\\BOOT\\BOOTX64.EFI"; directories are implied
  Bytes Data;
};

class FileSystemDevice;
class BlockDevice;
class ConsoleDevice;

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
  std::vector<PoolBlock> LeakedPool(const std::string &image) const;  // live blocks of that image
  std::vector<PoolBlock> LivePool() const;
  void ExpectNoLeaks();                            // test failure per leaked block (all images)
  void ExpectNoLeaks(const std::string &image);
  bool FreedPoolContains(const Bytes &needle) const;
  bool FreedPoolContains(std::u16string_view s) const;  // UTF-16 without terminator
  bool FreedPoolContains(std::string_view s) const;     // ASCII bytes
  // Test code allocating on an image's behalf (ownership handed to a module).
  void *AllocateForImage(const std::string &image, size_t size);

  // ---- modules and images
  // Modules from the host module folder are registered by name; the four deliverables and the
  // test modules are known already. Application images are unloaded when they return.
  void RegisterModule(const std::string &name, const EFI_GUID &fileGuid, ImageKind kind,
                      const std::string &soPath = "");
  void RegisterFakeImage(const std::string &name, const EFI_GUID &fileGuid, ImageKind kind, FakeImageFn fn);
  // Bytes that LoadImage accepts as SourceBuffer or as a file's content, naming a registered image.
  Bytes ImageFileBytes(const std::string &name) const;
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

  // ---- devices
  DeviceRef AddDevice(DeviceRef d);
  std::shared_ptr<FileSystemDevice> AddFileSystem(std::string_view devicePath, std::vector<FileEntry> files);
  std::shared_ptr<BlockDevice> AddBlockDevice(std::string_view devicePath, Bytes image, UINT32 blockSize = 512,
                                              bool removable = false);
  DeviceRef AddLoadFile(std::string_view devicePath,
                        std::function<EFI_STATUS(const EFI_DEVICE_PATH_PROTOCOL *rest, BOOLEAN bootPolicy, Bytes &out)> fn);
  ConsoleDevice &Console() { return *console_; }

  // ---- HII (test side)
  EFI_HANDLE HiiAddPackages(const EFI_GUID &listGuid, const std::vector<Bytes> &packages, EFI_HANDLE device = nullptr);
  std::vector<EFI_HANDLE> HiiHandles() const;
  std::optional<std::u16string> HiiString(void *hiiHandle, UINT16 id, const std::string &lang = "");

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
  std::map<std::u16string, Bytes> Files;  // upper-cased path -> data; key case-folded on lookup
  std::vector<std::u16string> Opened;     // every path opened, as asked
  bool FailOpen = false;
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
  std::vector<std::u16string> Screen;       // current rows
  std::vector<std::u16string> Transcript;   // every OutputString, in order
  std::vector<ScriptedKey> Keys;            // pending input, consumed from the front
  size_t ClearScreens = 0;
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

}  // namespace kzhost
