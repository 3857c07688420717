// Simulated devices: the console (screen as text rows, scripted keys), read-only file systems
// from an in-memory tree, block devices over image bytes, Load File devices.
#include <cstring>

#include "Internal.h"

namespace kzhost {
namespace {

Machine &M() { return Machine::Current(); }

// Each path has its own heap object, so the returned pointer stays valid when the vector grows.
Bytes *KeepPath(Bytes b) {
  static std::vector<std::unique_ptr<Bytes>> keep;  // device paths outlive power cycles
  keep.push_back(std::make_unique<Bytes>(std::move(b)));
  return keep.back().get();
}

}  // namespace

DeviceRef Machine::AddDevice(DeviceRef d) {
  // Added by a driver during a connect: exists until disconnect or power-off, like a child.
  (impl_->ConnectDepth > 0 ? connected_ : devices_).push_back(d);
  d->Install(*this);
  return d;
}

// ================================================================ console

struct ConsoleDevice::Impl {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InEx{};
  // Machine time at which the last key was taken, or of the power-on before that. The front key's
  // delay counts from here.
  uint64_t LastKeyAt = 0;
  // Makes the notify functions run once per key, however often the keyboard is polled before the
  // key is read.
  bool FrontNotified = false;
  struct Notify {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Fn;
  };
  // Held by pointer because the address of an entry is the registration handle given to the
  // caller.
  std::vector<std::unique_ptr<Notify>> Notifies;
};

namespace {

// The most recently installed console. The callbacks use it and not their protocol argument, so
// one console is active at a time.
ConsoleDevice *gConsole = nullptr;

// Dropping the top row and adding a blank one keeps the row count constant; the caller puts the
// cursor back on the last row.
void Scroll(ConsoleDevice &c) {
  c.Screen.erase(c.Screen.begin());
  c.Screen.push_back(std::u16string(ConsoleDevice::Columns, u' '));
}

EFI_STATUS EFIAPI ConReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) {
  // Clears the text and homes the cursor but leaves the attribute and the cursor's visibility as
  // they were.
  gConsole->Screen.assign(ConsoleDevice::Rows, std::u16string(ConsoleDevice::Columns, u' '));
  gConsole->impl->Mode.CursorColumn = gConsole->impl->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *s) {
  if (!s) return EFI_INVALID_PARAMETER;
  auto &c = *gConsole;
  auto &md = c.impl->Mode;
  // Collects the string as sent, control characters included, for one Transcript entry per call,
  // while Screen shows the result after they are applied.
  std::u16string text;
  for (; *s; ++s) {
    text.push_back(*s);
    switch (*s) {
      case u'\r': md.CursorColumn = 0; break;
      case u'\n':
        // A line feed changes the row and keeps the column, so a caller needs "\r\n" to start a
        // new line at the left edge.
        if (++md.CursorRow >= ConsoleDevice::Rows) {
          Scroll(c);
          md.CursorRow = ConsoleDevice::Rows - 1;
        }
        break;
      case u'\b':
        if (md.CursorColumn > 0) --md.CursorColumn;
        break;
      default:
        c.Screen[md.CursorRow][md.CursorColumn] = *s;
        // Wrapping happens as soon as the last column is filled, not at the next character, so the
        // cursor is always a valid index into Screen.
        if (++md.CursorColumn >= ConsoleDevice::Columns) {
          md.CursorColumn = 0;
          if (++md.CursorRow >= ConsoleDevice::Rows) {
            Scroll(c);
            md.CursorRow = ConsoleDevice::Rows - 1;
          }
        }
    }
  }
  c.Transcript.push_back(text);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *s) {
  return s ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI ConQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode, UINTN *cols, UINTN *rows) {
  if (!cols || !rows) return EFI_INVALID_PARAMETER;
  if (mode != 0) return EFI_UNSUPPORTED;
  *cols = ConsoleDevice::Columns;
  *rows = ConsoleDevice::Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o, UINTN mode) {
  if (mode != 0) return EFI_UNSUPPORTED;
  return ConReset(o, FALSE);
}

EFI_STATUS EFIAPI ConSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN a) {
  if (a > 0x7F) return EFI_UNSUPPORTED;
  // The attribute is stored in the mode only; Screen holds characters without colours.
  gConsole->impl->Mode.Attribute = INT32(a);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *o) {
  // Counts explicit ClearScreen calls. Reset and SetMode also blank the screen but reach ConReset
  // without passing here.
  ++gConsole->ClearScreens;
  return ConReset(o, FALSE);
}

EFI_STATUS EFIAPI ConSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN col, UINTN row) {
  // ConOutputString indexes Screen with the cursor unchecked, so positions outside the grid must
  // be refused here.
  if (col >= ConsoleDevice::Columns || row >= ConsoleDevice::Rows) return EFI_UNSUPPORTED;
  gConsole->impl->Mode.CursorColumn = INT32(col);
  gConsole->impl->Mode.CursorRow = INT32(row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN v) {
  gConsole->impl->Mode.CursorVisible = v;
  return EFI_SUCCESS;
}

// The front key is "pressed" once its delay has passed since the previous key was taken.
bool KeyReady() {
  auto &c = *gConsole;
  if (c.Keys.empty()) return false;
  // With the last key taken at 1000 and a delay of 500, the key is ready from 1500 on, that moment
  // included.
  if (M().Now100ns() < c.impl->LastKeyAt + c.Keys.front().Delay100ns) return false;
  if (!c.impl->FrontNotified) {
    // Set before the callbacks run, so that one which polls the keyboard itself does not start a
    // second round of notifications.
    c.impl->FrontNotified = true;
    EFI_KEY_DATA kd{{c.Keys.front().ScanCode, c.Keys.front().Char},
                    {c.Keys.front().ShiftState | EFI_SHIFT_STATE_VALID, 0}};
    // The matching functions are gathered first because a callback may register or unregister,
    // which would change Notifies during the loop. Scan code and character must match; the shift
    // state is not compared.
    std::vector<EFI_KEY_NOTIFY_FUNCTION> fns;
    for (auto &n : c.impl->Notifies)
      if (n->Key.Key.ScanCode == kd.Key.ScanCode && n->Key.Key.UnicodeChar == kd.Key.UnicodeChar) fns.push_back(n->Fn);
    for (auto fn : fns) fn(&kd);
  }
  return true;
}

EFI_STATUS TakeKey(EFI_KEY_DATA *kd) {
  // KeyReady also delivers the notifications, so they run before the key leaves the queue.
  if (!KeyReady()) return EFI_NOT_READY;
  auto &c = *gConsole;
  ScriptedKey k = c.Keys.front();
  c.Keys.erase(c.Keys.begin());
  // Restarts the delay for the next key and, with the flag below, lets that key notify in its
  // turn.
  c.impl->LastKeyAt = M().Now100ns();
  c.impl->FrontNotified = false;
  *kd = {{k.ScanCode, k.Char}, {k.ShiftState | EFI_SHIFT_STATE_VALID, c.ToggleState}};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI InRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key) {
  if (!key) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA kd;
  // Both input protocols take from the same queue, so a key read through one is gone for the
  // other. This one passes on the key without its shift and toggle state.
  EFI_STATUS st = TakeKey(&kd);
  if (!EFI_ERROR(st)) *key = kd.Key;
  return st;
}
EFI_STATUS EFIAPI InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI InExRead(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, EFI_KEY_DATA *kd) {
  if (!kd) return EFI_INVALID_PARAMETER;
  return TakeKey(kd);
}
EFI_STATUS EFIAPI InExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, UINT8 *s) {
  if (!s) return EFI_INVALID_PARAMETER;
  if (!(*s & EFI_TOGGLE_STATE_VALID)) {
    // Without the valid bit the request means nothing; a caller that forgot it has a bug.
    M().Fault("SetState without EFI_TOGGLE_STATE_VALID");
    return EFI_UNSUPPORTED;
  }
  // Later keys report this state through TakeKey, and ToggleChanges keeps the sequence of accepted
  // requests.
  gConsole->ToggleState = *s;
  gConsole->ToggleChanges.push_back(*s);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI InExRegister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, EFI_KEY_DATA *kd, EFI_KEY_NOTIFY_FUNCTION fn,
                               VOID **handle) {
  if (!kd || !fn || !handle) return EFI_INVALID_PARAMETER;
  // The handle is the address of this heap entry. It stays good until the entry is unregistered or
  // the next Install clears the list.
  gConsole->impl->Notifies.push_back(
      std::make_unique<ConsoleDevice::Impl::Notify>(ConsoleDevice::Impl::Notify{*kd, fn}));
  *handle = gConsole->impl->Notifies.back().get();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI InExUnregister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, VOID *handle) {
  auto &v = gConsole->impl->Notifies;
  // The handle is compared by address and not dereferenced, so an unknown or already removed one
  // simply ends in EFI_INVALID_PARAMETER.
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].get() == handle) {
      v.erase(v.begin() + long(i));
      return EFI_SUCCESS;
    }
  return EFI_INVALID_PARAMETER;
}

}  // namespace

void ConsoleDevice::Install(Machine &m) {
  gConsole = this;
  // Kept over power cycles, so the protocol structures stay at the same addresses while their
  // contents are set up again below. Keys still in the script are not touched.
  if (!impl) impl = std::make_shared<Impl>();
  auto &i = *impl;
  // Registrations belong to the previous power-on and must not fire in this one.
  i.Notifies.clear();
  i.LastKeyAt = m.Now100ns();
  i.FrontNotified = false;
  // One mode, numbered 0 and current, then the attribute, the cursor at column 0 and row 0, and
  // the cursor visible.
  i.Mode = {1, 0, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), 0, 0, TRUE};
  i.Out = {ConReset,        ConOutputString, ConTestString, ConQueryMode,    ConSetMode,
           ConSetAttribute, ConClearScreen,  ConSetCursor,  ConEnableCursor, &i.Mode};
  Screen.assign(Rows, std::u16string(Columns, u' '));
  // A ready key signals the wait events of both input protocols, so it does not matter which of
  // them the caller waits on.
  auto check = [] {
    if (KeyReady()) {
      SetEventSignaled(gConsole->impl->In.WaitForKey);
      SetEventSignaled(gConsole->impl->InEx.WaitForKeyEx);
    }
  };
  i.In = {InReset, InRead, CreateHostWaitEvent(check)};
  i.InEx = {InExReset, InExRead, CreateHostWaitEvent(check), InExSetState, InExRegister, InExUnregister};
  // Reports when the front key becomes due, or nothing if the script is empty. The sum must stay
  // the same as the test in KeyReady, or a wake-up could come at a time when the key is not ready
  // yet.
  m.I().WakeSources.push_back([]() -> std::optional<uint64_t> {
    auto &c = *gConsole;
    if (c.Keys.empty()) return std::nullopt;
    return c.impl->LastKeyAt + c.Keys.front().Delay100ns;
  });
  // Static so the text is parsed and kept once, not again at every power-on.
  static Bytes *inPath = KeepPath(DevicePathFromText("PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(0x0303D041,0x0)"));
  static Bytes *outPath = KeepPath(DevicePathFromText("PciRoot(0x0)/Pci(0x2,0x0)/Acpi(0x00010100,0x0)"));
  // Both start null so the first InstallOne on each supplies the handle, and the following calls
  // add their protocols to it.
  EFI_HANDLE in = nullptr, out = nullptr;
  InstallOne(&in, ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>::Value, &i.In);
  InstallOne(&in, ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>::Value, &i.InEx);
  InstallOne(&in, kDevicePathGuid, inPath->data());
  InstallOne(&out, ProtocolGuidOf<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>::Value, &i.Out);
  InstallOne(&out, kDevicePathGuid, outPath->data());
  handle_ = out;
  auto *st = m.SystemTable();
  st->ConsoleInHandle = in;
  st->ConIn = &i.In;
  st->ConsoleOutHandle = out;
  st->ConOut = &i.Out;
  st->StandardErrorHandle = out;
  // Error output shares the output protocol, so it lands on the same Screen and in the same
  // Transcript.
  st->StdErr = &i.Out;
}

// Trailing blanks are removed from each row, but an empty row still yields its newline, so line
// numbers match screen rows.
std::string ConsoleDevice::ScreenText() const {
  std::string out;
  for (auto &r : Screen) {
    std::string line = Narrow(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

bool ConsoleDevice::ScreenContains(std::u16string_view s) const {
  // Rows are searched one at a time, so text that wrapped onto the next row is not found.
  for (auto &r : Screen)
    if (r.find(s) != std::u16string::npos) return true;
  return false;
}

// ================================================================ file systems

namespace {

using FileProtocol = EFI_FILE_PROTOCOL;
using SfsProtocol = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

struct FileObj {
  FileProtocol P;  // first: the protocol pointer is the object pointer
  FileSystemDevice *Fs;
  std::u16string Path;  // folded, no leading backslash, "" is the root
  bool Dir;
  // The mode the handle was opened with; writing, flushing, deleting, renaming and resizing depend
  // on its write bit.
  UINT64 Mode;
  // A byte offset for a file, but the index of the next child for a directory.
  UINT64 Pos = 0;
};

// Protocol instance -> device; entries leave with their device so later machines never see them.
std::map<SfsProtocol *, FileSystemDevice *> gFsByProtocol;

}  // namespace

struct FileSystemDevice::Impl {
  SfsProtocol Sfs;
  // Owns the open handles and is also the test of validity: a pointer not in this set is not an
  // open file.
  std::set<FileObj *> Open;
  // Handles a caller left open are freed here with the device.
  ~Impl() {
    gFsByProtocol.erase(&Sfs);
    for (auto *f : Open) delete f;
  }
};

namespace {

// Checks with count first, since indexing the map with an unknown pointer would insert a null
// entry.
FileSystemDevice *gFsOf(SfsProtocol *p) { return gFsByProtocol.count(p) ? gFsByProtocol[p] : nullptr; }

FileObj *FindOpen(FileProtocol *p) {
  // Looks the address up without dereferencing it, so a pointer to a closed handle can be tested.
  for (auto &[sp, fs] : gFsByProtocol)
    if (fs->impl->Open.count(reinterpret_cast<FileObj *>(p))) return reinterpret_cast<FileObj *>(p);
  return nullptr;
}

// A handle that is closed (or never was) is a caller bug: fault, then answer as firmware would.
FileObj *AsFile(FileProtocol *p, const char *call) {
  FileObj *f = FindOpen(p);
  if (!f) M().Fault(std::string("File.") + call + " on a file handle that is not open");
  return f;
}

// Gives the comparison key: "\EFI\Boot" and "efi\boot" normalise to the same string. Stored names
// keep their own spelling, so both sides of a comparison go through this.
std::u16string Norm(std::u16string_view k) {
  std::u16string f = FoldCase(k);
  if (!f.empty() && f[0] == u'\\') f.erase(0, 1);
  return f;
}

bool Under(const std::u16string &f, const std::u16string &dir) {
  // Requiring the backslash keeps "efi2\x" from counting as inside "efi". A folder is not under
  // itself, and the root, being empty, has to be handled by the callers.
  return f.size() > dir.size() && f.compare(0, dir.size(), dir) == 0 && f[dir.size()] == u'\\';
}

bool IsDir(FileSystemDevice *fs, const std::u16string &path) {
  // Folders need no entry of their own: a file at "\EFI\Boot\x.efi" makes both "EFI" and
  // "EFI\Boot" exist. Dirs adds those that may be empty.
  if (path.empty()) return true;
  for (auto &[k, v] : fs->Files)
    if (Under(Norm(k), path)) return true;
  for (auto &d : fs->Dirs)
    if (Norm(d) == path || Under(Norm(d), path)) return true;
  return false;
}

// The stored spelling of a folded path, so files created in a folder keep the folder's case.
std::u16string StoredCase(FileSystemDevice *fs, const std::u16string &path) {
  // The folded key is compared but the cut is made from the unfolded one, which relies on folding
  // keeping the length. For the folded path of EFI\Boot, the key "\EFI\Boot\x.efi" yields
  // "EFI\Boot".
  auto match = [&](std::u16string k) -> std::optional<std::u16string> {
    if (!k.empty() && k[0] == u'\\') k.erase(0, 1);
    std::u16string f = FoldCase(k);
    if (f == path || Under(f, path)) return k.substr(0, path.size());
    return std::nullopt;
  };
  for (auto &d : fs->Dirs)
    if (auto m = match(d)) return *m;
  for (auto &[k, v] : fs->Files)
    if (auto m = match(k)) return *m;
  // With no match the folded path itself is returned.
  return path;
}

// Removes just the folder's own entry; callers see to it that nothing is left beneath.
bool EraseDir(FileSystemDevice *fs, const std::u16string &path) {
  for (auto it = fs->Dirs.begin(); it != fs->Dirs.end(); ++it)
    if (Norm(*it) == path) {
      fs->Dirs.erase(it);
      return true;
    }
  return false;
}

std::map<std::u16string, Bytes>::iterator FindEntry(FileSystemDevice *fs, const std::u16string &path) {
  // A scan, not a map lookup, because the keys hold the stored spelling and cannot be searched by
  // a folded path.
  for (auto it = fs->Files.begin(); it != fs->Files.end(); ++it)
    if (Norm(it->first) == path) return it;
  return fs->Files.end();
}

// The pointer leads into Files, so it is good until that entry is erased or Rename replaces the
// map.
Bytes *FindFile(FileSystemDevice *fs, const std::u16string &path) {
  auto it = FindEntry(fs, path);
  return it == fs->Files.end() ? nullptr : &it->second;
}

std::vector<std::u16string> Children(FileSystemDevice *fs, const std::u16string &dir) {
  // Keyed by folded name so that "\EFI\a" and "\efi\b" list one child, spelled as first met. The
  // map's order also gives repeated listings of an unchanged folder the same sequence, which
  // FRead's index depends on.
  std::map<std::u16string, std::u16string> names;  // folded -> as stored
  std::u16string prefix = dir.empty() ? u"" : dir + u"\\";
  auto add = [&](std::u16string f) {
    if (!f.empty() && f[0] == u'\\') f.erase(0, 1);
    if (FoldCase(f).compare(0, prefix.size(), prefix) != 0 || f.size() <= prefix.size()) return;
    std::u16string rest = f.substr(prefix.size());
    // Keeps the first component: "Boot\x.efi" becomes "Boot", and a name without a backslash is
    // kept whole.
    rest = rest.substr(0, rest.find(u'\\'));
    names.emplace(FoldCase(rest), rest);
  };
  for (auto &[k, v] : fs->Files) add(k);
  for (auto &d : fs->Dirs) add(d);
  std::vector<std::u16string> out;
  for (auto &[f, n] : names) out.push_back(n);
  return out;
}

UINT64 AttributesOf(FileSystemDevice *fs, const std::u16string &path, bool dir) {
  auto it = fs->Attributes.find(path);
  // A recorded value wins. Otherwise files on a volume that is not writable count as read-only,
  // while folders and writable volumes start with no bits.
  UINT64 a = it != fs->Attributes.end() ? it->second : (fs->Writable || dir ? 0 : EFI_FILE_READ_ONLY);
  // The directory bit follows from what the path is, whatever the stored value says.
  return dir ? (a | EFI_FILE_DIRECTORY) : (a & ~EFI_FILE_DIRECTORY);
}

Bytes FileInfo(FileSystemDevice *fs, const std::u16string &path, const std::u16string &name) {
  bool dir = IsDir(fs, path);
  const Bytes *data = dir ? nullptr : FindFile(fs, path);
  // The fixed part comes first and the name is appended after it, so Size covers both.
  Bytes b(SIZE_OF_EFI_FILE_INFO, 0);
  Bytes n = Utf16Bytes(name);
  b.insert(b.end(), n.begin(), n.end());
  auto *info = reinterpret_cast<EFI_FILE_INFO *>(b.data());
  info->Size = b.size();
  info->FileSize = info->PhysicalSize = data ? data->size() : 0;
  info->Attribute = AttributesOf(fs, path, dir);
  return b;
}

EFI_STATUS PutInfo(const Bytes &info, UINTN *size, VOID *buf) {
  // The size is tested before the buffer pointer, so a caller can pass 0 and a null buffer to
  // learn how much it needs.
  if (*size < info.size()) {
    *size = info.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buf) return EFI_INVALID_PARAMETER;
  memcpy(buf, info.data(), info.size());
  *size = info.size();
  return EFI_SUCCESS;
}

// Resolves a name against a directory: parts keep the caller's case, the result is folded too.
void Resolve(const std::u16string &from, const std::u16string &req, std::u16string &folded, std::u16string &asGiven) {
  // An example: from "efi\boot" with "..\Tools\x.efi" gives "efi\Tools\x.efi" in asGiven and its
  // case-folded form in folded.
  std::vector<std::u16string> parts;
  auto split = [&](const std::u16string &s) {
    std::u16string cur;
    // The added backslash flushes the last component through the same branch as the others.
    for (char16_t c : s + u"\\") {
      if (c != u'\\') {
        cur.push_back(c);
        continue;
      }
      if (cur == u"..") {
        // Going up from the root stays at the root.
        if (!parts.empty()) parts.pop_back();
      } else if (!cur.empty() && cur != u".") {
        parts.push_back(cur);
      }
      cur.clear();
    }
  };
  // A name with a leading backslash is absolute and ignores the starting directory.
  if (req.empty() || req[0] != u'\\') split(from);
  split(req);
  asGiven.clear();
  for (auto &p : parts) asGiven += (asGiven.empty() ? u"" : u"\\") + p;
  folded = FoldCase(asGiven);
}

// "efi\boot" gives "efi", and a top-level name gives the empty string, which is the root.
std::u16string Parent(const std::u16string &path) {
  size_t at = path.rfind(u'\\');
  return at == std::u16string::npos ? u"" : path.substr(0, at);
}

std::u16string LeafOf(const std::u16string &path) {
  size_t at = path.rfind(u'\\');
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

FileObj *NewFile(FileSystemDevice *fs, const std::u16string &path, bool dir, UINT64 mode);

EFI_STATUS EFIAPI FOpen(FileProtocol *self, FileProtocol **out, const CHAR16 *name, UINT64 mode, UINT64 attrs) {
  FileObj *f = AsFile(self, "Open");
  if (!f || !out || !name) return EFI_INVALID_PARAMETER;
  std::u16string req(name);
  // Logged before the checks that follow, so refused and missing names are recorded as well.
  f->Fs->Opened.push_back(req);
  constexpr UINT64 kRw = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  if (mode != EFI_FILE_MODE_READ && mode != kRw && mode != (kRw | EFI_FILE_MODE_CREATE)) {
    M().Fault("File.Open with an open mode that is no valid combination");
    return EFI_INVALID_PARAMETER;
  }
  if ((mode & EFI_FILE_MODE_WRITE) && !f->Fs->Writable) return EFI_WRITE_PROTECTED;
  if (f->Fs->FailOpen) return EFI_DEVICE_ERROR;
  std::u16string path, given;
  Resolve(f->Path, req, path, given);
  FileSystemDevice *fs = f->Fs;
  // An existing folder or file is simply opened even when creation is asked for; attrs matters for
  // new entries alone.
  if (IsDir(fs, path)) {
    *out = &NewFile(fs, path, true, mode)->P;
    return EFI_SUCCESS;
  }
  if (FindFile(fs, path)) {
    if ((mode & EFI_FILE_MODE_WRITE) && (AttributesOf(fs, path, false) & EFI_FILE_READ_ONLY)) return EFI_ACCESS_DENIED;
    *out = &NewFile(fs, path, false, mode)->P;
    return EFI_SUCCESS;
  }
  if (!(mode & EFI_FILE_MODE_CREATE)) return EFI_NOT_FOUND;
  if (attrs & ~EFI_FILE_VALID_ATTR) return EFI_INVALID_PARAMETER;
  // Creation does not make missing parent folders.
  if (path.empty() || !IsDir(fs, Parent(path))) return EFI_NOT_FOUND;
  bool dir = attrs & EFI_FILE_DIRECTORY;
  std::u16string parent = Parent(path);
  // The parent keeps the spelling it already has and the leaf takes the caller's: opening
  // "efi\New.txt" where the folder is stored as "EFI" creates "EFI\New.txt".
  std::u16string stored = (parent.empty() ? u"" : StoredCase(fs, parent) + u"\\") + LeafOf(given);
  // New folders are stored without a leading backslash and new files with one; Norm evens this out
  // for lookups.
  if (dir) fs->Dirs.insert(stored);
  else fs->Files[u"\\" + stored] = {};
  // The directory bit is left out because AttributesOf derives it.
  fs->Attributes[path] = attrs & ~EFI_FILE_DIRECTORY;
  *out = &NewFile(fs, path, dir, mode)->P;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FClose(FileProtocol *self) {
  FileObj *f = AsFile(self, "Close");
  if (!f) return EFI_INVALID_PARAMETER;
  // Taken out of the set before the memory is freed, so a later call on this pointer is caught as
  // not open.
  f->Fs->impl->Open.erase(f);
  delete f;
  return EFI_SUCCESS;
}

bool Writing(FileObj *f) { return f->Fs->Writable && (f->Mode & EFI_FILE_MODE_WRITE); }

EFI_STATUS EFIAPI FDelete(FileProtocol *self) {
  FileObj *f = AsFile(self, "Delete");
  if (!f) return EFI_INVALID_PARAMETER;
  // The device and path are copied out because FClose frees f before they are used.
  FileSystemDevice *fs = f->Fs;
  std::u16string path = f->Path;
  // The root, a folder that still has children, and a handle or volume without write access are
  // refused.
  bool ok = Writing(f) && !path.empty() && !(f->Dir && !Children(fs, path).empty());
  FClose(self);  // closed whether or not the delete works
  if (!ok) return EFI_WARN_DELETE_FAILURE;
  auto it = FindEntry(fs, path);
  // A file has an entry here and a folder may have one in Dirs, so both places are tried. Deleted
  // then receives the folded path.
  if (it != fs->Files.end()) fs->Files.erase(it);
  EraseDir(fs, path);
  fs->Attributes.erase(path);
  fs->Deleted.push_back(path);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FRead(FileProtocol *self, UINTN *size, VOID *buf) {
  FileObj *f = AsFile(self, "Read");
  if (!f || !size) return EFI_INVALID_PARAMETER;
  if (f->Dir) {
    // The children are listed afresh at each read and Pos picks the next one. Past the last child
    // the read succeeds with size 0, which ends the listing.
    auto kids = Children(f->Fs, f->Path);
    if (f->Pos >= kids.size()) {
      *size = 0;
      return EFI_SUCCESS;
    }
    std::u16string child = FoldCase(kids[f->Pos]);
    Bytes info = FileInfo(f->Fs, f->Path.empty() ? child : f->Path + u"\\" + child, kids[f->Pos]);
    EFI_STATUS st = PutInfo(info, size, buf);
    // Moves on only after success, so a caller whose buffer was too small gets the same entry when
    // it retries.
    if (!EFI_ERROR(st)) ++f->Pos;
    return st;
  }
  // A configured read error applies to file contents; directory listings have already returned
  // above.
  if (EFI_ERROR(f->Fs->ReadStatus)) return f->Fs->ReadStatus;
  const Bytes *d = FindFile(f->Fs, f->Path);
  if (!d) return EFI_DEVICE_ERROR;
  // Starting beyond the end is an error, while starting exactly at the end reads 0 bytes.
  if (f->Pos > d->size()) return EFI_DEVICE_ERROR;
  // A short read at the end: with 10 bytes of data, Pos 8 and a request for 4, it returns 2.
  UINTN n = std::min<UINTN>(*size, d->size() - f->Pos);
  if (n && !buf) return EFI_INVALID_PARAMETER;
  if (n) memcpy(buf, d->data() + f->Pos, n);
  f->Pos += n;
  *size = n;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FWrite(FileProtocol *self, UINTN *size, VOID *buf) {
  FileObj *f = AsFile(self, "Write");
  if (!f || !size || (*size && !buf)) return EFI_INVALID_PARAMETER;
  if (f->Dir) return EFI_UNSUPPORTED;
  if (!f->Fs->Writable) return EFI_WRITE_PROTECTED;
  if (!(f->Mode & EFI_FILE_MODE_WRITE)) return EFI_ACCESS_DENIED;
  Bytes *d = FindFile(f->Fs, f->Path);
  if (!d) return EFI_DEVICE_ERROR;  // deleted under this handle
  // Counts writes that passed the checks, including those of zero bytes.
  ++f->Fs->WriteCalls;
  // Writing past the end fills the gap with zeros: 4 bytes at position 12 of a 10-byte file give
  // 16 bytes, with bytes 10 and 11 zero.
  if (d->size() < f->Pos + *size) d->resize(f->Pos + *size, 0);
  if (*size) memcpy(d->data() + f->Pos, buf, *size);
  f->Pos += *size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FGetPosition(FileProtocol *self, UINT64 *pos) {
  FileObj *f = AsFile(self, "GetPosition");
  if (!f || !pos) return EFI_INVALID_PARAMETER;
  if (f->Dir) return EFI_UNSUPPORTED;
  *pos = f->Pos;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FSetPosition(FileProtocol *self, UINT64 pos) {
  FileObj *f = AsFile(self, "SetPosition");
  if (!f) return EFI_INVALID_PARAMETER;
  if (f->Dir) {
    // A directory can only be rewound to its first entry.
    if (pos != 0) return EFI_UNSUPPORTED;
    f->Pos = 0;
    return EFI_SUCCESS;
  }
  const Bytes *d = FindFile(f->Fs, f->Path);
  // All bits set means the end of the file. Other positions are taken as they are, even past the
  // end, where a read then fails and a write extends the file.
  f->Pos = pos == ~0ull ? (d ? d->size() : 0) : pos;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FGetInfo(FileProtocol *self, const EFI_GUID *type, UINTN *size, VOID *buf) {
  FileObj *f = AsFile(self, "GetInfo");
  if (!f || !type || !size) return EFI_INVALID_PARAMETER;
  if (*type == kFileInfoGuid) return PutInfo(FileInfo(f->Fs, f->Path, LeafOf(f->Path)), size, buf);
  Bytes label = Utf16Bytes(f->Fs->Label);
  if (*type == kFsInfoGuid) {
    Bytes b(SIZE_OF_EFI_FILE_SYSTEM_INFO, 0);
    b.insert(b.end(), label.begin(), label.end());
    // The volume has a nominal size of 64 MiB. Free space is that less the file contents, held at
    // 0 when they exceed it so that the unsigned subtraction does not wrap.
    UINT64 sz = b.size(), vol = 64ull << 20, used = 0;
    for (auto &[k, v] : f->Fs->Files) used += v.size();
    UINT64 freeBytes = vol > used ? vol - used : 0;
    UINT32 bs = 512;
    memcpy(b.data(), &sz, 8);
    // The fields are written by offset: Size at 0, the read-only flag at 8, the volume size at 16,
    // free space at 24 and the block size at 32, with the label after the fixed part.
    b[8] = f->Fs->Writable ? 0 : 1;
    memcpy(b.data() + 16, &vol, 8);
    memcpy(b.data() + 24, &freeBytes, 8);
    memcpy(b.data() + 32, &bs, 4);
    return PutInfo(b, size, buf);
  }
  if (*type == gEfiFileSystemVolumeLabelInfoIdGuid) return PutInfo(label, size, buf);
  return EFI_UNSUPPORTED;
}

// Renames a file or a folder with everything under it.
EFI_STATUS Rename(FileSystemDevice *fs, FileObj *f, const std::u16string &to, const std::u16string &toGiven) {
  // The target must be a new name in an existing folder; nothing is overwritten.
  if (to.empty() || FindFile(fs, to) || IsDir(fs, to) || !IsDir(fs, Parent(to))) return EFI_ACCESS_DENIED;
  const std::u16string from = f->Path;
  // Keys cannot be changed inside a map, so a new one is built and swapped in, which ends pointers
  // obtained from FindFile.
  std::map<std::u16string, Bytes> files;
  for (auto &[k, v] : fs->Files) {
    std::u16string n = Norm(k);
    // The part below the old path is kept in its stored case. Renaming "efi\old" to "EFI\new"
    // turns "\EFI\Old\a.txt" into "\EFI\new\a.txt": 13 folded characters less 7 leave the last 6,
    // "\a.txt".
    if (n == from || Under(n, from))
      files[u"\\" + toGiven + std::u16string(k).substr(k.size() - (n.size() - from.size()))] = v;
    else files[k] = v;
  }
  fs->Files = std::move(files);
  std::set<std::u16string> dirs;
  for (auto &d : fs->Dirs) {
    std::u16string n = Norm(d);
    dirs.insert(n == from || Under(n, from) ? toGiven + d.substr(d.size() - (n.size() - from.size())) : d);
  }
  fs->Dirs = std::move(dirs);
  auto a = fs->Attributes.find(from);
  if (a != fs->Attributes.end()) {
    fs->Attributes[to] = a->second;
    fs->Attributes.erase(from);
  }
  // The handle follows the entry it renamed, so its next call finds the file under the new name.
  f->Path = to;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FSetInfo(FileProtocol *self, const EFI_GUID *type, UINTN size, VOID *buf) {
  FileObj *f = AsFile(self, "SetInfo");
  if (!f || !type || !buf) return EFI_INVALID_PARAMETER;
  FileSystemDevice *fs = f->Fs;
  if (!fs->Writable) return EFI_WRITE_PROTECTED;
  if (*type == kFsInfoGuid || *type == gEfiFileSystemVolumeLabelInfoIdGuid) {
    // The label follows the fixed part in the file system information but is the whole buffer in
    // the label form.
    size_t at = *type == kFsInfoGuid ? SIZE_OF_EFI_FILE_SYSTEM_INFO : 0;
    if (size < at + 2) return EFI_BAD_BUFFER_SIZE;
    std::u16string label;
    for (size_t i = at; i + 1 < size; i += 2) {
      char16_t c = char16_t(static_cast<uint8_t *>(buf)[i] | static_cast<uint8_t *>(buf)[i + 1] << 8);
      if (!c) break;
      label.push_back(c);
    }
    fs->Label = label;
    return EFI_SUCCESS;
  }
  if (*type != kFileInfoGuid) return EFI_UNSUPPORTED;
  auto *info = static_cast<EFI_FILE_INFO *>(buf);
  // Both the buffer and the Size field must cover the fixed part and at least one 2-byte
  // character. Size may not exceed the buffer, which keeps the name loop inside it.
  if (size < SIZE_OF_EFI_FILE_INFO + 2 || info->Size > size || info->Size < SIZE_OF_EFI_FILE_INFO + 2)
    return EFI_BAD_BUFFER_SIZE;
  std::u16string name;
  const auto *n = reinterpret_cast<const uint8_t *>(buf) + SIZE_OF_EFI_FILE_INFO;
  for (size_t i = 0; i + 1 < info->Size - SIZE_OF_EFI_FILE_INFO; i += 2) {
    char16_t c = char16_t(n[i] | n[i + 1] << 8);
    if (!c) break;
    name.push_back(c);
  }
  if (info->Attribute & ~EFI_FILE_VALID_ATTR) return EFI_INVALID_PARAMETER;
  // A file cannot be turned into a folder or the reverse by changing the bit.
  if (bool(info->Attribute & EFI_FILE_DIRECTORY) != f->Dir) return EFI_ACCESS_DENIED;
  Bytes *data = f->Dir ? nullptr : FindFile(fs, f->Path);
  if (!f->Dir && !data) return EFI_DEVICE_ERROR;
  std::u16string to, toGiven;
  // A plain name stays in the same folder, while one with a leading backslash can move the entry
  // elsewhere.
  Resolve(Parent(f->Path), name, to, toGiven);
  // Paths are compared folded, so an empty name, or one that differs in case alone, is no rename.
  bool rename = !name.empty() && to != f->Path;
  bool resize = data && info->FileSize != data->size();
  // A read-only handle may change the attributes only.
  if (!(f->Mode & EFI_FILE_MODE_WRITE) && (rename || resize)) return EFI_ACCESS_DENIED;
  if (f->Path.empty() && rename) return EFI_ACCESS_DENIED;
  if (rename) {
    std::u16string stored = (Parent(to).empty() ? u"" : StoredCase(fs, Parent(to)) + u"\\") + LeafOf(toGiven);
    if (EFI_STATUS st = Rename(fs, f, to, stored)) return st;
    // Fetched again because Rename replaced the map that the old pointer led into.
    data = f->Dir ? nullptr : FindFile(fs, f->Path);
  }
  // Growing adds zeros and shrinking cuts the tail.
  if (resize) data->resize(info->FileSize, 0);
  // Done after the rename so the attributes land under the new path. The root has no entry of its
  // own.
  if (!f->Path.empty()) fs->Attributes[f->Path] = info->Attribute & ~EFI_FILE_DIRECTORY;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FFlush(FileProtocol *self) {
  FileObj *f = AsFile(self, "Flush");
  if (!f) return EFI_INVALID_PARAMETER;
  if (!f->Fs->Writable) return EFI_WRITE_PROTECTED;
  if (!(f->Mode & EFI_FILE_MODE_WRITE)) return EFI_ACCESS_DENIED;
  ++f->Fs->Flushes;
  return EFI_SUCCESS;
}

// Revision 1 handles: the Ex calls are not theirs to make.
EFI_STATUS EFIAPI FOpenEx(FileProtocol *, FileProtocol **, const CHAR16 *, UINT64, UINT64, EFI_FILE_IO_TOKEN *) {
  M().Fault("File.OpenEx on a revision 1 file handle");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FTokenEx(FileProtocol *, EFI_FILE_IO_TOKEN *) {
  M().Fault("File.ReadEx/WriteEx/FlushEx on a revision 1 file handle");
  return EFI_UNSUPPORTED;
}

FileObj *NewFile(FileSystemDevice *fs, const std::u16string &path, bool dir, UINT64 mode) {
  // The last 0 is the starting position. The new handle is owned by the device's Open set, and
  // FClose or the next Install frees it. Whether the path exists is for the caller to check.
  auto *f = new FileObj{{EFI_FILE_PROTOCOL_REVISION, FOpen, FClose, FDelete, FRead, FWrite, FGetPosition, FSetPosition,
                         FGetInfo, FSetInfo, FFlush, FOpenEx, FTokenEx, FTokenEx, FTokenEx},
                        fs,
                        path,
                        dir,
                        mode,
                        0};
  fs->impl->Open.insert(f);
  return f;
}

EFI_STATUS EFIAPI OpenVolume(SfsProtocol *self, FileProtocol **root) {
  FileSystemDevice *fs = gFsOf(self);
  if (!fs || !root) return EFI_INVALID_PARAMETER;
  if (fs->FailOpen) return EFI_DEVICE_ERROR;
  // The root handle of a writable volume may create at the top level.
  UINT64 mode = fs->Writable ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ;
  *root = &NewFile(fs, u"", true, mode)->P;
  return EFI_SUCCESS;
}

}  // namespace

void FileSystemDevice::Install(Machine & /*m*/) {
  // Made once and kept over power cycles, so the protocol address and its entry in gFsByProtocol
  // stay the same.
  if (!impl) {
    impl = std::make_shared<Impl>();
    impl->Sfs = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
    gFsByProtocol[&impl->Sfs] = this;
  }
  // Handles left open at the last power-off are freed, and old pointers to them are no longer
  // recognised.
  for (auto *f : impl->Open) delete f;
  impl->Open.clear();
  handle_ = PlaceHandle();
  InstallOne(&handle_, kSimpleFsGuid, &impl->Sfs);
}

// Handles opened since the last Install and not yet closed; 0 if the device was not installed.
size_t OpenFileCount(const FileSystemDevice &fs) { return fs.impl ? fs.impl->Open.size() : 0; }

std::shared_ptr<FileSystemDevice> Machine::AddFileSystemOn(const DeviceRef &volume, std::vector<FileEntry> files) {
  if (!volume) Fault("AddFileSystemOn needs the volume it lies on");
  auto d = std::make_shared<FileSystemDevice>();
  // Set before AddDevice, which installs the device at once. Of two files with the same Path, the
  // later one wins.
  d->host_ = volume;
  for (auto &f : files) d->Files[f.Path] = f.Data;
  AddDevice(d);
  return d;
}

std::shared_ptr<FileSystemDevice> Machine::AddFileSystem(std::string_view devicePath, std::vector<FileEntry> files) {
  auto d = std::make_shared<FileSystemDevice>();
  d->path_ = DevicePathFromText(devicePath);
  for (auto &f : files) d->Files[f.Path] = f.Data;
  AddDevice(d);
  return d;
}

// ================================================================ block devices

namespace {

using BlockMedia = EFI_BLOCK_IO_MEDIA;
using BlockIoProtocol = EFI_BLOCK_IO_PROTOCOL;

// Leads from the protocol pointer a caller passes to its device; an entry is removed with the
// device's Impl.
std::map<BlockIoProtocol *, BlockDevice *> gBlocks;

}  // namespace

struct BlockDevice::Impl {
  BlockIoProtocol P;
  BlockMedia Media;
  ~Impl() { gBlocks.erase(&P); }
};

namespace {

EFI_STATUS Transfer(BlockIoProtocol *self, UINT32 media, EFI_LBA lba, UINTN size, VOID *buf, bool write) {
  auto it = gBlocks.find(self);
  if (it == gBlocks.end()) return EFI_INVALID_PARAMETER;
  BlockDevice &d = *it->second;
  // Reads the device's current flag, so media taken out after Install is noticed at the next
  // transfer.
  if (!d.MediaPresent) return EFI_NO_MEDIA;
  if (media != d.impl->Media.MediaId) return EFI_MEDIA_CHANGED;
  if (!buf) return EFI_INVALID_PARAMETER;
  if (size % d.BlockSize) return EFI_BAD_BUFFER_SIZE;
  uint64_t blocks = d.Image.size() / d.BlockSize;
  // Compares by subtraction so a huge lba or size cannot overflow the sum. With 100 blocks and lba
  // 98, 2 blocks fit and 3 do not.
  if (lba > blocks || size / d.BlockSize > blocks - lba) return EFI_INVALID_PARAMETER;
  uint8_t *p = d.Image.data() + lba * d.BlockSize;
  if (write) {
    memcpy(p, buf, size);
    ++d.Writes;
  } else {
    memcpy(buf, p, size);
    ++d.Reads;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BReset(BlockIoProtocol *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI BRead(BlockIoProtocol *s, UINT32 m, EFI_LBA l, UINTN n, VOID *b) {
  return Transfer(s, m, l, n, b, false);
}
EFI_STATUS EFIAPI BWrite(BlockIoProtocol *s, UINT32 m, EFI_LBA l, UINTN n, VOID *b) {
  return Transfer(s, m, l, n, b, true);
}
EFI_STATUS EFIAPI BFlush(BlockIoProtocol *) { return EFI_SUCCESS; }

}  // namespace

void BlockDevice::Install(Machine &) {
  if (!impl) {
    impl = std::make_shared<Impl>();
    gBlocks[&impl->P] = this;
  }
  // Rounds down, so a partial block at the end of the image cannot be reached.
  uint64_t blocks = Image.size() / BlockSize;
  // A path that ends in a hard-drive or CD-ROM media node names a partition, as a partition
  // driver's child handle does.
  BOOLEAN partition = FALSE;
  for (size_t at = 0; at + 4 <= path_.size() && path_[at] != 0x7F;) {
    const size_t len = path_[at + 2] | (path_[at + 3] << 8);
    // A length below the 4-byte header would keep the walk from advancing properly, so it stops
    // here.
    if (len < 4) break;
    // True when the node after this one is the end node; the sum first makes sure that node's 4
    // bytes are inside the path.
    const bool last = at + len + 4 <= path_.size() && path_[at + len] == 0x7F;
    if (last && path_[at] == 4 && (path_[at + 1] == 1 || path_[at + 1] == 2)) partition = TRUE;
    at += len;
  }
  // The media ID is 1, which Transfer expects back from callers. The last block is blocks - 1, or
  // 0 for an empty image, where the subtraction would wrap.
  impl->Media = {1, Removable, MediaPresent, partition, FALSE, FALSE, BlockSize, 0, blocks ? blocks - 1 : 0, 0, 1, 0};
  impl->P = {0x00020001, &impl->Media, BReset, BRead, BWrite, BFlush};
  handle_ = nullptr;
  // The protocol is the path's own storage, so path_ must not be changed while it is installed.
  InstallOne(&handle_, kDevicePathGuid, path_.data());
  InstallOne(&handle_, kBlockIoGuid, &impl->P);
}

// Gives null for a device of another kind or one that has not been installed yet.
const EFI_BLOCK_IO_MEDIA *MediaOf(const std::shared_ptr<Device> &d) {
  auto *b = dynamic_cast<BlockDevice *>(d.get());
  return b && b->impl ? &b->impl->Media : nullptr;
}

std::shared_ptr<BlockDevice> Machine::AddBlockDevice(std::string_view devicePath, Bytes image, UINT32 blockSize,
                                                     bool removable) {
  auto d = std::make_shared<BlockDevice>();
  d->path_ = DevicePathFromText(devicePath);
  // The image and its properties are in place before AddDevice, because Install derives the media
  // description from them.
  d->Image = std::move(image);
  d->BlockSize = blockSize;
  d->Removable = removable;
  AddDevice(d);
  return d;
}

// ================================================================ Load File devices

namespace {

using LoadFileProtocol = EFI_LOAD_FILE_PROTOCOL;

// Serves Load File from a function that produces the complete data in a Bytes; DoLoadFile finds
// the device by its protocol pointer and does the buffer handling.
class LoadFileDevice : public Device {
 public:
  std::function<EFI_STATUS(const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &)> Fn;
  LoadFileProtocol P;
  ~LoadFileDevice() override;
  void Install(Machine &) override;
  friend class kzhost::Machine;
  void SetPath(Bytes p) { path_ = std::move(p); }
};

std::map<LoadFileProtocol *, LoadFileDevice *> gLoadFiles;

EFI_STATUS EFIAPI DoLoadFile(LoadFileProtocol *self, EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN boot, UINTN *size,
                             VOID *buf) {
  auto it = gLoadFiles.find(self);
  if (it == gLoadFiles.end() || !path || !size) return EFI_INVALID_PARAMETER;
  Bytes data;
  // Runs on every call, the size query included, so a usual load calls Fn twice and it should give
  // the same data both times.
  EFI_STATUS st = it->second->Fn(path, boot, data);
  if (EFI_ERROR(st)) return st;
  // A null buffer is answered with the needed size even if *size is already large enough.
  if (!buf || *size < data.size()) {
    *size = data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(buf, data.data(), data.size());
  *size = data.size();
  return EFI_SUCCESS;
}

// Removes the entry so that a call through the old protocol pointer does not reach a destroyed
// device.
LoadFileDevice::~LoadFileDevice() { gLoadFiles.erase(&P); }

void LoadFileDevice::Install(Machine &) {
  P.LoadFile = DoLoadFile;
  // Repeating this at a later power-on just writes the same entry again.
  gLoadFiles[&P] = this;
  handle_ = nullptr;
  InstallOne(&handle_, kDevicePathGuid, path_.data());
  InstallOne(&handle_, kLoadFileGuid, &P);
}

}  // namespace

DeviceRef Machine::AddLoadFile(std::string_view devicePath,
                               std::function<EFI_STATUS(const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &)> fn) {
  auto d = std::make_shared<LoadFileDevice>();
  d->SetPath(DevicePathFromText(devicePath));
  // Path and function are set first, since AddDevice makes the device reachable straight away.
  d->Fn = std::move(fn);
  AddDevice(d);
  return d;
}

}  // namespace kzhost
