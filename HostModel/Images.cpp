// Image services: LoadImage by device path (firmware volume, file system, Load File) or source
// buffer, StartImage into a fresh copy of the module's shared object, Exit, UnloadImage.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "Internal.h"

#ifndef KZ_HOST_MODULE_DIR_DEFAULT
#define KZ_HOST_MODULE_DIR_DEFAULT ""
#endif

namespace kzhost {
namespace {

Machine::Impl &S() { return Machine::Current().I(); }
Machine &M() { return Machine::Current(); }

// The array size is 12, the 11 letters plus the literal's NUL. Writer and parser both use sizeof,
// so the NUL after the token is part of what gets matched.
constexpr char kToken[] = "KZHOSTIMAGE";  // followed by NUL, the image name, NUL

// Gives null for a handle that is not live, is not an image, or belongs to an unloaded image.
// Unloaded records stay in the Images map until ShutdownImages, so the flag has to be tested as
// well as the lookup.
ImageRec *AsImage(EFI_HANDLE h) {
  if (!AsHandle(h)) return nullptr;
  auto it = S().Images.find(h);
  if (it == S().Images.end() || it->second->Unloaded) return nullptr;
  return it->second.get();
}

// The environment variable is read on each call and wins over the directory fixed at build time.
std::string ModuleDir() {
  if (const char *e = getenv("KZ_HOST_MODULE_DIR")) return e;
  return KZ_HOST_MODULE_DIR_DEFAULT;
}

// Firmware-volume file node (media type, PIWG firmware file subtype).
bool FvFileGuidOf(const EFI_DEVICE_PATH_PROTOCOL *n, EFI_GUID *g) {
  // A node of 20 bytes is the 4-byte header plus a 16-byte GUID. Any other length is refused, so
  // the copy below stays inside the node.
  if (n->Type != MEDIA_DEVICE_PATH || n->SubType != 6 || NodeLen(n) != 20) return false;
  memcpy(g, reinterpret_cast<const uint8_t *>(n) + 4, 16);
  return true;
}

// Expects a device that was located through the firmware volume protocol, since the interface
// pointer is used without a check. Only the first remaining node is looked at.
EFI_STATUS ReadFromFv(EFI_HANDLE dev, const EFI_DEVICE_PATH_PROTOCOL *rest, Bytes &out) {
  EFI_GUID g;
  if (!FvFileGuidOf(rest, &g)) return EFI_NOT_FOUND;
  auto *fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(M().GetProtocol(dev, kFv2Guid));
  VOID *buf = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  EFI_STATUS st = fv->ReadSection(fv, &g, EFI_SECTION_PE32, 0, &buf, &size, &auth);
  // Every read error becomes EFI_NOT_FOUND, which ReadImageFile does not record as its final
  // error.
  if (EFI_ERROR(st)) return EFI_NOT_FOUND;
  out.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size);
  // With buf passed in as null, ReadSection allocates the buffer from pool, so it has to be freed
  // once the bytes are copied.
  M().BootServices()->FreePool(buf);
  return EFI_SUCCESS;
}

// Joins the remaining file path nodes into one path, opens it read-only and copies the whole file.
// A node of another type, or no path text at all, gives EFI_NOT_FOUND.
EFI_STATUS ReadFromFs(EFI_HANDLE dev, const EFI_DEVICE_PATH_PROTOCOL *rest, Bytes &out) {
  std::u16string path;
  for (auto *n = rest; !IsEnd(n); n = NextNode(n)) {
    if (n->Type != MEDIA_DEVICE_PATH || n->SubType != 4) return EFI_NOT_FOUND;
    const auto *c = reinterpret_cast<const uint8_t *>(n) + 4;
    size_t chars = (NodeLen(n) - 4) / 2;
    std::u16string part;
    for (size_t i = 0; i < chars; ++i) {
      // Characters are assembled from single bytes, low byte first, because device path nodes are
      // packed and the text may not be aligned for char16_t.
      char16_t ch = char16_t(c[2 * i] | (c[2 * i + 1] << 8));
      if (!ch) break;
      part.push_back(ch);
    }
    // A separator goes in only if neither side has one: nodes "\EFI" and "app.efi" give
    // "\EFI\app.efi", and so do "\EFI\" and "app.efi".
    if (!path.empty() && path.back() != u'\\' && !part.empty() && part[0] != u'\\') path.push_back(u'\\');
    path += part;
  }
  if (path.empty()) return EFI_NOT_FOUND;
  auto *fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(M().GetProtocol(dev, kSimpleFsGuid));
  EFI_FILE_PROTOCOL *root = nullptr, *file = nullptr;
  if (EFI_ERROR(fs->OpenVolume(fs, &root))) return EFI_NOT_FOUND;
  EFI_STATUS st = root->Open(root, &file, path.c_str(), EFI_FILE_MODE_READ, 0);
  // The root is closed before the status is examined, so the failure path does not leak it. The
  // opened file has its own handle and stays usable.
  root->Close(root);
  if (EFI_ERROR(st)) return EFI_NOT_FOUND;
  std::vector<uint8_t> info(512);
  UINTN isz = info.size();
  st = file->GetInfo(file, &kFileInfoGuid, &isz, info.data());
  UINT64 fileSize = 0;
  // In EFI_FILE_INFO the 8-byte FileSize follows the 8-byte Size field, hence offset 8.
  if (!EFI_ERROR(st)) memcpy(&fileSize, info.data() + 8, 8);
  out.resize(fileSize);
  UINTN n = fileSize;
  st = fileSize ? file->Read(file, &n, out.data()) : EFI_SUCCESS;
  file->Close(file);
  if (EFI_ERROR(st)) return EFI_LOAD_ERROR;
  // Read stores the number of bytes it delivered in n, so a short read trims the buffer.
  out.resize(n);
  return EFI_SUCCESS;
}

EFI_STATUS ReadFromLoadFile(EFI_HANDLE dev, const EFI_GUID &proto, const EFI_DEVICE_PATH_PROTOCOL *rest,
                            BOOLEAN bootPolicy, Bytes &out) {
  // Load File and Load File 2 share one layout.
  auto *lf = static_cast<EFI_LOAD_FILE_PROTOCOL *>(M().GetProtocol(dev, proto));
  auto *fp = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(rest);
  UINTN size = 0;
  // The first call passes no buffer and only asks for the size. EFI_BUFFER_TOO_SMALL is the one
  // useful answer: other errors are passed on, and a success without data is turned into
  // EFI_LOAD_ERROR.
  EFI_STATUS st = lf->LoadFile(lf, fp, bootPolicy, &size, nullptr);
  if (st != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(st) ? st : EFI_LOAD_ERROR;
  out.resize(size);
  st = lf->LoadFile(lf, fp, bootPolicy, &size, out.data());
  if (EFI_ERROR(st)) return st;
  // The second call may report fewer bytes than the first announced.
  out.resize(size);
  return EFI_SUCCESS;
}

// Resolves a device path to file bytes the way the firmware loader does, trying the device
// kinds in turn; DeviceHandle and FilePath of the loaded image come from the one that served.
EFI_STATUS ReadImageFile(BOOLEAN bootPolicy, const EFI_DEVICE_PATH_PROTOCOL *dp, Bytes &out, EFI_HANDLE *dev,
                         const EFI_DEVICE_PATH_PROTOCOL **rest) {
  const EFI_GUID *kinds[] = {&kFv2Guid, &kSimpleFsGuid, &kLoadFileGuid, &kLoadFile2Guid};
  EFI_STATUS last = EFI_NOT_FOUND;
  for (const EFI_GUID *k : kinds) {
    // Locating advances r past the part of the path that names the device, so each kind must start
    // again from the full path.
    const EFI_DEVICE_PATH_PROTOCOL *r = dp;
    EFI_HANDLE h = nullptr;
    if (EFI_ERROR(LocateDevicePathImpl(*k, &r, &h))) continue;
    // Load File 2 is not used for boot selections, so a TRUE boot policy leaves only the first
    // three kinds.
    if (*k == kLoadFile2Guid && bootPolicy) continue;
    EFI_STATUS st;
    if (*k == kFv2Guid) st = ReadFromFv(h, r, out);
    else if (*k == kSimpleFsGuid) st = ReadFromFs(h, r, out);
    else st = ReadFromLoadFile(h, *k, r, bootPolicy, out);
    if (!EFI_ERROR(st)) {
      *dev = h;
      *rest = r;
      return EFI_SUCCESS;
    }
    // Remembers the latest error that says more than "not found". If the file system reports
    // EFI_LOAD_ERROR and the later kinds find nothing, the caller still gets EFI_LOAD_ERROR.
    if (st != EFI_NOT_FOUND) last = st;
  }
  return last;
}

Bytes CopyPath(const EFI_DEVICE_PATH_PROTOCOL *dp) {
  size_t n = DevicePathSize(dp);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(dp);
  return n ? Bytes(p, p + n) : Bytes{};
}

// Withdraws the image's protocols and retires its handle, but keeps the ImageRec in the map.
// Pointers to the record held by callers such as StartImpl therefore stay valid, and a second call
// does nothing.
void UnloadImpl(ImageRec *img) {
  if (img->Unloaded) return;
  // The shared object stays mapped until the machine goes: stale pointers into it (a protocol
  // the image forgot to uninstall) then fail the test's assertions instead of crashing it.
  UninstallOne(img->Handle, kLoadedImageGuid, &img->Li);
  UninstallOne(img->Handle, kLoadedImageDevicePathGuid, img->FullPath.empty() ? nullptr : img->FullPath.data());
  if (HandleRec *h = AsHandle(img->Handle)) {
    // Whatever the image left on its own handle goes with it.
    h->Protocols.clear();
    h->Alive = false;
  }
  img->Unloaded = true;
  M().Note("unload", img->Name);
}

// Builds the image record, loads its code unless the module is a fake, and publishes it on a new
// handle. The handle and the map entry are made only after loading has succeeded, so a failed load
// leaves neither behind.
EFI_STATUS CreateImage(const ModuleInfo *mod, EFI_HANDLE parent, EFI_HANDLE device, const Bytes &filePath,
                       const Bytes &fullPath, EFI_HANDLE *out) {
  auto &s = S();
  auto img = std::make_unique<ImageRec>();
  img->Name = mod->Name;
  img->Module = mod;
  if (!mod->Fake) {
    std::string src = mod->SoPath.empty() ? ModuleDir() + "/" + mod->Name + ".so" : mod->SoPath;
    // A fresh file per load, so the dynamic loader maps a fresh copy of the module's globals.
    static uint64_t serial = 0;
    // The dynamic loader recognises a file it has already mapped, so loading the same path twice
    // would share globals. The serial keeps names apart, as in Foo-1.so and Foo-2.so for two loads
    // of Foo.
    std::string dst = s.TmpDir + "/" + mod->Name + "-" + std::to_string(++serial) + ".so";
    std::error_code ec;
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      M().Fault("module object " + src + " cannot be copied: " + ec.message());
      return EFI_LOAD_ERROR;
    }
    img->TmpPath = dst;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a run, and
    // RTLD_LOCAL keeps one copy's symbols from satisfying references in another.
    img->Dl = dlopen(dst.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!img->Dl) {
      M().Fault(std::string("dlopen failed: ") + dlerror());
      return EFI_LOAD_ERROR;
    }
    img->Entry = reinterpret_cast<EFI_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *)>(dlsym(img->Dl, "KzEfiMain"));
    if (!img->Entry) {
      dlclose(img->Dl);
      M().Fault("module " + mod->Name + " exports no KzEfiMain");
      return EFI_LOAD_ERROR;
    }
  }
  img->FilePath = filePath;
  img->FullPath = fullPath;
  auto &li = img->Li;
  li.Revision = 0x1000;
  li.ParentHandle = parent;
  li.SystemTable = M().SystemTable();
  li.DeviceHandle = device;
  // Points into the record's own copy of the path, not the caller's, which may be gone after the
  // load. The copy must not be resized while the image is loaded.
  li.FilePath = filePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(img->FilePath.data());
  li.ImageBase = img->Entry ? reinterpret_cast<void *>(img->Entry) : static_cast<void *>(img.get());
  li.ImageSize = 0x10000;
  bool app = mod->Kind == ImageKind::Application;
  li.ImageCodeType = app ? EfiLoaderCode : EfiBootServicesCode;
  li.ImageDataType = app ? EfiLoaderData : EfiBootServicesData;
  EFI_HANDLE h = nullptr;
  // The first install starts from a null handle and fills in h; the second adds to that same
  // handle. The address of Li stays good when img is moved into the map below, because moving a
  // unique_ptr does not move the object it owns.
  InstallOne(&h, kLoadedImageGuid, &img->Li);
  InstallOne(&h, kLoadedImageDevicePathGuid, img->FullPath.empty() ? nullptr : img->FullPath.data());
  img->Handle = h;
  s.ImageOrder.push_back(img.get());
  s.Images[h] = std::move(img);
  *out = h;
  M().Note("load", mod->Name);
  return EFI_SUCCESS;
}

// Gets the file bytes, maps them to a registered module, asks the load policy and then creates the
// image. The parent must be a live handle carrying the loaded image protocol.
EFI_STATUS EFIAPI LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *dp, VOID *src,
                            UINTN srcSize, EFI_HANDLE *imageHandle) {
  auto &m = M();
  if (!imageHandle) return EFI_INVALID_PARAMETER;
  if (!AsHandle(parent) || !m.GetProtocol(parent, kLoadedImageGuid)) return EFI_INVALID_PARAMETER;
  if (!src && !dp) return EFI_INVALID_PARAMETER;
  if (dp && !DevicePathSize(dp)) return EFI_INVALID_PARAMETER;
  Bytes file;
  EFI_HANDLE dev = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *rest = dp;
  if (src) {
    if (!srcSize) return EFI_LOAD_ERROR;
    file.assign(static_cast<uint8_t *>(src), static_cast<uint8_t *>(src) + srcSize);
    if (dp) {
      const EFI_DEVICE_PATH_PROTOCOL *r = dp;
      // With a source buffer the path is only descriptive: it supplies the device handle and
      // remaining path if a device matches. Otherwise the full path is kept and the device stays
      // null.
      if (!EFI_ERROR(LocateDevicePathImpl(kDevicePathGuid, &r, &dev))) rest = r;
    }
  } else {
    EFI_STATUS st = ReadImageFile(bootPolicy, dp, file, &dev, &rest);
    if (EFI_ERROR(st)) return st;
  }
  const ModuleInfo *mod = ModuleFromBytes(file.data(), file.size());
  if (!mod) return EFI_LOAD_ERROR;
  Bytes full = dp ? CopyPath(dp) : Bytes{};
  Bytes fp = rest ? CopyPath(rest) : Bytes{};
  EFI_STATUS policy = EFI_SUCCESS;
  if (m.LoadPolicy) policy = m.LoadPolicy(mod->Name, full);
  // Denial comes before CreateImage, so no image or handle exists afterwards, unlike the security
  // violation case below.
  if (policy == EFI_ACCESS_DENIED) return policy;
  EFI_STATUS st = CreateImage(mod, parent, dev, fp, full, imageHandle);
  if (EFI_ERROR(st)) return st;
  // A security violation still leaves the image loaded: the caller must unload it.
  if (policy == EFI_SECURITY_VIOLATION) {
    S().Images[*imageHandle]->Started = false;
    S().Images[*imageHandle]->Unstartable = true;
  }
  return policy;
}

// The image the current call runs for, if it is inside StartImage.
ImageRec *RunningImage() {
  auto &s = S();
  if (s.CtxStack.empty()) return nullptr;
  auto it = s.Images.find(s.CtxStack.back().Image);
  return it == s.Images.end() ? nullptr : it->second.get();
}

// Makes an image the current one for as long as the guard lives. Being a destructor, the pop also
// happens when Exit or the end of a scenario unwinds through the call.
struct CtxGuard {
  CtxGuard(EFI_HANDLE h, const std::string &n) { S().CtxStack.push_back({h, n}); }
  ~CtxGuard() { S().CtxStack.pop_back(); }
};

// Runs a loaded image once and reports in how whether it returned, called Exit or was never
// entered. Exit arrives as an ImageExitUnwind; a ScenarioEndUnwind is not caught here and passes
// to Machine::Start or RunScenario, skipping the exit data handling and unload below.
EFI_STATUS StartImpl(EFI_HANDLE h, UINTN *exitSize, CHAR16 **exitData, EndReason *how) {
  auto &m = M();
  ImageRec *img = AsImage(h);
  *how = EndReason::NotStarted;
  if (!img || img->Started || img->Running) return EFI_INVALID_PARAMETER;
  if (img->Unstartable) return EFI_SECURITY_VIOLATION;
  // The caller has to be captured before CtxGuard pushes the new image; afterwards the top of the
  // stack would be the image being started.
  std::string caller = m.CurrentImage();
  EFI_HANDLE callerImage = S().CtxStack.empty() ? nullptr : S().CtxStack.back().Image;
  img->Running = true;
  m.Note("start", img->Name);
  EFI_STATUS st;
  UINTN dsize = 0;
  CHAR16 *data = nullptr;
  {
    CtxGuard ctx(h, img->Name);
    // Updates the flags on every way out, including exceptions. Once Started is set, a second
    // StartImage on this handle is refused.
    struct Running {
      ImageRec *I;
      ~Running() {
        I->Running = false;
        I->Started = true;
      }
    } running{img};
    try {
      if (img->Module->Fake) {
        FakeImageContext fc{h, m.SystemTable(), {}, img->Name};
        if (img->Li.LoadOptions && img->Li.LoadOptionsSize)
          fc.LoadOptions.assign(static_cast<uint8_t *>(img->Li.LoadOptions),
                                static_cast<uint8_t *>(img->Li.LoadOptions) + img->Li.LoadOptionsSize);
        st = img->Module->Fake(fc);
      } else {
        st = img->Entry(h, m.SystemTable());
      }
      *how = EndReason::Returned;
    } catch (ImageExitUnwind &x) {
      st = x.Status;
      dsize = x.DataSize;
      data = x.Data;
      *how = EndReason::Exited;
    }
  }
  m.Note(*how == EndReason::Exited ? "exit" : "return", img->Name + " " + std::to_string(st));
  if (data) {
    if (exitData && exitSize) {
      // The exit data was allocated while the started image was current. Ownership passes to the
      // caller, who must free it; a caller that did not supply both output pointers has it freed
      // here instead.
      PoolChangeOwner(data, callerImage, caller);
      *exitData = data;
      *exitSize = dsize;
    } else {
      m.BootServices()->FreePool(data);
    }
  } else if (exitData && exitSize) {
    *exitData = nullptr;
    *exitSize = 0;
  }
  // Applications are unloaded whatever their status, drivers only on an error. A driver returning
  // EFI_SUCCESS stays loaded, while one returning EFI_UNSUPPORTED is gone when StartImage returns.
  if (img->Module->Kind == ImageKind::Application || EFI_ERROR(st)) UnloadImpl(img);
  return st;
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE h, UINTN *exitSize, CHAR16 **exitData) {
  EndReason how;
  return StartImpl(h, exitSize, exitData, &how);
}

// Does not return when it succeeds for the running image: the throw unwinds the image's frames
// back to the catch in StartImpl.
EFI_STATUS EFIAPI Exit(EFI_HANDLE h, EFI_STATUS status, UINTN dataSize, CHAR16 *data) {
  auto &m = M();
  ImageRec *img = AsImage(h);
  if (!img) return EFI_INVALID_PARAMETER;
  if (!img->Running && !img->Started) {
    // Exit on an image that was loaded but never started unloads it.
    UnloadImpl(img);
    return EFI_SUCCESS;
  }
  // Only the innermost image may exit. If A has started B, a call with A's handle while B runs is
  // refused, since the unwind would otherwise land in B's StartImpl.
  if (RunningImage() != img) {
    m.Fault("Exit with a handle that is not the running image");
    return EFI_INVALID_PARAMETER;
  }
  // StartImpl later frees this pointer or gives it to the caller to free, so it must be a live
  // pool allocation. Anything else is dropped, and the exit goes on without data.
  if (data && !S().Live.count(data)) {
    m.Fault("Exit data not allocated from pool");
    data = nullptr;
    dataSize = 0;
  }
  throw ImageExitUnwind{h, status, data ? dataSize : 0, data};
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE h) {
  ImageRec *img = AsImage(h);
  if (!img) return EFI_INVALID_PARAMETER;
  if (img->Running) return EFI_INVALID_PARAMETER;
  // A started image must agree to go through its own Unload handler, and an error from it leaves
  // the image loaded. An image that was never started has nothing to undo and skips this.
  if (img->Started) {
    if (!img->Li.Unload) return EFI_UNSUPPORTED;
    EFI_STATUS st;
    {
      CtxGuard ctx(h, img->Name);
      st = img->Li.Unload(h);
    }
    if (EFI_ERROR(st)) return st;
  }
  UnloadImpl(img);
  return EFI_SUCCESS;
}

}  // namespace

// Looks only in the module directory; a path given to RegisterModule is not considered. A file
// system error counts as absent.
bool ModuleObjectExists(const std::string &name) {
  std::error_code ec;
  return std::filesystem::exists(ModuleDir() + "/" + name + ".so", ec);
}

// A PE image made by PeImageFileBytes carries the token after its headers.
constexpr size_t kPeTokenOffset = 0x200;

// Finds the registered module named in a file's bytes, or null if the token is missing or the name
// unknown. Accepts the bare token form and the form with PE headers in front, whose first 0x200
// bytes are skipped.
const ModuleInfo *ModuleFromBytes(const uint8_t *p, size_t n) {
  if (n > kPeTokenOffset && p[0] == 'M' && p[1] == 'Z') {
    p += kPeTokenOffset;
    n -= kPeTokenOffset;
  }
  // The smallest accepted input is 13 bytes, the 12 of the token and one more. This also keeps
  // memcmp and the bounded strnlen below within the buffer.
  if (n < sizeof kToken + 1 || memcmp(p, kToken, sizeof kToken) != 0) return nullptr;
  std::string name(reinterpret_cast<const char *>(p) + sizeof kToken,
                   strnlen(reinterpret_cast<const char *>(p) + sizeof kToken, n - sizeof kToken));
  auto it = S().Modules.find(name);
  return it == S().Modules.end() ? nullptr : &it->second;
}

// Unmaps the shared objects and deletes their temporary copies, including those of images already
// unloaded. ImageOrder holds raw pointers to records owned by Images, so both are cleared
// together.
void ShutdownImages() {
  auto &s = S();
  for (auto &[h, img] : s.Images) {
    if (img->Dl) dlclose(img->Dl);
    if (!img->TmpPath.empty()) unlink(img->TmpPath.c_str());
  }
  s.Images.clear();
  s.ImageOrder.clear();
}

void InstallImageServices(EFI_BOOT_SERVICES &bs) {
  bs.LoadImage = LoadImage;
  bs.StartImage = StartImage;
  bs.Exit = Exit;
  bs.UnloadImage = UnloadImage;
  // The firmware's own image: parent of what the tests load, agent for the model's opens.
  auto &s = S();
  // Static because the image record keeps a pointer to its ModuleInfo. The function in the last
  // field makes it a fake, so no shared object is looked for.
  static ModuleInfo core{"firmware", {}, ImageKind::Driver, "", [](FakeImageContext &) { return EFI_SUCCESS; }};
  EFI_HANDLE h = nullptr;
  // Calls CreateImage directly, since LoadImage demands a parent image and none exists yet.
  CreateImage(&core, nullptr, nullptr, {}, {}, &h);
  // Marked as started so that StartImage refuses it and Exit does not take it for a never-started
  // image to unload.
  s.Images[h]->Started = true;
  s.FirmwareImage = h;
}

// ---------------------------------------------------------------- test side

void Machine::RegisterModule(const std::string &name, const EFI_GUID &guid, ImageKind kind, const std::string &so) {
  // The null function marks a real module. An empty so makes CreateImage look for the name plus
  // ".so" in the module directory. Registering a name again replaces its entry.
  impl_->Modules[name] = {name, guid, kind, so, nullptr};
}

void Machine::RegisterFakeImage(const std::string &name, const EFI_GUID &guid, ImageKind kind, FakeImageFn fn) {
  impl_->Modules[name] = {name, guid, kind, "", std::move(fn)};
}

// Produces the bytes ModuleFromBytes accepts: token, name, NUL. For a module named Foo that is 12
// + 3 + 1 = 16 bytes.
Bytes Machine::ImageFileBytes(const std::string &name) const {
  if (!impl_->Modules.count(name)) KZHOST_FAULT() << "no registered image " << name;
  Bytes b(kToken, kToken + sizeof kToken);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  return b;
}

// Puts just enough PE header in front of the token for code that inspects headers. A module named
// Foo gives 0x200 + 16 = 528 bytes.
Bytes Machine::PeImageFileBytes(const std::string &name) const {
  Bytes b(kPeTokenOffset, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // Offset 0x3C of the DOS header holds the position of the PE signature, here 0x80. The machine
  // field follows the 4-byte signature at 0x84, and the optional header starts after the 20-byte
  // COFF header at 0x98.
  b[0x3C] = 0x80;
  memcpy(&b[0x80], "PE\0\0", 4);
  const uint16_t machine = 0x8664, magic = 0x20B, subsystem = 10;  // x64, PE32+, EFI application
  memcpy(&b[0x84], &machine, 2);
  memcpy(&b[0x98], &magic, 2);
  // Subsystem lies 68 bytes into the optional header: 0x98 + 68 = 0xDC, which is 0x80 + 92.
  memcpy(&b[0x80 + 92], &subsystem, 2);
  Bytes token = ImageFileBytes(name);
  b.insert(b.end(), token.begin(), token.end());
  return b;
}

// Loads through the main firmware volume by device path, so tests take the same route as LoadImage
// callers. Without a parent the firmware image is used.
EFI_HANDLE Machine::LoadModule(const std::string &name, const Bytes &options, EFI_HANDLE parent) {
  auto it = impl_->Modules.find(name);
  if (it == impl_->Modules.end()) {
    KZHOST_FAULT() << "LoadModule: no registered module " << name;
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *fvPath =
      static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(GetProtocol(mainFv_, kDevicePathGuid));
  Bytes path = AppendPath(CopyPath(fvPath), FvFileNode(it->second.FileGuid));
  EFI_HANDLE h = nullptr;
  lastLoadStatus_ = LoadImage(TRUE, parent ? parent : impl_->FirmwareImage,
                              reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), nullptr, 0, &h);
  // A security violation still yields a handle, so it is returned and the test can examine or
  // unload the image; lastLoadStatus_ keeps the status.
  if (EFI_ERROR(lastLoadStatus_) && lastLoadStatus_ != EFI_SECURITY_VIOLATION) return nullptr;
  if (!options.empty()) {
    ImageRec *img = impl_->Images[h].get();
    // The record holds its own copy because LoadOptions is a bare pointer that must outlive the
    // caller's argument.
    img->Options = options;
    img->Li.LoadOptions = img->Options.data();
    img->Li.LoadOptionsSize = UINT32(options.size());
  }
  return h;
}

// Starts an image as a scenario of its own. ScenarioEndUnwind is caught here, outside StartImpl,
// and then supplies both the status and the reason; data is still null in that case.
RunResult Machine::Start(EFI_HANDLE h) {
  RunResult r;
  ++impl_->ScenarioDepth;
  ScenarioBegin();
  UINTN size = 0;
  CHAR16 *data = nullptr;
  try {
    r.Status = StartImpl(h, &size, &data, &r.How);
  } catch (ScenarioEndUnwind &e) {
    r.How = e.How;
    r.Status = e.Status;
  }
  ScenarioEnd(r.How);
  --impl_->ScenarioDepth;
  if (data) {
    // The size is in bytes and the string in 16-bit characters, so 6 bytes give 3 characters, less
    // any trailing NULs.
    r.ExitData.assign(data, size / 2);
    while (!r.ExitData.empty() && r.ExitData.back() == 0) r.ExitData.pop_back();
    BootServices()->FreePool(data);
  }
  return r;
}

// A failed load is reported as NotStarted with the load status. An image loaded with a security
// violation does reach Start, where StartImpl refuses it with the same status.
RunResult Machine::Run(const std::string &name, const Bytes &options) {
  EFI_HANDLE h = LoadModule(name, options);
  if (!h) {
    RunResult r;
    r.Status = lastLoadStatus_;
    r.How = EndReason::NotStarted;
    return r;
  }
  return Start(h);
}

// Runs test code between the same begin and end steps as Start, but without pushing an image
// context. How is changed only if the scenario is ended by an unwind.
RunResult Machine::RunScenario(const std::function<EFI_STATUS()> &body) {
  RunResult r;
  ++impl_->ScenarioDepth;
  ScenarioBegin();
  try {
    r.Status = body();
  } catch (ScenarioEndUnwind &e) {
    r.How = e.How;
    r.Status = e.Status;
  }
  ScenarioEnd(r.How);
  --impl_->ScenarioDepth;
  return r;
}

// Also answers for unloaded images, whose records remain in the map; an unknown handle gives an
// empty string.
std::string Machine::ImageName(EFI_HANDLE h) const {
  auto it = impl_->Images.find(h);
  return it == impl_->Images.end() ? std::string() : it->second->Name;
}

EFI_HANDLE Machine::FindImage(const std::string &name) const {
  // Searches from the newest load backwards, so with two live copies of a module the later one is
  // returned.
  for (auto it = impl_->ImageOrder.rbegin(); it != impl_->ImageOrder.rend(); ++it)
    if ((*it)->Name == name && !(*it)->Unloaded) return (*it)->Handle;
  return nullptr;
}

}  // namespace kzhost
