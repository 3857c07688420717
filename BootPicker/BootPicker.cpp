// The one-time Boot Menu: lists the admitted boot options of BootOrder, UEFI first, boots the
// chosen one once (or an .efi file picked with the file explorer). BootOrder is never written.
#include "BootOptionLib/BootOptionLib.h"
#include "BootPicker/BootMenuItems.h"
#include "BootPicker/BootMenuTrace.h"
#include "BootPicker/BootPickerStrings.h"
#include "Csm/LegacyBios.h"
#include "Kit/DevicePathLib.h"
#include "Kit/HiiLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kit/VideoMode.h"
#include "Kz/Dialog.h"
#include "Kz/MenuServices.h"
#include "Kz/ModuleGuids.h"
#include "Kz/StartupMenu.h"
#include "Uefi/LoadedImage.h"
#include "Uefi/SimpleText.h"

namespace {

// The first read of BootOrder takes 2,048 options, more than a store of usual size holds.
constexpr UINTN kLikelyOrderSize = 2048 * sizeof(UINT16);

// The package list, removed before any boot and on every exit; PlatformLang is read once for
// all its strings.
class StringPackages {
 public:
  StringPackages() : Handle_(HiiAddPackages(&gBootPickerPackageListGuid, nullptr, BootPickerStrings, nullptr)) {}
  ~StringPackages() { Remove(); }
  StringPackages(const StringPackages &) = delete;
  StringPackages &operator=(const StringPackages &) = delete;
  CHAR16 *Get(EFI_STRING_ID Id) {
    if (Handle_ == nullptr) return nullptr;
    if (!LanguageRead_) {
      HiiReadPlatformLanguage(Language_.out());  // absent or unreadable: the list's first language
      LanguageRead_ = TRUE;
    }
    CHAR16 *Text = nullptr;
    HiiGetStringForPlatform(Handle_, Id, Language_.get(), &Text);
    return Text;
  }
  VOID Remove() {
    if (Handle_ != nullptr) HiiRemovePackages(Handle_);
    Handle_ = nullptr;
  }

 private:
  EFI_HII_HANDLE Handle_;
  PoolPtr<CHAR8> Language_;
  BOOLEAN LanguageRead_ = FALSE;
};

BOOLEAN IsNetworkMenuMode() {
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  if (EFI_ERROR(HandleProtocol(gImageHandle, &Self)) || Self == nullptr) return FALSE;
  return Self->LoadOptionsSize != 0 && Self->LoadOptions != nullptr &&
         *static_cast<const UINT8 *>(Self->LoadOptions) == BOOT_PICKER_OPTION_NETWORK_MENU;
}

BOOLEAN BootFromFileOffered() {
  if (!LoadKzBootPolicy()) return FALSE;
  constexpr UINTN At = __builtin_offsetof(KzOrderTable, SourceEnabled);
  return KzBootPolicy.UefiOrder != nullptr && KzBootPolicy.UefiOrderSize > At && KzBootPolicy.UefiOrder[At] != 0;
}

VOID ClearConsole() {
  if (gST->ConOut != nullptr) gST->ConOut->ClearScreen(gST->ConOut);
}

// Shows the list, or in network mode with a single option takes it without a menu. FALSE
// when nothing was chosen. Everything it allocated is gone when it returns.
BOOLEAN ChooseOption(BOOLEAN NetworkMenuMode, BOOLEAN LegacySupport, UINT64 *Choice) {
  StringPackages Strings;
  PoolPtr<UINT16> Order;
  UINTN OrderSize = 0;
  if (EFI_ERROR(GetVariableLikely(u"BootOrder", &gEfiGlobalVariableGuid, kLikelyOrderSize, Order.outVoid(), &OrderSize,
                                  nullptr)))
    return FALSE;
  const UINTN Entries = OrderSize / sizeof(UINT16);

  KzDialogProtocol *Dialog = nullptr;
  if (EFI_ERROR(LocateProtocol(&Dialog)) || Dialog == nullptr) return FALSE;
  BootMenuList List;
  if (EFI_ERROR(List.Allocate(Entries))) return FALSE;
  AddBootMenuItems(List, Order.get(), Entries, NetworkMenuMode, LegacySupport);

  if (NetworkMenuMode && List.Count() == 1) {
    *Choice = List[0].Value;
    return TRUE;
  }
  PoolPtr<CHAR16> Title(Strings.Get(NetworkMenuMode ? STR_NETWORK_MENU_TITLE : STR_BOOT_MENU_TITLE));
  if (!NetworkMenuMode && BootFromFileOffered()) {
    if (CHAR16 *Text = Strings.Get(STR_BOOT_FROM_FILE)) List.Append(Text, OPTION_NUMBER_NONE);
  }
  UINT64 Selection = 0;
  BootMenuTraceReady();
  const EFI_STATUS Status = Dialog->ShowOptionList(Title ? Title.get() : u"", nullptr, nullptr, List.Options(), TRUE,
                                                   TRUE, 0, &Selection, FALSE, FALSE);
  BootMenuTraceReport();
  if (EFI_ERROR(Status)) return FALSE;
  *Choice = Selection;
  return TRUE;
}

const CHAR16 *const kEfiExtensions[] = {u"efi", u"EFI"};
const KzFileFilter kEfiFileFilter = {kEfiExtensions, 2};

VOID BootFromFile() {
  KzFileExplorerProtocol *Explorer = nullptr;
  if (EFI_ERROR(LocateProtocol(&Explorer)) || Explorer == nullptr || Explorer->ChooseFile == nullptr) return;
  PoolPtr<CHAR16> Description;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FilePath;
  if (EFI_ERROR(Explorer->ChooseFile(&kEfiFileFilter, Description.out(), FilePath.out()))) return;
  if (!Description || !FilePath) return;
  LoadOptionOwner Option;
  const KzOptionTrailer Trailer = {0, KZ_OPTION_SIGNATURE};
  if (EFI_ERROR(InitLoadOption(Option.get(), OPTION_NUMBER_NONE, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                               Description.get(), FilePath.get(), nullptr, 0, &Trailer))) {
    return;
  }
  Description.reset();
  FilePath.reset();
  SelectHighestVideoMode();
  ClearConsole();
  LaunchBootOption(Option.get());
}

VOID BootChosenOption(UINT16 Number) {
  LoadOptionOwner Option;
  if (EFI_ERROR(Option.ReadBoot(Number))) return;
  SelectHighestVideoMode();
  ClearConsole();
  LaunchBootOption(Option.get());
  Select1024x768VideoMode();
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  BootMenuTraceStart();
  KzBootCallerId = &gBootPickerPackageListGuid;
  InstallLegacyHandlers();
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  const BOOLEAN LegacySupport = !EFI_ERROR(LocateProtocol(&LegacyBios));
  const BOOLEAN NetworkMenuMode = IsNetworkMenuMode();

  UINT64 Choice = 0;
  if (ChooseOption(NetworkMenuMode, LegacySupport, &Choice)) {
    if (Choice == OPTION_NUMBER_NONE) {
      BootFromFile();
    } else if (Choice <= 0xFFFF) {
      BootChosenOption(static_cast<UINT16>(Choice));
    }
  }
  // The policy cache lives for this run only.
  ReleaseKzBootPolicy();
  return EFI_SUCCESS;
}
