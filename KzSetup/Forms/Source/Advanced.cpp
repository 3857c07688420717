// Advanced form set: language, scheduled power-on, boot options, secure boot, system and device
// options, ports, option-ROM policy, graphics, power management, remote management and the
// chipset pages. Most of its questions are members of regular families built by the loops below.
#include "KzSetup/Forms/Compiler/FormsDsl.h"

#include <string>

namespace kzforms {

namespace {

// Same value as the UEFI question flag EFI_IFR_FLAG_CALLBACK. With it set, the form browser
// reports changes to the driver's config access callback, so dropping it from a question silences
// that report.
constexpr uint8_t kCallback = 0x04;

// Gives the texts consecutive values from first upward, so list position decides the stored value
// and inserting a text in the middle shifts the meaning of saved settings. With first = 1, {"64
// MB", "128 MB"} becomes 64 MB = 1 and 128 MB = 2. Lists with gaps or a marked default are written
// out by hand instead.
std::vector<Option> Numbered(const std::vector<const char *> &texts, uint64_t first = 0) {
  std::vector<Option> out;
  for (const char *t : texts) out.push_back({t, first++});
  return out;
}

// Joins one "not zero" test per offset with OR, both ends included: (2, 6) yields five terms. The
// term for from is built outside the loop, so the result is a usable condition even when from
// equals to.
Cond AnyNonzero(const char *store, int from, int to) {
  Cond c = !Eq(At(store, from), 0);
  for (int i = from + 1; i <= to; i++) c = c || !Eq(At(store, i), 0);
  return c;
}

// The pages of this form set, one function each, in form-set order. Changeable items follow the
// settings lock; the extra condition, if any, joins it.
struct AdvancedPages {
  // Held by reference, so the form set must outlive this object. It has to stay the first member,
  // because BuildAdvanced initialises the struct as the aggregate AdvancedPages{fs} and the other
  // members take their default initialisers.
  FormSet &fs;
  // True while byte 0 of SetupMiscMemFlags is 0, so a zeroed variable means locked. This is an
  // expression put into the forms, not a value read while they are being built.
  const Cond locked = Eq(At("SetupMiscMemFlags", 0), 0);
  const char *chip = "ChipsetAdvancedSetupoptions";
  // Built from locked and chip, and members initialise in declaration order, so it must stay below
  // both. Byte 1 is the "Active" checkbox of the Chipset page; clearing it greys the settings
  // there and on the root port page.
  const Cond chipsetOff = locked || Eq(At(chip, 1), 0);

  // Bodies capture the callers' locals by reference and many advance a question ID counter, so the
  // numbering relies on a body running exactly once, in source order, before the caller returns.
  void Locked(const std::function<void()> &body) { fs.GrayOutIf(locked, body); }
  // Adds a reason for greying to the lock and cannot weaken it. An item that must stay changeable
  // in spite of the lock has to build its own condition, as the Device Guard question does.
  void LockedOr(const Cond &c, const std::function<void()> &body) { fs.GrayOutIf(locked || c, body); }

  void Top();
  void DisplayLanguage();
  void ScheduledPowerOn();
  void BootOptions();
  void SecureBoot();
  void SystemOptions();
  void BuiltInDevices();
  void Ports();
  void OptionRomPolicy();
  void Graphics();
  void PowerManagement();
  void RemoteManagement();
  void Chipset();
  void PcieRootPorts();
};

// The last argument of each Ref is the ID of the form it opens, and must equal the first argument
// of the matching fs.Form call: "Boot Options" names 2, which BootOptions defines. Question IDs 1
// to 12 belong to these links, while form IDs are a separate number range, so form 1 and question
// 1 do not clash.
void AdvancedPages::Top() {
  fs.Form(1, "Advanced", [&] {
    fs.Ref(1, "Display Language", 13).WithHelp("Sets the language of the setup pages and the keyboard layout.");
    fs.Ref(2, "Scheduled Power-On", 12).WithHelp("Sets the days and the time at which the computer turns itself on.");
    fs.Blank();
    fs.Ref(3, "Boot Options", 2).WithHelp("Sets the boot devices, their order and the startup behaviour.");
    fs.Ref(4, "Secure Boot Configuration", 11).WithHelp("Sets legacy support, Secure Boot and the Secure Boot keys.");
    fs.Ref(5, "System Options", 5).WithHelp("Sets processor features, storage controller mode and expansion slots.");
    fs.Ref(6, "Built-In Device Options", 6).WithHelp("Turns built-in devices on or off and sets their options.");
    fs.Ref(7, "Port Options", 7).WithHelp("Turns serial, parallel, SATA and USB ports on or off.");
    fs.Ref(8, "Option ROM Launch Policy", 8).WithHelp("Chooses which option ROMs run at startup: legacy or UEFI.");
    // Both 0 and 1 hide the link, so it shows from value 2 upward.
    fs.SuppressIf(Eq(At("KZ_GraphicsConfiguration", 0), 0) || Eq(At("KZ_GraphicsConfiguration", 0), 1), [&] {
      fs.Ref(9, "Graphics Configuration", 9).WithHelp("Sets the graphics devices of this computer.");
    });
    fs.Ref(10, "Power Management Options", 32773).WithHelp("Sets the power-saving features and the wake-up sources.");
    // Either byte being 0 hides the link, so it needs both PlatformSupport[7] and MeOptions[0] to
    // be nonzero.
    fs.SuppressIf(Eq(At("PlatformSupport", 7), 0) || Eq(At("MeOptions", 0), 0), [&] {
      fs.Ref(11, "Remote Management Options", 32772)
          .WithHelp("Sets the remote management features of the management engine.");
    });
    // Byte 0 of this store decides whether the link exists; byte 1, the checkbox on the page
    // itself, decides whether the settings can be changed. Keep the two apart.
    fs.SuppressIf(Eq(At("ChipsetAdvancedSetupoptions", 0), 0), [&] {
      fs.Ref(12, "Chipset Advanced Setup Options", 32774)
          .WithHelp("Low-level chipset settings; for service personnel only.");
    });
    // Labels display nothing. They are HII markers between which a driver can insert items at run
    // time, so the start label and its end label must stay adjacent and in this order, with no
    // fixed item between them.
    fs.Label(kKzLabelAdvancedEntries);
    fs.Label(kKzLabelEnd);
  });
}

void AdvancedPages::DisplayLanguage() {
  fs.Form(13, "Display Language", [&] {
    // Option texts are the string slots the Startup Menu reads, in option order.
    std::vector<Option> languages;
    // Slot i of the language names gets value i, so the 14 name strings need consecutive string
    // IDs starting at kKzStrLanguageNames. Reordering the strings would change which language a
    // saved value selects.
    for (int i = 0; i < 14; i++) languages.push_back({Str::Of(kKzStrLanguageNames + i), static_cast<uint64_t>(i)});
    fs.OneOf(12291, Str::Of(kKzStrSelectLanguage), At("KZ_SetupLanguage", 0), languages, kCallback)
        .WithHelp("The language of the setup pages and messages.");
    // Uses the same list and values as the language question but is stored in byte 1, so display
    // language and keyboard layout can differ.
    fs.OneOf(12292, "Select Keyboard Layout", At("KZ_SetupLanguage", 1), languages, kCallback)
        .WithHelp("The keyboard layout used while typing in the setup pages.");
  });
}

// Fills BiosPowerOn without gaps: bytes 0 to 6 are the days from Sunday, bytes 7 and 8 the hour,
// bytes 9 and 10 the minute. The hidden questions stand at the end because a UEFI form condition
// reads a value through a question ID; a new condition on a byte that has no question of its own
// in this form set needs an entry there.
void AdvancedPages::ScheduledPowerOn() {
  fs.Form(12, "Scheduled Power-On", [&] {
    const char *const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    Locked([&] {
      // Day d uses question 994 + d and byte d, so Saturday is question 1000 and byte 6. The hour
      // follows with 1001, which leaves no room for another day question.
      for (int d = 0; d < 7; d++)
        fs.CheckBox(994 + d, days[d], At("BiosPowerOn", d))
            .WithHelp("Turns the computer on at the set time on this day.");
      // Two bytes wide, so the next field starts at offset 9 and not 8.
      fs.Numeric(1001, "Hour", At("BiosPowerOn", 7, 2), 0, 23, 1, true, 0)
          .WithHelp("The hour of the scheduled power-on (0 to 23).");
      fs.Numeric(1002, "Minute", At("BiosPowerOn", 9, 2), 0, 59, 1, true, 0)
          .WithHelp("The minute of the scheduled power-on.");
    });
    // One hidden question per flag byte that a condition of this form set tests.
    fs.HiddenFlags(1003, {
                             At("SetupMiscMemFlags", 0),
                             At("SetupMiscMemFlags", 1),
                             At("SetupMiscMemFlags", 2),
                             At("SetupMiscMemFlags", 4),
                             At("SecurtiyMemFlags", 6),
                             At("SecurtiyMemFlags", 7),
                             At("SecurtiyMemFlags", 8),
                             At("PlatformSupport", 4),
                             At("PlatformSupport", 7),
                             At("PlatformSupport", 17),
                             At("PlatformSupport", 18),
                             At("PlatformSupport", 19),
                             At("PlatformSupport", 20),
                             At("PlatformSupport", 21),
                             At("PlatformSupport", 22),
                             At("PlatformSupport", 23),
                             At("PlatformSupport", 31),
                             At("PlatformSupport", 32),
                             At("PlatformSupport", 37),
                             At("KZ_GraphicsConfiguration", 0),
                             At("MeOptions", 0),
                             At("MeOptions", 3),
                             At("ChipsetAdvancedSetupoptions", 0),
                             At("KZ_AudioAlert", 1),
                             At("KZ_SecurityOptions", 7),
                             At("KZ_SecurityOptions", 9),
                             At("UefiCaAllowDisable", 0),
                             At("IntelOptaneOptionsImplemented", 0),
                             At("HddOptions", 0),
                             At("IntelTechnologiesOptions", 2),
                             At("IntelTechnologiesOptions", 3),
                             At("IntelTechnologiesOptions", 4),
                             At("IntelTechnologiesOptions", 5),
                             At("IntelTechnologiesOptions", 7),
                             At("IntelTechnologiesOptions", 9),
                             At("IntelTechnologiesOptions", 11),
                             At("DeepS3Support", 0),
                             At("SerrDisableOptions", 0),
                             At("ExpansionSlotInfo", 0),
                             At("ExpansionSlotInfo", 1),
                             At("ExpansionSlotInfo", 2),
                             At("ExpansionSlotInfo", 3),
                             At("ExpansionSlotInfo", 4),
                             At("ExpansionSlotInfo", 5),
                             At("ExpansionSlotInfo", 6),
                             At("ExpansionSlotInfo", 7),
                             At("ExpansionSlotInfo", 8),
                             At("ExpansionSlotInfo", 9),
                             At("ExpansionSlotInfo", 10),
                             At("ExpansionSlotInfo", 11),
                             At("IgdPolicy2Setup", 1),
                             At("IgdPolicy2Setup", 2),
                             At("IgdPolicy2Setup", 3),
                             At("IgdPolicy2Setup", 4),
                             At("IgdPolicy2Setup", 5),
                             At("IgdPolicy2Setup", 6),
                             At("UmaVideoMemory", 1),
                             At("UmaVideoMemory", 2),
                             At("SystemAudioInfo", 0),
                             At("SystemAudioInfo", 1),
                             At("SystemAudioInfo", 2),
                             At("SystemAudioInfo", 3),
                             At("InternalUSBImplement", 0),
                             At("WirelessDevsConfig", 0),
                             At("SataPortImplemented", 0),
                             At("SataPortImplemented", 1),
                             At("SataPortImplemented", 2),
                             At("SataPortImplemented", 3),
                             At("SataPortImplemented", 4),
                             At("SataPortImplemented", 5),
                             At("SataPortImplemented", 6),
                             At("ExUsbPortImplementation2", 0),
                             At("ExUsbPortImplementation2", 1),
                             At("ExUsbPortImplementation2", 2),
                             At("ExUsbPortImplementation2", 3),
                             At("ExUsbPortImplementation2", 4),
                             At("ExUsbPortImplementation2", 5),
                             At("ExUsbPortImplementation2", 6),
                             At("ExUsbPortImplementation2", 7),
                             At("ExUsbPortImplementation2", 8),
                             At("ExUsbPortImplementation2", 9),
                             At("ExUsbPortImplementation2", 10),
                             At("ExUsbPortImplementation2", 11),
                             At("ExUsbPortImplementation2", 12),
                             At("ExUsbPortImplementation2", 13),
                             At("ExUsbPortImplementation2", 14),
                             At("ExUsbPortImplementation2", 15),
                             At("ExUsbPortImplementation2", 16),
                             At("ExUsbPortImplementation2", 17),
                             At("ExUsbPortImplementation2", 18),
                             At("ExUsbPortImplementation2", 19),
                             At("ExUsbPortImplementation2", 20),
                             At("ExUsbPortImplementation2", 21),
                             At("MediaCardReaderImplemented", 0),
                             At("KZ_UsbTypeCCount", 0),
                             At("KZ_UsbTypeCController", 0),
                             At("SoftwareGuardTech", 1),
                         });
  });
}

void AdvancedPages::BootOptions() {
  fs.Form(2, "Boot Options", [&] {
    std::vector<Option> delays;
    // The stored value counts steps of five seconds and is not the number of seconds: "30" is
    // stored as 6 and the last entry, "60", as 12. Code that reads the setting must multiply by 5.
    for (int v = 0; v <= 12; v++) delays.push_back({std::to_string(5 * v), static_cast<uint64_t>(v)});
    Locked([&] {
      fs.OneOf(14, "Startup Delay (sec.)", At("KZ_BootOptions", 3), delays, kCallback)
          .WithHelp("Waits this long at startup so that a key can be pressed.");
    });
    // Either flag being 1 greys Fast Boot in addition to the lock. Greying does not change the
    // stored value, so a Fast Boot setting that was already on stays on in the variable.
    LockedOr(Eq(At("SetupMiscMemFlags", 2), 1) || Eq(At("SetupMiscMemFlags", 4), 1), [&] {
      fs.CheckBox(12290, "Fast Boot", At("KZ_BootOptions", 2), false, kCallback)
          .WithHelp("Shortens startup by skipping checks; not available while a power-on password is set.");
    });
    fs.SuppressIf(Eq(At("PlatformSupport", 37), 0), [&] {
      Locked([&] {
        fs.CheckBox(15, "CD-ROM Boot", At("KZ_BootOptions", 4), true).WithHelp("Allows starting from optical discs.");
      });
    });
    // The sense is the reverse of the optical disc entry above: here a flag value of 1 hides the
    // item and 0 shows it. The same flag also hides "Restrict USB Devices" on the port page.
    fs.SuppressIf(Eq(At("PlatformSupport", 32), 1), [&] {
      Locked([&] {
        fs.CheckBox(16, "USB Storage Boot", At("KZ_BootOptions", 5), true)
            .WithHelp("Allows starting from USB storage devices.");
      });
    });
    Locked([&] {
      fs.CheckBox(17, "Network (PXE) Boot", At("KZ_BootOptions", 0), true)
          .WithHelp("Allows starting from the network.");
    });
    const char *powerLossHelp = "What the computer does when power returns after a power failure.";
    // Two questions share one prompt and swap places by the value of PwrOnFromKBPort, a checkbox
    // of the power management page. At 0 this one shows and edits AfterPowerLoss; at 1 the fixed
    // entry below replaces it, and the AfterPowerLoss value is kept for later.
    fs.SuppressIf(Eq(At("PwrOnFromKBPort", 0), 1), [&] {
      Locked([&] {
        fs.OneOf(18, "After Power Loss", At("AfterPowerLoss", 0), Numbered({"Power Off", "Power On", "Previous State"}))
            .WithHelp(powerLossHelp);
      });
    });
    // While power-on from the keyboard ports is on, the computer always powers on.
    fs.SuppressIf(Eq(At("PwrOnFromKBPort", 0), 0), [&] {
      // Greyed unconditionally because the question is bound to PwrOnFromKBPort itself, merely to
      // have a value to show. That value is 1 whenever the item replaces the other, which matches
      // its single option "Power On".
      fs.GrayOutIf(True(), [&] {
        fs.OneOf(19, "After Power Loss", At("PwrOnFromKBPort", 0), {{"Power On", 1}}).WithHelp(powerLossHelp);
      });
    });
    Locked([&] {
      fs.CheckBox(20, "Prompt on Memory Size Change", At("ConfigChangePrompt", 0))
          .WithHelp("Shows a message at startup when the amount of memory has changed.");
      fs.CheckBox(21, "Prompt on Fixed Storage Change", At("ConfigChangePrompt", 1))
          .WithHelp("Shows a message at startup when a fixed drive was added or removed.");
    });
    fs.SuppressIf(Eq(At("KZ_AudioAlert", 1), 0), [&] {
      Locked([&] {
        fs.CheckBox(22, "Audio Alerts During Boot", At("KZ_AudioAlert", 0), false, kCallback)
            .WithHelp("Beeps to report startup problems.");
      });
    });
    Locked([&] {
      fs.CheckBox(23, "NumLock on at boot", At("KZ_DeviceOptions", 1), true).WithHelp("Turns NumLock on at startup.");
    });
    // Each boot order checkbox is greyed while the other list is off, so the page does not let
    // both be turned off. With the legacy byte at 0 and the UEFI byte at 1, the UEFI box is frozen
    // on while the legacy box can still be turned on. KZ_SecurityOptions[7] at 0 freezes both.
    const Cond uefiGray = locked || Eq(At("KZ_LegacyBootOrder", 77), 0) || Eq(At("KZ_SecurityOptions", 7), 0);
    const Cond legacyGray = locked || Eq(At("KZ_SecurityOptions", 7), 0) || Eq(At("KZ_UefiBootOrder", 77), 0);
    const char *const dashes = "         ---------------------------";
    fs.GrayOutIf(uefiGray, [&] {
      fs.CheckBox(24, "UEFI Boot Order", At("KZ_UefiBootOrder", 77), true)
          .WithHelp("Starts UEFI boot sources in the order below.");
    });
    // The boot entries belong between this pair, under the checkbox and above the dashed line, so
    // the order of checkbox, labels and dashes makes up the layout of the list.
    fs.Label(kKzLabelUefiBootOrder);
    fs.Label(kKzLabelEnd);
    // The separator is greyed with the condition of its own list, so checkbox and dashes change
    // appearance together.
    fs.GrayOutIf(uefiGray, [&] { fs.Subtitle(dashes); });
    fs.GrayOutIf(legacyGray, [&] {
      fs.CheckBox(25, "Legacy Boot Order", At("KZ_LegacyBootOrder", 77), true)
          .WithHelp("Starts legacy boot sources in the order below.");
    });
    fs.Label(kKzLabelLegacyBootOrder);
    fs.Label(kKzLabelEnd);
    fs.GrayOutIf(legacyGray, [&] { fs.Subtitle(dashes); });
  });
}

void AdvancedPages::SecureBoot() {
  // Kept apart from the settings lock because only the Device Guard question and its explanation
  // on this page depend on it.
  const Cond noAdmin = Eq(At("SetupMiscMemFlags", 1), 0);
  const Cond manufacturing = Eq(At("SecurtiyMemFlags", 7), 1);
  fs.Form(11, "Secure Boot Configuration", [&] {
    // The three key actions exclude one another: each is greyed while either of the others is 1.
    // With import = 1, clear and reset are greyed, but import stays changeable so that the choice
    // can be withdrawn. A fourth action would have to be added to all three conditions.
    const Bind clear = At("SecurtiyMemFlags", 3), import = At("SecurtiyMemFlags", 4), reset = At("SecurtiyMemFlags", 5);
    const Cond keyChangeBlocked = Eq(At("SecurtiyMemFlags", 6), 1);
    Locked([&] {
      fs.OneOf(
            8217, "Configure Legacy Support and Secure Boot", At("SecurtiyMemFlags", 2),
            Numbered({"Legacy Support Enable and Secure Boot Disable", "Legacy Support Disable and Secure Boot Enable",
                      "Legacy Support Disable and Secure Boot Disable"}))
          .WithHelp("Secure Boot starts only signed software and needs legacy support off.");
    });
    fs.Text("Secure Boot Key Management");
    LockedOr(Eq(clear, 1) || Eq(reset, 1), [&] {
      fs.CheckBox(12313, "Import Custom Secure Boot keys", import, false, kCallback)
          .WithHelp("Imports Secure Boot keys from a storage device at the next start.");
    });
    // Clearing has one more obstacle than the other two actions: SecurtiyMemFlags[6] at 1 greys it
    // even when no other action is chosen.
    LockedOr(Eq(import, 1) || Eq(reset, 1) || keyChangeBlocked, [&] {
      fs.CheckBox(8218, "Clear Secure Boot keys", clear, false, kCallback)
          .WithHelp("Removes all Secure Boot keys at the next start.");
    });
    LockedOr(Eq(clear, 1) || Eq(import, 1), [&] {
      fs.CheckBox(8219, "Reset Secure Boot keys to factory defaults", reset, false, kCallback)
          .WithHelp("Restores the factory Secure Boot keys at the next start.");
    });
    // SuppressIf hides when its condition is true, so the case that should show the line is
    // negated as a whole. It shows for import or clear while SecurtiyMemFlags[6] is 0; choosing
    // the reset to factory keys does not show it.
    fs.SuppressIf(!((Eq(import, 1) || Eq(clear, 1)) && Eq(At("SecurtiyMemFlags", 6), 0)),
                  [&] { fs.Text("    This selection will disable secure boot"); });
    const Cond caNotReady = Eq(At("UefiCaAllowDisable", 0), 0);
    // Two separate reasons grey the checkbox, but only the second, UefiCaAllowDisable at 0, is
    // explained by the text lines that follow.
    LockedOr(Eq(At("KZ_SecurityOptions", 9), 1) || caNotReady, [&] {
      fs.CheckBox(13, "Enable MS UEFI CA key", At("UefiCAState", 0))
          .WithHelp("Trusts software signed by the Microsoft UEFI certificate authority.");
    });
    fs.SuppressIf(!caNotReady, [&] {
      fs.Text("Not ready to disable MS UEFI CA Key.");
      fs.Text("Check video configuration to determine if your graphics device is meant to use Device Guard.");
    });
    // The manufacturing flag overrides both the settings lock and the missing administrator
    // password, which is why this does not go through LockedOr. SecurtiyMemFlags[8] at 0 blocks
    // regardless. For example, locked with flag 7 = 1 and flag 8 = 1 leaves the question
    // changeable, while flag 8 = 0 greys it again.
    const Cond guardBlocked = ((locked || noAdmin) && !manufacturing) || Eq(At("SecurtiyMemFlags", 8), 0);
    fs.GrayOutIf(guardBlocked, [&] {
      fs.OneOf(12314, "Ready BIOS for Device Guard Use", At("DeviceGuardState", 0),
               Numbered({"Do Nothing", "Configure on Next Boot", "Clear Configuration on Next Boot"}), kCallback)
          .WithHelp("Prepares or clears the firmware settings that Device Guard needs, at the next start.");
    });
    // Exactly the opposite of the greying condition, so the explanation appears whenever the
    // question is greyed, whichever of the reasons caused it.
    fs.SuppressIf(!guardBlocked, [&] {
      fs.Text("    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.");
    });
  });
}

void AdvancedPages::SystemOptions() {
  fs.Form(5, "System Options", [&] {
    const Cond noRaid = Eq(At("PlatformSupport", 17), 0);
    // Hides the RAID switch and its startup prompt together; the prompt has further greying rules
    // of its own inside.
    fs.SuppressIf(noRaid, [&] {
      Locked([&] {
        fs.CheckBox(12304, "Configure Storage Controller for RAID", At("SetupMemFlags", 3), false, kCallback)
            .WithHelp("Runs the storage controller in RAID mode.");
      });
      // Greyed for HddOptions[0] values 0 and 1, so the prompt can be changed from value 2 upward,
      // provided KZ_SecurityOptions[7] is not 0 and the settings are not locked.
      LockedOr(Eq(At("HddOptions", 0), 0) || Eq(At("HddOptions", 0), 1) || Eq(At("KZ_SecurityOptions", 7), 0), [&] {
        fs.CheckBox(26, "POST Prompt for RAID Configuration", At("PromptRaidOROM", 0))
            .WithHelp("Offers the RAID configuration utility during startup.");
      });
    });
    fs.SuppressIf(Eq(At("IntelOptaneOptionsImplemented", 0), 0), [&] {
      // Value 2 of HddOptions[0], which frees the RAID prompt above, is the one that greys the
      // Optane switch.
      LockedOr(Eq(At("HddOptions", 0), 2), [&] {
        fs.CheckBox(34818, "Configure Storage Controller for Intel Optane", At("IntelOptaneOptions", 0), false,
                    kCallback)
            .WithHelp("Runs the storage controller in the mode that Intel Optane memory needs.");
      });
    });
    // Settings and the bytes that reveal them share this store: bytes 0, 1, 6, 8 and 10 hold the
    // checkboxes, and bytes 3, 4, 7, 9 and 11 hide the matching checkbox when 0. The two are not
    // in one regular order, so check both offsets when adding an entry.
    const char *tech = "IntelTechnologiesOptions";
    // Needs the support byte as well as the setting, so a DeepS3 value of 1 left in the variable
    // does not freeze the two processor options on a platform that reports no support.
    const Cond deepSleepOn = Eq(At("DeepS3Support", 0), 1) && Eq(At("DeepS3", 0), 1);
    // Both bytes must be 1. While they are, the VTx and VTd checkboxes are greyed and the text
    // line below them gives the reason.
    const Cond txtOn = Eq(At(tech, 2), 1) && Eq(At(tech, 5), 1);
    fs.SuppressIf(Eq(At(tech, 9), 0), [&] {
      Locked([&] {
        fs.CheckBox(27, "Turbo-boost", At(tech, 8))
            .WithHelp("Lets the processor run above its base speed when it can.");
      });
    });
    fs.SuppressIf(Eq(At(tech, 7), 0), [&] {
      LockedOr(deepSleepOn, [&] {
        fs.CheckBox(28, "Hyperthreading", At(tech, 6))
            .WithHelp("Runs two threads on each processor core; not while deep sleep is on.");
      });
    });
    fs.SuppressIf(Eq(At(tech, 11), 0), [&] {
      LockedOr(deepSleepOn, [&] {
        fs.CheckBox(29, "Multi-processor", At(tech, 10))
            .WithHelp("Uses all processor cores; not changeable while deep sleep is on.");
      });
    });
    fs.SuppressIf(Eq(At(tech, 3), 0), [&] {
      LockedOr(txtOn, [&] {
        fs.CheckBox(30, "Virtualization Technology (VTx)", At(tech, 0))
            .WithHelp("Lets virtual machines use the processor's virtualization support.");
      });
    });
    fs.SuppressIf(Eq(At(tech, 4), 0), [&] {
      LockedOr(txtOn, [&] {
        fs.CheckBox(41120, "Virtualization Technology for Directed I/O (VTd)", At(tech, 1), false, kCallback)
            .WithHelp("Lets virtual machines use devices directly.");
      });
    });
    fs.SuppressIf(!txtOn, [&] { fs.Text("    VTx and VTd cannot be disabled while TXT is enabled."); });

    // One checkbox per slot position and type; a populated position shows the line of its type.
    const char *const slotTypes[] = {"Expansion Slot 0",
                                     "PCI Express x1 Slot 1",
                                     "PCI Express x1 Slot 2",
                                     "PCI Express x1 Slot 3",
                                     "PCI Express x4 Slot 1",
                                     "PCI Express x4 Slot 2",
                                     "PCI Express x16 Slot 1",
                                     "PCI Slot 1",
                                     "PCI Slot 2",
                                     "PCI Slot 3",
                                     "M.2 SSD",
                                     "M.2 SSD 1",
                                     "M.2 SSD 2",
                                     "M.2 WLAN/BT"};
    // The x16 type has reserved IDs and the callback flag; the other types take running numbers.
    // The list jumps from 34564 to 34567 because 34565 and 34566 belong to questions of the power
    // management page.
    const int x16Ids[] = {34560, 34561, 34562, 34563, 34564, 34567};
    // Six positions times the 13 types other than x16 use 78 numbers, 31 to 108, and the next
    // question is 109. One more type or position would run into the IDs that follow.
    int slotQid = 31;
    // Builds 84 checkboxes, 14 for each position, all 14 bound to the same ExpansionSlotConfig
    // byte. ExpansionSlotInfo[p] says whether position p is populated and ExpansionSlotInfo[6 + p]
    // holds its type, so at most one of them shows. Position 2 with type 10 shows "M.2 SSD" as
    // question 66: 31 + 2 * 13 + 9.
    for (int p = 0; p < 6; p++)
      for (int t = 0; t < 14; t++) {
        // Index 6 is "PCI Express x16 Slot 1" in slotTypes; moving that entry means changing this
        // number too.
        const bool x16 = t == 6;
        fs.SuppressIf(
            Eq(At("ExpansionSlotInfo", p), 0) || !Eq(At("ExpansionSlotInfo", 6 + p), static_cast<uint16_t>(t)), [&] {
              Locked([&] {
                // The counter advances only when the type is not x16, so the reserved IDs leave no
                // holes in the running numbers.
                fs.CheckBox(x16 ? x16Ids[p] : slotQid++, slotTypes[t], At("ExpansionSlotConfig", p), false,
                            x16 ? kCallback : 0)
                    .WithHelp("Turns this expansion slot on or off.");
              });
            });
      }
    fs.SuppressIf(Eq(At("SerrDisableOptions", 0), 0), [&] {
      Locked([&] {
        fs.CheckBox(109, "Allow PCIe/PCI SERR# Interrupt", At("SerrDisableOptions", 1))
            .WithHelp("Lets expansion cards report system errors.");
      });
    });
    Locked([&] {
      // The third field marks "4 sec" as the default, so the default differs from the first entry
      // in the list.
      fs.OneOf(110, "Power Button Override", At("PowerButtonOverrideConfig", 0),
               {{"disable", 0}, {"4 sec", 1, true}, {"15 sec", 2}}, kCallback)
          .WithHelp("Holding the power button this long turns the computer off.");
    });
  });
}

void AdvancedPages::BuiltInDevices() {
  fs.Form(6, "Built-In Device Options", [&] {
    fs.SuppressIf(Eq(At("PlatformSupport", 31), 0), [&] {
      Locked([&] {
        fs.CheckBox(111, "Embedded LAN Controller", At("KZ_DeviceOptions", 0), true)
            .WithHelp("Turns the built-in network controller on or off.");
        fs.OneOf(112, "Wake On LAN", At("KZ_DeviceOptions", 4),
                 Numbered({"Disabled", "Boot to Network", "Boot to Hard Drive"}))
            .WithHelp("Lets a network message turn the computer on, and where it then starts from.");
      });
    });
    // Here the lock hides the item instead of greying it. The item also needs at least one nonzero
    // byte among IgdPolicy2Setup[2] to [6]; byte 1 at 0 then shows it greyed.
    fs.SuppressIf(locked || !AnyNonzero("IgdPolicy2Setup", 2, 6), [&] {
      LockedOr(Eq(At("IgdPolicy2Setup", 1), 0), [&] {
        fs.CheckBox(113, "Integrated Video", At("IgdPolicy2Setup", 0))
            .WithHelp("Turns the processor's built-in graphics on or off.");
      });
    });
    fs.Label(kKzLabelBuiltInDevices);
    fs.Label(kKzLabelEnd);
    // One list per memory layout the platform reports in UmaVideoMemory[2].
    const struct {
      // Compared with UmaVideoMemory[2]. Layouts without a row match nothing, and no size question
      // shows for them.
      uint16_t Layout;
      std::vector<Option> Options;
    } videoMemory[] = {
        {1, Numbered({"32 MB", "64 MB"})},
        {2, Numbered({"32 MB", "64 MB", "128 MB"})},
        {3, Numbered({"32 MB", "64 MB", "128 MB", "256 MB"})},
        {4, Numbered({"32 MB", "64 MB", "128 MB", "256 MB", "512 MB"})},
        {5, Numbered({"32 MB", "64 MB", "128 MB", "256 MB", "512 MB", "1024 MB"})},
        {240, Numbered({"64 MB", "128 MB", "256 MB", "512 MB"}, 1)},
        {129, Numbered({"Auto", "128 MB", "256 MB", "512 MB"})},
    };
    // The seven rows take questions 114 to 120, one each whether visible or not, and the audio
    // loop starts at 121, so another row needs new numbering. All rows store into
    // UmaVideoMemory[0], and the meaning depends on the layout: value 1 is 64 MB in layouts 1 to 5
    // and 240, but 128 MB in layout 129.
    fs.SuppressIf(locked || Eq(At("UmaVideoMemory", 1), 0), [&] {
      int qid = 114;
      for (const auto &v : videoMemory)
        fs.SuppressIf(!Eq(At("UmaVideoMemory", 2), v.Layout), [&] {
          fs.OneOf(qid++, "Video memory size", At("UmaVideoMemory", 0), v.Options)
              .WithHelp("Memory set aside for the built-in graphics.");
        });
    });
    const char *const audio[] = {"Audio Device", "Integrated Microphone", "Internal Speakers", "Headphone Output"};
    const char *const audioHelp[] = {"Turns the built-in audio device on or off.",
                                     "Turns the built-in microphone on or off.",
                                     "Turns the built-in speakers on or off.", "Turns the headphone output on or off."};
    // Entry 0 is the master switch for the other three, which are greyed while it is off. It is
    // left out of that rule itself; otherwise turning it off would grey it and it could not be
    // turned on again here.
    for (int i = 0; i < 4; i++)
      fs.SuppressIf(Eq(At("SystemAudioInfo", i), 0), [&] {
        fs.GrayOutIf(i == 0 ? locked : locked || Eq(At("SystemAudioDevice", 0), 0),
                     [&] { fs.CheckBox(121 + i, audio[i], At("SystemAudioDevice", i)).WithHelp(audioHelp[i]); });
      });
    Locked([&] {
      fs.Numeric(125, "Increase Idle Fan Speed(%)", At("IncreaseIdleFanSpeed", 0, 2), 0, 100, 10, true, 0)
          .WithHelp("Raises the lowest fan speed by this percentage.");
    });
    // Null means that no term has been added yet, which lets the loop start the OR chain with the
    // first position instead of a dummy condition.
    Cond m2WlanOff = nullptr;
    for (int p = 0; p < 6; p++) {
      // True for a populated position of type 13 whose slot is turned off. The 13 is the index of
      // "M.2 WLAN/BT" in slotTypes of SystemOptions, so the two must change together.
      Cond off = !Eq(At("ExpansionSlotInfo", p), 0) && Eq(At("ExpansionSlotInfo", 6 + p), 13) &&
                 Eq(At("ExpansionSlotConfig", p), 0);
      m2WlanOff = m2WlanOff ? (m2WlanOff || off) : off;
    }
    // InternalUSBImplement picks the label: 1 gives M.2, 2 gives miniPCIe, and other values give
    // neither. Both write the same byte, but only the M.2 entry is greyed when the wireless card's
    // slot is turned off.
    fs.SuppressIf(!Eq(At("InternalUSBImplement", 0), 1), [&] {
      LockedOr(m2WlanOff, [&] {
        fs.CheckBox(126, "M.2 USB / Bluetooth", At("InternalUSBPortConfig", 0))
            .WithHelp("Turns the internal USB port of the wireless card on or off.");
      });
    });
    fs.SuppressIf(!Eq(At("InternalUSBImplement", 0), 2), [&] {
      Locked([&] {
        fs.CheckBox(127, "miniPCIe USB / Bluetooth", At("InternalUSBPortConfig", 0))
            .WithHelp("Turns the internal USB port of the wireless card on or off.");
      });
    });
    fs.SuppressIf(locked || Eq(At("PlatformSupport", 4), 0), [&] {
      fs.CheckBox(128, "LAN / WLAN Auto Switching", At("WirelessDevs", 0))
          .WithHelp("Turns wireless off while a network cable is connected.");
      // Nested inside the outer condition, so "Wake on WLAN" needs PlatformSupport[4] and an open
      // settings lock as well as its own byte.
      fs.SuppressIf(Eq(At("WirelessDevsConfig", 0), 0), [&] {
        fs.CheckBox(129, "Wake on WLAN", At("WirelessDevsConfig", 1))
            .WithHelp("Lets a wireless network message turn the computer on.");
      });
    });
  });
}

void AdvancedPages::Ports() {
  fs.Form(7, "Port Options", [&] {
    const char *const letters = "ABCD";
    // Maps ports to PlatformSupport bytes: indexes 0 to 3 are serial ports A to D in bytes 18 to
    // 21, and 4 and 5 are parallel ports A and B in bytes 22 and 23.
    auto present = [&](int index) { return !Eq(At("PlatformSupport", 18 + index), 0); };
    Locked([&] {
      for (int n = 0; n < 4; n++)
        fs.SuppressIf(!present(n), [&] {
          fs.CheckBox(130 + n, std::string("Serial Port ") + letters[n], At("LegacyPortOptions", n), true)
              .WithHelp("Turns this serial port on or off.");
        });
      // The parallel ports continue the serial numbering, with questions 134 and 135 and bytes 4
      // and 5 of LegacyPortOptions. The serial resource lists start right after, at 136.
      for (int n = 0; n < 2; n++)
        fs.SuppressIf(!present(4 + n), [&] {
          fs.CheckBox(134 + n, std::string("Parallel Port ") + letters[n], At("LegacyPortOptions", 4 + n), true)
              .WithHelp("Turns this parallel port on or off.");
        });
    });

    // Serial-port resources: each list leaves out the values the other three ports hold, through
    // one variant per combination of their choices (distinct non-Auto values, Auto repeating).
    struct Resource {
      const char *Prompt;
      // Port n starts at FirstQid + Stride * n. Five options give 73 variants per port: 1 with all
      // others on Auto, 12 with one value held, 36 with two and 24 with three. Both strides hold
      // that, and the two tables end exactly at 452 and 744, where the next IDs begin. A sixth
      // option would give 136 variants and overflow into the next port's IDs.
      int FirstQid, Stride, Field;
      const char *Help;
      const char *Options[5];
    };
    const Resource resources[] = {
        {"I/O Address ", 136, 79, 0, "The I/O address of this serial port.", {"Auto", "3F8", "2F8", "3E8", "2E8"}},
        {"Interrupt ", 452, 73, 1, "The interrupt of this serial port.", {"Auto", "IRQ 3", "IRQ 4", "IRQ 5", "IRQ 10"}},
    };
    for (const Resource &r : resources)
      for (int n = 0; n < 4; n++) {
        // Lists the other three ports in rising order, so for port B (n = 1) the values a, b and c
        // stand for ports A, C and D.
        int others[3], k = 0;
        for (int m = 0; m < 4; m++)
          if (m != n) others[k++] = m;
        int qid = r.FirstQid + r.Stride * n;
        for (int a = 0; a < 5; a++)
          for (int b = 0; b < 5; b++)
            for (int c = 0; c < 5; c++) {
              const int held[3] = {a, b, c};
              // Drops combinations in which two of the other ports hold the same nonzero value.
              // Auto is 0 and may repeat, which is why a and b are tested for nonzero first. The
              // skip comes before qid advances, so dropped combinations use no ID.
              if ((a && (a == b || a == c)) || (b && b == c)) continue;
              Cond match = nullptr;
              // Auto is offered in every variant, so a port can give up its resource whatever the
              // others hold.
              std::vector<Option> options{{r.Options[0], 0}};
              // Adds the values that nobody else holds, keeping their index as the stored value.
              // For port B with A = 1, C = 0 and D = 2, the address list is Auto, 3E8 and 2E8,
              // stored as 0, 3 and 4.
              for (int v = 1; v < 5; v++)
                if (v != a && v != b && v != c) options.push_back({r.Options[v], static_cast<uint64_t>(v)});
              for (int i = 0; i < 3; i++) {
                // Each port has two adjacent bytes, address then interrupt, so the offset is 2 *
                // port + Field. In the port B example the address variant tests bytes 0, 4 and 6
                // for 1, 0 and 2.
                Cond e = Eq(At("LockLegacyResources", 2 * others[i] + r.Field), static_cast<uint16_t>(held[i]));
                match = match ? (match && e) : e;
              }
              // The held combinations are distinct, so at most one variant per port and resource
              // matches. When another port's choice changes, a different variant matches and the
              // visible list changes without any code running for it.
              fs.SuppressIf(!present(n) || !match, [&] {
                Locked([&] {
                  fs.OneOf(qid++, std::string(r.Prompt) + letters[n], At("LockLegacyResources", 2 * n + r.Field),
                           options)
                      .WithHelp(r.Help);
                });
              });
            }
      }

    // Port n has two questions, 744 + 2n and 745 + 2n, on one SataPortConfig byte.
    // SataPortImplemented[6] holds the number of the port that is labelled mSATA: with the value
    // 2, port 2 shows question 749 and the others show their SATA names. The last ID is 755, just
    // below the USB range.
    for (int n = 0; n < 6; n++) {
      const std::string numbered = "SATA" + std::to_string(n);
      const Cond isMsata = Eq(At("SataPortImplemented", 6), static_cast<uint16_t>(n));
      fs.SuppressIf(Eq(At("SataPortImplemented", n), 0), [&] {
        Locked([&] {
          fs.SuppressIf(isMsata, [&] {
            fs.CheckBox(744 + 2 * n, numbered, At("SataPortConfig", n)).WithHelp("Turns this SATA port on or off.");
          });
          fs.SuppressIf(!isMsata, [&] {
            fs.CheckBox(745 + 2 * n, "mSATA", At("SataPortConfig", n)).WithHelp("Turns this SATA port on or off.");
          });
        });
      });
    }

    // USB port groups: a group line, then port k while the group's port count is at least k (a
    // single port is not listed apart from its group), then the group's extra entries.
    struct Group {
      const char *Side;
      // Config is the offset of the group switch, with port k at Config + k. Implemented is the
      // offset of the group's presence byte, and the port count is in the byte after it.
      int Config, Ports, Implemented;
    };
    // Groups lie 11 bytes apart in the settings, room for a switch and up to ten ports, and two
    // bytes apart in the platform data. "Rear" uses all of its room, bytes 11 to 21, so a larger
    // port limit would spill into "Left".
    const Group groups[] = {{"Front", 0, 8, 0},  {"Rear", 11, 10, 2}, {"Left", 22, 6, 4},
                            {"Right", 33, 6, 6}, {"Top", 44, 6, 8},   {"Bottom", 55, 6, 10}};
    const char *usb = "ExUsbPortConfig2", *usbImpl = "ExUsbPortImplementation2";
    // Runs through all groups, hidden entries included: 9 for Front, 12 for Rear, 8 each for Left
    // and Right, 7 each for Top and Bottom. That is 51 questions, 756 to 806, and 807 comes next.
    // Changing a port limit shifts the IDs of later groups.
    int usbQid = 756;
    for (const Group &g : groups) {
      const Bind count = At(usbImpl, g.Implemented + 1);
      // Greys the ports and extra entries, but not the group switch itself, which must stay
      // changeable so that the group can be turned on again.
      const Cond groupOff = Eq(At(usb, g.Config), 0);
      fs.SuppressIf(Eq(At(usbImpl, g.Implemented), 0), [&] {
        Locked([&] {
          fs.CheckBox(usbQid++, std::string(g.Side) + " USB Ports", At(usb, g.Config))
              .WithHelp("Turns all ports of this group on or off.");
        });
        // Port 1 is held to a limit of 2 so that it stays hidden when the count is 1. With a count
        // of 3, ports 1 to 3 show and port 4 is hidden because 3 is below 4.
        for (int k = 1; k <= g.Ports; k++)
          fs.SuppressIf(Below(count, k < 2 ? 2 : k), [&] {
            LockedOr(groupOff, [&] {
              fs.CheckBox(usbQid++, std::string("  ") + g.Side + " USB Port " + std::to_string(k),
                          At(usb, g.Config + k))
                  .WithHelp("Turns this USB port on or off.");
            });
          });
        // Takes an offset from the start of ExUsbPortConfig2, not from the group. The extras live
        // in bytes 66 and 67, behind the last group's range.
        auto extra = [&](const Cond &hide, const char *prompt, int offset, const char *help) {
          fs.SuppressIf(hide, [&] {
            LockedOr(groupOff, [&] { fs.CheckBox(usbQid++, prompt, At(usb, offset)).WithHelp(help); });
          });
        };
        const char *dockHelp = "Turns the USB ports of the docking connector on or off.";
        // The config offset doubles as the group's identity in these tests: 11 is Rear, 22 Left
        // and 33 Right. Renumbering the offsets in the table would detach the extra entries from
        // their groups.
        if (g.Config == 11)
          extra(Eq(At(usbImpl, 13), 0), "  USB Option Port", 67, "Turns the optional USB port on or off.");
        // Left and Right both bind the docking entry to byte 66. Byte 12 of the platform data
        // chooses the side, 2 for Left and 3 for Right, so at most one of the two questions shows.
        if (g.Config == 22) extra(!Eq(At(usbImpl, 12), 2), "  Docking USB Ports", 66, dockHelp);
        if (g.Config == 33) extra(!Eq(At(usbImpl, 12), 3), "  Docking USB Ports", 66, dockHelp);
      });
    }

    const Cond charging = !Eq(At(usb, 68), 0);
    fs.SuppressIf(Eq(At(usbImpl, 14), 0), [&] {
      Locked([&] {
        fs.CheckBox(807, "USB Legacy Port Charging", At(usb, 68))
            .WithHelp("Charges devices from the charging USB port while the computer sleeps or is off.");
      });
      // The battery limit appears only while charging is turned on and the platform byte is
      // exactly 1; other nonzero values show the charging checkbox alone.
      fs.SuppressIf(!charging || !Eq(At(usbImpl, 14), 1), [&] {
        fs.Text("Disable Charging Port");
        Locked([&] {
          // The limit takes two bytes, 69 and 70, and the USB Type-C settings follow from byte 71.
          // Steps of 10 from 10 to 100 keep 0 out of reach.
          fs.Numeric(808, "in sleep/off if battery below (%):", At(usb, 69, 2), 10, 100, 10, true, 10)
              .WithHelp("Stops charging from the port below this battery level, to keep the battery.");
        });
      });
    });

    struct TypeC {
      const char *Prompt;
      // Both are absolute offsets, Config into the settings and Implemented into the platform
      // data. The rows are not in offset order, so the two numbers of a row must be moved
      // together.
      int Config, Implemented;
    };
    const TypeC typeC[] = {
        {"Rear USB Type-C Downstream Charging", 72, 16}, {"Front USB Type-C Downstream Charging", 71, 15},
        {"Left USB Type-C Downstream Charging", 73, 17}, {"Right USB Type-C Downstream Charging", 74, 18},
        {"Top USB Type-C Downstream Charging", 75, 19},  {"Bottom USB Type-C Downstream Charging", 76, 20}};
    int typeCQid = 809;
    // Creates two questions per side on the same settings byte, 809 to 820 in all. Platform byte
    // 21 picks the wording: 0 shows the prompt that names the side, 1 the general one, and another
    // value shows neither.
    for (const TypeC &t : typeC)
      fs.SuppressIf(Eq(At(usbImpl, t.Implemented), 0), [&] {
        Locked([&] {
          const char *help = "Charges devices from the USB Type-C ports while the computer sleeps or is off.";
          fs.SuppressIf(!Eq(At(usbImpl, 21), 0),
                        [&] { fs.CheckBox(typeCQid++, t.Prompt, At(usb, t.Config)).WithHelp(help); });
          fs.SuppressIf(!Eq(At(usbImpl, 21), 1), [&] {
            fs.CheckBox(typeCQid++, "USB Type-C Downstream Charging", At(usb, t.Config)).WithHelp(help);
          });
        });
      });

    const Bind reader = At("MediaCardReaderImplemented", 0);
    const char *readerHelp = "Turns the media card reader on or off.";
    // Values 1 and 3 share the plain label and value 2 gets the SD_RDR label. Both questions store
    // into the same byte, so the setting is independent of the label.
    fs.SuppressIf(!(Eq(reader, 1) || Eq(reader, 3)), [&] {
      Locked([&] { fs.CheckBox(821, "Media Card Reader", At("MediaCardReaderConfig", 0)).WithHelp(readerHelp); });
    });
    fs.SuppressIf(!Eq(reader, 2), [&] {
      Locked([&] {
        fs.CheckBox(822, "Media Card Reader/SD_RDR USB", At("MediaCardReaderConfig", 0)).WithHelp(readerHelp);
      });
    });
    fs.SuppressIf(Eq(At("PlatformSupport", 32), 1), [&] {
      Locked([&] {
        fs.OneOf(823, "Restrict USB Devices", At("KZ_UsbControlOptions", 0),
                 {{"Allow all USB Devices", 0, true},
                  {"Allow only keyboard and mouse", 1},
                  {"Allow all but storage devices and hubs", 2}})
            .WithHelp("Limits which kinds of USB devices the computer accepts.");
      });
    });
    // Needs a nonzero count and a nonzero controller byte; either one at 0 hides the update
    // switch.
    fs.SuppressIf(Eq(At("KZ_UsbTypeCCount", 0), 0) || Eq(At("KZ_UsbTypeCController", 0), 0), [&] {
      Locked([&] {
        fs.CheckBox(824, "USB Type-C Controller Firmware Update", At("KZ_UsbTypeCController", 1))
            .WithHelp("Allows the firmware of the USB Type-C controllers to be updated.");
      });
    });
  });
}

void AdvancedPages::OptionRomPolicy() {
  fs.Form(8, "Option ROM Launch Policy", [&] {
    // KZ_SecurityOptions[7] at 0 greys the policy but leaves its stored value visible. The same
    // byte also greys both boot order checkboxes.
    LockedOr(Eq(At("KZ_SecurityOptions", 7), 0), [&] {
      fs.OneOf(12289, "Configure Option ROM Launch Policy", At("KZ_DeviceOptions", 3),
               {{"All Legacy", 0, true}, {"All UEFI", 1}, {"All UEFI Except Video", 2}})
          .WithHelp("Secure Boot needs the UEFI option ROMs.");
    });
  });
}

// Has no questions of its own. Three blank lines are followed by a label pair marking the place
// for the graphics items, and the link on the top page is hidden for values 0 and 1.
void AdvancedPages::Graphics() {
  fs.Form(9, "Graphics Configuration", [&] {
    for (int i = 0; i < 3; i++) fs.Blank();
    fs.Label(kKzLabelGraphics);
    fs.Label(kKzLabelEnd);
  });
}

void AdvancedPages::PowerManagement() {
  fs.Form(32773, "Power Management Options", [&] {
    Locked([&] {
      fs.CheckBox(825, "Runtime Power Management", At("CpuPwrMgmt", 0))
          .WithHelp("Lowers the processor speed while there is little work.");
      fs.CheckBox(826, "Extended Idle Power States", At("CpuPwrMgmt", 1))
          .WithHelp("Lets the processor use its deepest idle states.");
      fs.CheckBox(34565, "S5 Maximum Power Savings", At("S5MaxPowerSavings", 0), false, kCallback)
          .WithHelp("Uses the least power while off; the computer then cannot be woken by devices.");
    });
    // Hidden rather than greyed while the settings are locked. The value still matters then: with
    // support present, DeepS3 at 1 greys the hyperthreading and multi-processor options.
    fs.SuppressIf(locked || Eq(At("DeepS3Support", 0), 0), [&] {
      fs.CheckBox(34816, "Deep sleep", At("DeepS3", 0), false, kCallback)
          .WithHelp("Uses less power in sleep; waking takes longer.");
    });
    Locked([&] {
      fs.CheckBox(827, "SATA Power Management", At("SataPowerManagement", 0))
          .WithHelp("Lets idle SATA links save power.");
      fs.CheckBox(828, "PCI Express Power Management", At("PciePwrMgmt", 0))
          .WithHelp("Lets idle PCI Express links save power.");
    });
    // Maximum power savings at 1 greys the keyboard option without clearing it. The stored value
    // of this option also decides which "After Power Loss" entry the boot page shows.
    LockedOr(Eq(At("S5MaxPowerSavings", 0), 1), [&] {
      fs.CheckBox(34566, "Power On from Keyboard Ports", At("PwrOnFromKBPort", 0), false, kCallback)
          .WithHelp("Lets a key press turn the computer on; not with S5 maximum power savings.");
    });
    Locked([&] {
      fs.CheckBox(829, "Unique Sleep State Blink Rates", At("UniqueSleepStateBlinkRatesOptions", 0))
          .WithHelp("Blinks the power light at a different rate in each sleep state.");
    });
  });
}

void AdvancedPages::RemoteManagement() {
  fs.Form(32772, "Remote Management Options", [&] {
    const char *me = "MeOptions";
    const Cond amtOff = Eq(At(me, 9), 0);
    // While byte 3 is 1, only the three setup options in the next group are greyed; the general
    // options and timers below do not depend on it.
    const Cond provisioned = Eq(At(me, 3), 1);
    const char *timerHelp = "Minutes the timer waits before it acts.";
    // The stored value is a list position, not minutes: value v stands for 5 * (v + 1), so "15" is
    // stored as 2. Both watchdog timers share the list.
    const std::vector<Option> minutes = {{"5", 0, true}, {"10", 1}, {"15", 2}, {"20", 3}, {"25", 4}};
    Locked([&] {
      fs.CheckBox(830, "Active Management (AMT)", At(me, 9))
          .WithHelp("Turns Intel Active Management Technology on or off.");
    });
    LockedOr(amtOff || provisioned, [&] {
      fs.CheckBox(831, "USB Key Provisioning Support", At(me, 4)).WithHelp("Lets a USB key set up Active Management.");
      fs.CheckBox(832, "USB Redirection Support", At(me, 32))
          .WithHelp("Lets a remote console present storage devices to this computer.");
      fs.OneOf(833, "Unconfigure AMT on next boot", At(me, 5), {{"Do Not Apply", 0, true}, {"Apply", 1}}, kCallback)
          .WithHelp("Removes the Active Management configuration at the next start.");
    });
    LockedOr(amtOff, [&] {
      fs.OneOf(834, "SOL Terminal Emulation Mode", At(me, 1), {{"ANSI", 0, true}, {"VT100", 1}}, kCallback)
          .WithHelp("The terminal type of the remote serial console.");
      fs.CheckBox(835, "Show Unconfigure ME Confirmation Prompt", At(me, 33))
          .WithHelp("Asks before the management engine configuration is removed.");
      fs.CheckBox(836, "Verbose Boot Messages", At(me, 2))
          .WithHelp("Shows the management engine messages during startup.");
      fs.CheckBox(837, "Watchdog Timer", At(me, 11))
          .WithHelp("Restarts the computer when the operating system or BIOS stops responding.");
    });
    // The timers need both Active Management and the watchdog checkbox, byte 11, turned on. That
    // checkbox is in the group above, outside this condition, so that it can be turned back on.
    LockedOr(amtOff || Eq(At(me, 11), 0), [&] {
      fs.OneOf(838, "    OS Watchdog Timer (min.)", At(me, 12), minutes, kCallback).WithHelp(timerHelp);
      fs.OneOf(839, "    BIOS Watchdog Timer (min.)", At(me, 13), minutes, kCallback).WithHelp(timerHelp);
    });
    // Repeats the condition of an earlier group in a separate block because items appear in the
    // order they are added, and this one belongs below the timers.
    LockedOr(amtOff, [&] {
      fs.OneOf(840, "CIRA Timeout (min.)", At(me, 19),
               {{"1 min", 0, true}, {"2 mins", 1}, {"3 mins", 2}, {"4 mins", 3}, {"Never", 4}}, kCallback)
          .WithHelp("How long a remote assistance connection stays open.");
    });
    fs.Subtitle("Press Escape to Return");
  });
}

void AdvancedPages::Chipset() {
  fs.Form(32774, "Chipset Advanced Setup Options", [&] {
    // Uses the plain lock instead of chipsetOff. This checkbox is what chipsetOff tests, so under
    // that condition it would grey itself once cleared and could not be set again.
    Locked([&] {
      fs.CheckBox(841, "Chipset Advanced Setup Options Active", At(chip, 1))
          .WithHelp("Applies the settings of this page; otherwise the chipset defaults apply.");
    });
    fs.GrayOutIf(chipsetOff, [&] {
      fs.Subtitle("SA Policy *****");
      const char *help = "Chipset setting; change only on advice from service personnel.";
      const std::vector<Option> linkSpeed =
          Numbered({"Maximum Possible Link Speed", "GEN1 Speed", "GEN2 Speed", "GEN3 Speed"});
      const std::vector<Option> phase3 = Numbered({"Auto", "HwEq", "SwEq", "Static", "Disable"});
      // The values follow size / 128 MB - 1, so 512 MB is 3 and 4096 MB is 31. Numbering the list
      // in sequence would store wrong codes.
      fs.OneOf(842, "IGD Aperture Size", At(chip, 2),
               {{"128 MB", 0}, {"256 MB", 1}, {"512 MB", 3}, {"1024 MB", 7}, {"2048 MB", 15}, {"4096 MB", 31}})
          .WithHelp("The address window through which the processor reaches graphics memory.");
      // The value is the size in units of 32 MB: 224 MB is 7 and 1536 MB is 48. It occupies four
      // bytes, 3 to 6, and the next setting starts at 7.
      fs.OneOf(843, "Dynamic Video Memory Size", At(chip, 3, 4),
               {{"32 MB", 1},
                {"64 MB", 2},
                {"128 MB", 4},
                {"224 MB", 7},
                {"256 MB", 8},
                {"288 MB", 9},
                {"320 MB", 10},
                {"352 MB", 11},
                {"384 MB", 12},
                {"416 MB", 13},
                {"448 MB", 14},
                {"512 MB", 16},
                {"1024 MB", 32},
                {"1536 MB", 48}})
          .WithHelp("Memory the built-in graphics may take from the system.");
      fs.OneOf(844, "GTT Stolen Memory Size", At(chip, 7, 2), {{"2 MB", 1}, {"4 MB", 2}, {"8 MB", 3}}).WithHelp(help);
      std::vector<Option> mmio{{"Auto", 0}};
      // Entry i stands for 256 + 256 * i MB, so 1 is 512 MB and 11 is 3072 MB; 0 is kept for Auto.
      for (int i = 1; i <= 11; i++) mmio.push_back({std::to_string(256 + 256 * i) + " MB", static_cast<uint64_t>(i)});
      fs.OneOf(845, "MMIO Size", At(chip, 9, 2), mmio).WithHelp("The address space set aside for devices.");
      // MMIO Size is 0 only on Auto, so choosing a fixed size greys the decrease. Its stored value
      // stays as it was.
      fs.GrayOutIf(!Eq(At(chip, 9), 0), [&] {
        fs.OneOf(846, "MMIO Size Decrease", At(chip, 11, 2),
                 Numbered({"0 MB", "256 MB", "384 MB", "512 MB", "640 MB", "768 MB", "896 MB"}))
            .WithHelp("Shrinks the automatic device address space; only with MMIO Size on Auto.");
      });
      fs.OneOf(847, "DMI Max Link Speed", At(chip, 13), linkSpeed).WithHelp(help);
      fs.OneOf(848, "DMI Equalization Phase 2 Enable Control", At(chip, 14),
               Numbered({"Disable Phase2", "Enable Phase2", "Auto"}))
          .WithHelp(help);
      fs.OneOf(849, "DMI Gen3 Equalization Phase3 Method", At(chip, 15), phase3).WithHelp(help);
      fs.OneOf(850, "PEG0 ASPM", At(chip, 16), Numbered({"Disable", "L0s Enable", "L1 Enable", "L0sL1 Enable", "Auto"}))
          .WithHelp(help);
      fs.OneOf(851, "PEG0 ASPM L0s advanced control", At(chip, 17),
               Numbered({"Disable", "L0s Enable on RP", "L0s Enable on EP", "L0s Enable on RP & EP"}))
          .WithHelp(help);
      fs.OneOf(852, "PEG0 Max Link Speed", At(chip, 18), linkSpeed).WithHelp(help);
      fs.OneOf(853, "PEG0 PCIe Link Width Control", At(chip, 19),
               Numbered({"Auto", "X1 Width", "X2 Width", "X4 Width", "X16 Width"}))
          .WithHelp(help);
      fs.OneOf(854, "PEG0 Power Down Unused Lanes", At(chip, 20), Numbered({"Disable", "Auto"})).WithHelp(help);
      fs.OneOf(855, "PEG0 GEN3 Equalization Phase 2 Enable Control", At(chip, 21),
               Numbered({"Disable", "Enable", "Auto"}))
          .WithHelp(help);
      fs.OneOf(856, "PEG0 Gen3 Equalization Phase3 Method", At(chip, 22), phase3).WithHelp(help);
      fs.OneOf(857, "PEG Gen3 Equalization Phase1 Static Presets", At(chip, 23), Numbered({"Disable", "Enable"}))
          .WithHelp(help);
      fs.OneOf(858, "PEG PCIe Disable Spread Spectrum Clocking", At(chip, 24), Numbered({"False", "True"}))
          .WithHelp(help);
      // Skips value 1, which is why the list is written out and does not use Numbered. The root
      // port page has a question with the same prompt on another byte, 151, with values 0 and 1.
      fs.OneOf(859, "DMI Link ASPM Control", At(chip, 25), {{"Disabled", 0}, {"L1", 2}}).WithHelp(help);
      fs.Subtitle("CPU Policy *****");
      fs.GrayOutIf(!Eq(At("SoftwareGuardTech", 1), 1), [&] {
        // Four bytes wide, 26 to 29, so the next setting is at 30 and the root port arrays begin
        // at 31.
        fs.OneOf(860, "PRMRR size with MMIO configuration", At(chip, 26, 4), Numbered({"32 MB", "64 MB", "128 MB"}))
            .WithHelp("Memory reserved for SGX enclaves; only while SGX is enabled.");
      });
      fs.OneOf(861, "PPM Package C State Limit", At(chip, 30),
               Numbered({"C0C1", "C2", "C3", "C6", "C7", "C7s", "C8", "C9", "C10", "Max", "CpuDefault", "Auto"}))
          .WithHelp("The deepest idle state the processor package may enter.");
      fs.Subtitle("PCH Policy *****");
      // Inside the greyed block, so the root port page cannot be opened while the chipset settings
      // are off. That page tests chipsetOff again for its own items.
      fs.Ref(862, "Configure PCIE Root Port", 34817).WithHelp("Sets each PCI Express root port.");
      fs.Subtitle("ME Policy *****");
      fs.Subtitle("AMT Policy *****");
    });
  });
}

void AdvancedPages::PcieRootPorts() {
  fs.Form(34817, "Configure PCIE Root Port", [&] {
    fs.GrayOutIf(chipsetOff, [&] {
      // Settings are stored by kind, not by port: five arrays of 24 bytes start at 31, 55, 79, 103
      // and 127. Port k uses byte k of each, so port 2 has its enable byte at 33 and its speed at
      // 129. Another port would need every later array moved.
      for (int k = 0; k < 24; k++) {
        fs.Subtitle("PCIE Root Port " + std::to_string(k));
        // Five questions per port, 863 to 982 for the 24 ports, directly followed by 983. A sixth
        // question per port would need a different stride and new IDs after it.
        const int q = 863 + 5 * k;
        fs.CheckBox(q, "PCIE Port Enable", At(chip, 31 + k)).WithHelp("Turns this root port on or off.");
        // The enable checkbox stands outside this block so that a port that is off can be turned
        // on again; only its four detail settings are greyed.
        fs.GrayOutIf(Eq(At(chip, 31 + k), 0), [&] {
          fs.CheckBox(q + 1, "CLKREQ Support", At(chip, 55 + k))
              .WithHelp("Lets the device stop the reference clock to save power.");
          fs.OneOf(q + 2, "ASPM", At(chip, 79 + k),
                   Numbered({"ASPM Disable", "L0S Enable", "L1 Enable", "L0S L1 Enable", "ASPM Auto"}))
              .WithHelp("Link power states this port may use.");
          fs.OneOf(q + 3, "L1 Substates", At(chip, 103 + k), Numbered({"Disable", "L1_1", "L1_2", "L1_1_2 "}))
              .WithHelp("Deeper link power states within L1.");
          fs.OneOf(q + 4, "GenSpeed", At(chip, 127 + k), Numbered({"Auto", "Gen1", "Gen2", "Gen3"}))
              .WithHelp("The highest link speed of this port.");
        });
      }
      fs.OneOf(983, "DMI Link ASPM Control", At(chip, 151), Numbered({"Disable", "Enable"}))
          .WithHelp("Chipset setting; change only on advice from service personnel.");
      // One Cm default per coefficient set, in index order, so the array must have as many entries
      // as the loop has rounds. The Cp default is 2 in every set.
      const uint64_t cmDefaults[] = {6, 4, 8, 2, 10};
      for (int i = 0; i < 5; i++) {
        const std::string coeff = "PCIe Gen3 SW EQ Coeff" + std::to_string(i);
        // Cm and Cp alternate on screen and in question IDs, but are stored as two separate runs
        // of two-byte values, Cm from 152 and Cp from 162. Set 4 uses questions 992 and 993 and
        // bytes 160 and 170. The scheduled power-on page starts at 994, so there is no room for a
        // sixth set.
        fs.Numeric(984 + 2 * i, coeff + " Cm", At(chip, 152 + 2 * i, 2), 0, 63, 1, true, cmDefaults[i])
            .WithHelp("Software equalization pre-cursor coefficient.");
        fs.Numeric(985 + 2 * i, coeff + " Cp", At(chip, 162 + 2 * i, 2), 0, 63, 1, true, 2)
            .WithHelp("Software equalization post-cursor coefficient.");
      }
    });
  });
}

}  // namespace

// The call order is the order of the forms in the set. Top comes first because UEFI browsers open
// the first form of a form set when no other is asked for. Question IDs are fixed within each
// page, so moving a call changes no ID.
void BuildAdvanced(FormSet &fs) {
  AdvancedPages pages{fs};
  pages.Top();
  pages.DisplayLanguage();
  pages.ScheduledPowerOn();
  pages.BootOptions();
  pages.SecureBoot();
  pages.SystemOptions();
  pages.BuiltInDevices();
  pages.Ports();
  pages.OptionRomPolicy();
  pages.Graphics();
  pages.PowerManagement();
  pages.RemoteManagement();
  pages.Chipset();
  pages.PcieRootPorts();
}

}  // namespace kzforms
