// Main form set: system information, BIOS update, date and time, identity data, exit actions.
#include "KzSetup/Forms/Compiler/FormsDsl.h"

namespace kzforms {

namespace {
// These are the question flag bits of the UEFI form language, EFI_IFR_FLAG_CALLBACK and
// EFI_IFR_FLAG_RESET_REQUIRED, so the standard fixes their values.
constexpr uint8_t kCallback = 0x04, kResetRequired = 0x10;
const char *const kDashes = "------------------------------------------------";
}  // namespace

// Adds all the forms to fs, starting with form 1, whose links lead to the other pages. Form
// numbers tie a Ref to its target, so both must change together. Question numbers are written by
// hand and must stay unique across the whole form set, not just within one form. The bodies
// capture locals and loop counters by reference, so they have to run during the call that receives
// them and must not be kept for later.
void BuildMain(FormSet &fs) {
  // The polarity is easy to misread: the flag value 0 means locked, while 1 is the graying value
  // for the MudAndSysIdsDisplay and RestoreApplyDisplay flags below.
  const Cond locked = Eq(At("SetupMiscMemFlags", 0), 0);
  const Bind memFlags1 = At("SetupMemFlags", 1), memFlags2 = At("SetupMemFlags", 2);
  const Bind cpu0 = At("KzCpuFlags", 0), cpu1 = At("KzCpuFlags", 1);
  // The third argument is a width in bytes: the slot count of processor 1 takes bytes 2 and 3,
  // that of processor 2 bytes 4 and 5.
  const Bind cpu1Slots = At("KzCpuFlags", 2, 2), cpu2Slots = At("KzCpuFlags", 4, 2);
  const Cond noNetUpdate = Eq(At("FactoryConfigFlags", 14), 1);
  // Checkbox 19 on form 10 edits this same byte, so the user's own choice there drives the
  // conditions built on netOff.
  const Cond netOff = Eq(At("KzNetUpdateBiosViaNetwork", 0), 0);
  const Cond versionLocked = Eq(At("KZ_BulwarkSetup", 2), 1);
  const Bind source = At("KzNetBiosUpdateServerBaseSourceType", 0);

  fs.Form(1, "Main", [&] {
    fs.Ref(1, "System Information", 2).WithHelp("Shows the product, processor, memory and service information.");
    fs.Action(4097, "System Diagnostics").WithHelp("Restarts into the system diagnostics.");
    fs.GrayOutIf(locked, [&] {
      fs.Ref(2, "Update System BIOS", 10).WithHelp("Updates the system BIOS and sets the update preferences.");
    });
    fs.Blank();
    fs.Ref(3, "Change Date And Time", 12).WithHelp("Sets the date and time of the real-time clock.");
    // Two flags act in turn: the outer one removes the entry altogether, the inner one leaves it
    // visible but not selectable.
    fs.SuppressIf(Eq(At("SecurtiyMemFlags", 7), 0), [&] {
      fs.GrayOutIf(Eq(At("MudAndSysIdsDisplay", 0), 1), [&] {
        fs.Ref(4, "Set Machine Unique Data", 7).WithHelp("Sets the identity data of this machine.");
      });
    });
    // This only guards the link. Form 8 also grays its actions while locked holds, so the page can
    // open with nothing to select.
    fs.GrayOutIf(Eq(At("MudAndSysIdsDisplay", 1), 1),
                 [&] { fs.Ref(5, "System IDs", 8).WithHelp("Sets the asset tracking number and the ownership tag."); });
    fs.Blank();
    fs.Ref(6, "Replicated Setup", 9).WithHelp("Saves the settings to a USB device or restores them from one.");
    // Each byte of RestoreApplyDisplay guards one operation, with 1 meaning gray: byte 0 the USB
    // restore on form 9, byte 1 saving custom defaults, byte 2 applying them, byte 3 applying
    // factory defaults.
    fs.GrayOutIf(Eq(At("RestoreApplyDisplay", 1), 1), [&] {
      fs.Ref(7, "Save Custom Defaults", 11).WithHelp("Saves the current settings as custom defaults.");
    });
    fs.GrayOutIf(Eq(At("RestoreApplyDisplay", 2), 1), [&] {
      fs.Ref(8, "Apply Custom Defaults and Exit", 6).WithHelp("Restores the custom defaults and restarts.");
    });
    fs.GrayOutIf(Eq(At("RestoreApplyDisplay", 3), 1), [&] {
      fs.Ref(9, "Apply Factory Defaults and Exit", 5).WithHelp("Restores the factory defaults and restarts.");
    });
    fs.Ref(10, "Ignore Changes and Exit", 4).WithHelp("Discards the changes made in this session and restarts.");
    // Unlike the entries above that discard or restore settings, this one is a direct action
    // without a confirmation page.
    fs.Action(4103, "Save Changes and Exit").WithHelp("Saves the changes made in this session and restarts.");
  });

  fs.Form(2, "System Information", [&] {
    // memFlags2 selects between two layouts of this page. With 1 it has the plain title, no link
    // to form 3, and the feature byte and board rows further down. With 0 it is the basic page,
    // which links to form 3 for those rows.
    fs.SuppressIf(Eq(memFlags2, 0), [&] { fs.Subtitle("System Information"); });
    fs.SuppressIf(Eq(memFlags2, 1), [&] {
      fs.Subtitle("BASIC SYSTEM INFORMATION");
      fs.Blank();
      fs.Ref(11, "Show Advanced System Information", 3).WithHelp("Shows the complete system information.");
    });
    fs.Blank();
    // Str::Of names a string by number, and form 3 uses the same numbers for the same rows.
    // Renumbering 621, for example, has to be done on both pages.
    fs.Text("Product Name", Str::Of(621));
    fs.SuppressIf(Eq(cpu0, 0), [&] { fs.Text("Processor 1", Str::Of(640)); });
    fs.SuppressIf(Eq(cpu1, 0), [&] { fs.Text("Processor 2", Str::Of(641)); });
    fs.Text("Memory Size", Str::Of(645));
    fs.Text("System BIOS", Str::Of(646));
    fs.Blank();
    fs.Subtitle("SERVICE");
    fs.Subtitle(kDashes);
    fs.Text("Born On Date", Str::Of(639));
    fs.Text("Serial Number", Str::Of(647));
    fs.Text("SKU Number", Str::Of(631));
    fs.Text("Universally Unique Identifier (UUID)", Str::Of(648));
    fs.Text("Asset Tracking Number", Str::Of(651));
    // The empty prompt makes this value read as a second line of the asset tracking number above
    // it.
    fs.SuppressIf(Eq(At("SetupMemFlags", 0), 0), [&] { fs.Text(Empty(), Str::Of(652)); });
    fs.SuppressIf(Eq(memFlags2, 0), [&] {
      fs.Text("Feature Byte", Str::Of(729));
      for (int line = 2; line <= 5; line++)  // feature-byte lines 2 to 5, slots 16 to 19
        fs.SuppressIf(Below(memFlags1, line), [&] { fs.Text(Empty(), Str::Of(728 + line)); });
      fs.Text("System Board ID", Str::Of(627));
      fs.Text("System Board CT Number", Str::Of(629));
    });
    fs.Blank();
    fs.Subtitle("Press Escape to Return");
  });

  // One processor's block; memory-slot line k is shown while the slot count is at least k.
  auto processor = [&](const char *title, const Bind &present, int type, int speed, int cache, int microcode,
                       int stepping, bool memorySpeed, const Bind &slots, int firstLabel, int firstValue) {
    // A present flag of 0 hides the whole block with its heading, so the slot count has no effect
    // for an absent processor.
    fs.SuppressIf(Eq(present, 0), [&] {
      fs.Subtitle(title);
      fs.Subtitle(kDashes);
      fs.Text("Processor Type", Str::Of(type));
      if (memorySpeed) {  // processor 1 lists cache before speed
        fs.Text("Cache Size (L1/L2/L3)", Str::Of(cache));
        fs.Text("Processor Speed", Str::Of(speed));
      } else {
        fs.Text("Processor Speed", Str::Of(speed));
        fs.Text("Cache Size (L1/L2/L3)", Str::Of(cache));
      }
      fs.Text("MicroCode Revision", Str::Of(microcode));
      fs.Text("Processor Stepping", Str::Of(stepping));
      // The C++ if decides while the form is being built whether the row exists at all; the
      // SuppressIf around it then hides the row when the slot count is 0.
      if (memorySpeed) fs.SuppressIf(Eq(slots, 0), [&] { fs.Text("Memory Speed", Str::Of(749)); });
      // Label and value numbers alternate, hence the step of 2. For processor 1, k = 3 gives label
      // 697 + 4 = 701 and value 696 + 4 = 700. All eight lines are built for each processor and
      // the slot count hides the surplus: a count of 2 leaves k = 1 and 2 visible.
      for (int k = 1; k <= 8; k++)
        fs.SuppressIf(Below(slots, k),
                      [&] { fs.Text(Str::Of(firstLabel + 2 * (k - 1)), Str::Of(firstValue + 2 * (k - 1))); });
    });
  };

  fs.Form(3, "ADVANCED SYSTEM INFORMATION", [&] {
    fs.Subtitle("ADVANCED SYSTEM INFORMATION");
    fs.Ref(12, "Show Basic System Information", 2).WithHelp("Shows the basic system information.");
    fs.Text("Product Name", Str::Of(621));
    fs.Text("Memory Size", Str::Of(645));
    // The string numbers are plain ints in the order type, speed, cache, microcode, stepping, and
    // the last two are first label and first value. Swapping any of them still compiles but puts
    // text in the wrong row. The slot lines of processor 1 use 696 to 711, those of processor 2
    // use 712 to 727, so a ninth line would run into the next range.
    processor("PROCESSOR 1", cpu0, 640, 643, 740, 743, 746, true, cpu1Slots, 697, 696);
    processor("PROCESSOR 2", cpu1, 641, 644, 741, 744, 747, false, cpu2Slots, 713, 712);
    fs.Subtitle("FIRMWARE");
    fs.Subtitle(kDashes);
    fs.Text("System BIOS", Str::Of(646));
    fs.SuppressIf(Eq(At("PlatformSupport", 7), 0), [&] { fs.Text("ME Firmware Version", Str::Of(751)); });
    fs.Text("Video BIOS Version", Str::Of(653));
    fs.Text("Reference Code Revision", Str::Of(776));
    // Byte 16 chooses between this row and the next: 1 shows the embedded controller, 0 the Super
    // I/O chip.
    fs.SuppressIf(Eq(At("PlatformSupport", 16), 0),
                  [&] { fs.Text("Embedded Controller Firmware Version", Str::Of(654)); });
    fs.SuppressIf(Eq(At("PlatformSupport", 16), 1), [&] { fs.Text("Super I/O Firmware Version", Str::Of(655)); });
    fs.Text("USB Type-C Controller(s) Firmware Version:");
    // String numbers run from 612 to 617. A count of 2 shows 612 and 613; a count of 0 hides all
    // six, leaving just the heading line above.
    for (int k = 1; k <= 6; k++)
      fs.SuppressIf(Below(At("KZ_UsbTypeCCount", 0), k), [&] { fs.Text(Empty(), Str::Of(611 + k)); });
    fs.Subtitle("SERVICE");
    fs.Subtitle(kDashes);
    fs.Text("Born On Date", Str::Of(639));
    fs.Text("Serial Number", Str::Of(647));
    fs.Text("SKU Number", Str::Of(631));
    fs.Text("Universally Unique Identifier (UUID)", Str::Of(648));
    fs.Text("Asset Tracking Number", Str::Of(651));
    fs.SuppressIf(Eq(At("SetupMemFlags", 0), 0), [&] { fs.Text(Empty(), Str::Of(652)); });
    fs.Text("Feature Byte", Str::Of(729));
    for (int line = 2; line <= 5; line++)
      fs.SuppressIf(Below(memFlags1, line), [&] { fs.Text(Empty(), Str::Of(728 + line)); });
    fs.Text("Build ID", Str::Of(623));
    fs.Text("Product Family", Str::Of(625));
    fs.Text("System Board ID", Str::Of(627));
    fs.Text("System Board CT Number", Str::Of(629));
    fs.SuppressIf(Eq(At("PlatformSupport", 0), 0), [&] { fs.Text("Primary Battery Serial Number", Str::Of(657)); });
    fs.SuppressIf(Eq(At("PlatformSupport", 1), 0), [&] { fs.Text("Secondary Battery Serial Number", Str::Of(659)); });
    fs.SuppressIf(Eq(At("PlatformSupport", 38), 0), [&] {
      fs.Text("Panel Type", Str::Of(670));
      fs.Text("Panel Serial No", Str::Of(672));
    });
    // The heading goes only when both flags are 0. The inner conditions repeat each test so that a
    // machine with one address shows the heading and that single row.
    fs.SuppressIf(Eq(At("PlatformSupport", 31), 0) && Eq(At("PlatformSupport", 26), 0), [&] {
      fs.Subtitle("COMMUNICATION");
      fs.Subtitle(kDashes);
      fs.SuppressIf(Eq(At("PlatformSupport", 31), 0), [&] { fs.Text("Integrated MAC Address 1", Str::Of(754)); });
      fs.SuppressIf(Eq(At("PlatformSupport", 26), 0), [&] { fs.Text("Integrated MAC Address 2", Str::Of(756)); });
    });
    fs.Subtitle("Press Escape to Return");
  });

  // Confirmation pages: the question, then "Yes" (callback) and "No" back to the entry page.
  struct Confirm {
    int Form;
    const char *Title, *Question;
    // Question number of the "Yes" action. It differs on each page, which lets a callback tell
    // which operation was confirmed.
    int Yes;
    bool YesIsLink;
    // Question number of the "No" link, not its target; the target is form 1 on each of these
    // pages.
    int No;
  };
  // The form numbers must match the links on form 1: question 10 opens form 4, 9 opens form 5 and
  // 8 opens form 6. Both "Yes" and "No" numbers fall as the form number rises, so take care when
  // adding a row.
  const Confirm confirms[] = {
      {4, "Ignore Changes and Exit", "Are you sure you want to Ignore Changes and Exit?", 4102, false, 16},
      {5, "Apply Factory Defaults and Exit", "Are you sure you want to restore defaults and exit?", 4101, false, 15},
      {6, "Apply Custom Defaults and Exit", "Are you sure you want to restore defaults and exit?", 4100, false, 14},
  };
  for (const Confirm &c : confirms)
    fs.Form(c.Form, c.Title, [&] {
      fs.Subtitle(c.Question);
      fs.Action(c.Yes, "Yes");
      fs.Ref(c.No, "No", 1);
    });

  fs.Form(7, "Set Machine Unique Data", [&] {
    fs.Blank();
    fs.Blank();
    struct Field {
      int Qid;
      const char *Prompt;
    } fields[] = {{4104, "Feature Byte"}, {4105, "Build ID"},       {4106, "Serial Number"},
                  {4107, "SKU Number"},   {4108, "Product Family"}, {4109, "System Board CT Number"},
                  {4110, "Product Name"}};
    // These actions carry no storage binding, only a question number, so the number alone
    // identifies the field to edit. The numbers 4104 to 4110 are therefore tied to their prompts.
    for (const Field &f : fields) fs.Action(f.Qid, f.Prompt).WithHelp("Edits this identity field.");
  });

  fs.Form(8, "System IDs", [&] {
    fs.Subtitle("System IDs");
    fs.GrayOutIf(locked, [&] {
      fs.Action(8192, "Asset Tracking Number").WithHelp("Sets the number the owner uses to track this machine.");
      fs.Action(8197, "Ownership Tag").WithHelp("Sets the text shown as the owner of this machine.");
    });
  });

  fs.Form(9, "Replicated Setup", [&] {
    fs.Subtitle("Replicated Setup");
    fs.GrayOutIf(locked, [&] {
      fs.Action(4111, "Backup current settings to USB device")
          .WithHelp("Writes the current settings to a USB storage device.");
    });
    // Restoring has one more condition than the backup above, so the backup can be available while
    // the restore is gray.
    fs.GrayOutIf(locked || Eq(At("RestoreApplyDisplay", 0), 1), [&] {
      fs.Action(4112, "Restore current settings from USB device")
          .WithHelp("Reads settings saved earlier from a USB storage device.");
    });
  });

  fs.Form(10, "Update System BIOS", [&] {
    fs.Text("Current System BIOS Version:", Str::Of(687));
    fs.Text("Current BIOS Release Date:", Str::Of(689));
    fs.Text("Installation Date of Current BIOS:", Str::Of(691));
    fs.Text("Most Recent Update Check:", Str::Of(693));
    // Network checks need the network option on and the version unlocked; either condition failing
    // is enough to gray them.
    const Cond checkGray = netOff || versionLocked;
    // The two check actions are alternatives: source 0 shows 28674 and source 1 shows 28678.
    // Question 23 on form 32785 sets the source, and noNetUpdate hides both.
    fs.SuppressIf(noNetUpdate || Eq(source, 1), [&] {
      fs.GrayOutIf(checkGray,
                   [&] { fs.Action(28674, Str::Of(552)).WithHelp("Looks for a newer BIOS on the KZ support site."); });
    });
    fs.SuppressIf(noNetUpdate || Eq(source, 0), [&] {
      fs.GrayOutIf(checkGray, [&] {
        fs.Action(28678, "Check the Network for BIOS Updates").WithHelp("Looks for a newer BIOS at the custom URL.");
      });
    });
    // Edits the byte that versionLocked tests, so setting it grays the network entries of this
    // page. The box itself stays outside those groups; inside one, it could not be cleared again.
    fs.CheckBox(17, "Lock BIOS Version", At("KZ_BulwarkSetup", 2)).WithHelp("Prevents BIOS updates while set.");
    fs.GrayOutIf(locked, [&] {
      fs.OneOf(18, "BIOS Rollback Policy", At("BiosRollback", 0),
               {{"Unrestricted Rollback to older BIOS", 0, true}, {"Restricted Rollback to older BIOS", 1}})
          .WithHelp("Restricted rollback refuses BIOS versions older than the minimum version.");
    });
    // The minimum version matters only under restricted rollback, so the default policy value 0
    // grays it.
    fs.GrayOutIf(locked || Eq(At("BiosRollback", 0), 0), [&] {
      fs.Action(12311, "Minimum BIOS version").WithHelp("Sets the oldest BIOS version that may be installed.");
    });
    fs.SuppressIf(noNetUpdate, [&] {
      // This tests versionLocked alone rather than checkGray. checkGray includes netOff, so
      // clearing the box would gray it and leave no way to switch the network option back on here.
      fs.GrayOutIf(versionLocked, [&] {
        fs.CheckBox(19, "Allow BIOS Updates Using a Network", At("KzNetUpdateBiosViaNetwork", 0), true, kResetRequired)
            .WithHelp("Lets the BIOS look for and install updates over the network.");
      });
      fs.GrayOutIf(checkGray, [&] {
        fs.Ref(20, "BIOS Update Preferences", 32785).WithHelp("Sets where and how often to look for BIOS updates.");
        fs.Ref(21, "Network Configuration Settings", 32787)
            .WithHelp("Sets the network settings used for BIOS updates.");
      });
    });
    fs.Action(4098, "Update BIOS Using Local Media").WithHelp("Updates the BIOS from a file on a local drive.");
  });

  fs.Form(11, "Save Custom Defaults", [&] {
    fs.Subtitle("Are you sure you want to save your current settings as custom defaults?");
    // An action, not a link to form 1 with the callback flag: OVMF's browser follows such a link
    // without asking the driver, so a "Yes" link saved nothing there. "No" leads back.
    fs.Action(4099, "Yes");
    fs.Ref(13, "No", 1);
  });

  // The form number must match the link with question 20 on form 10, as 32787 must match question
  // 21.
  fs.Form(32785, "BIOS Update Preferences", [&] {
    fs.SuppressIf(netOff, [&] {
      fs.CheckBox(22, "Check for Update on Next Reboot", At("KzNetBiosUpdateForceCheckOnNextReboot", 0))
          .WithHelp("Looks for a BIOS update once at the next restart.");
      fs.OneOf(23, "BIOS Source", source, {{Str::Of(559), 0, true}, {"Custom URL", 1}})
          .WithHelp("Where to look for BIOS updates.");
      // The URL counts only when the source is 1, "Custom URL", so the default source grays its
      // editor.
      fs.GrayOutIf(Eq(source, 0), [&] {
        fs.Action(28675, "Edit Custom URL").WithHelp("Sets the address of the BIOS update server.");
      });
      fs.OneOf(28673, "Automatic BIOS Update Setting", At("KzNetBiosUpdateAutomaticSetting", 0),
               {{"Do not update", 0, true},
                {"Check for BIOS updates automatically, but let me decide whether to install them", 1},
                {"Download and install normal BIOS updates automatically", 2},
                {"Download and install important BIOS updates automatically", 3}})
          .WithHelp("Whether the BIOS looks for updates by itself and installs them.");
      // Values 1 to 3 all involve automatic checks and open the frequency question. The default 0
      // keeps it gray, although its own default is still "Monthly".
      fs.GrayOutIf(Eq(At("KzNetBiosUpdateAutomaticSetting", 0), 0), [&] {
        fs.OneOf(24, "BIOS Update Frequency", At("KzNetBiosUpdateFrequencyType", 0),
                 {{"Daily", 0}, {"Weekly", 1}, {"Monthly", 2, true}})
            .WithHelp("How often to look for BIOS updates.");
      });
    });
  });

  fs.Form(32787, "Network Configuration Settings", [&] {
    fs.SuppressIf(netOff, [&] {
      const Bind ipConfig = At("KzNetworkTransferOptIpConfigMethods", 0);
      const Bind dns = At("KzNetworkTransferOptDnsOptions", 0);
      fs.CheckBox(25, "Proxy Server", At("KzNetworkTransferOptUseProxy", 0))
          .WithHelp("Reaches the network through a proxy server.");
      fs.GrayOutIf(Eq(At("KzNetworkTransferOptUseProxy", 0), 0),
                   [&] { fs.Action(28928, "Edit Proxy Server").WithHelp("Sets the address of the proxy server."); });
      fs.Action(28677, "Test Network Connection").WithHelp("Tries to reach the BIOS update server.");
      // kCallback asks the browser to call the driver for this question, in addition to keeping
      // the value in ipConfig.
      fs.OneOf(28934, "IPv4 Configuration", ipConfig, {{"Automatic", 0, true}, {"Manual", 1}}, kCallback)
          .WithHelp("Automatic takes the addresses from the network.");
      fs.GrayOutIf(Eq(ipConfig, 0), [&] {
        fs.Action(28931, "IPv4 Address").WithHelp("Sets the IPv4 address of this machine.");
        fs.Action(28932, "IPv4 Subnet Mask").WithHelp("Sets the IPv4 subnet mask.");
        fs.Action(28933, "IPv4 Gateway").WithHelp("Sets the IPv4 gateway.");
      });
      // This is the reverse of the group above: automatic IPv4 grays the three addresses and
      // leaves the DNS choice open, manual IPv4 does the opposite.
      fs.GrayOutIf(Eq(ipConfig, 1), [&] {
        fs.OneOf(26, "DNS Configuration", dns, {{"Automatic", 0, true}, {"Manual", 1}})
            .WithHelp("Automatic takes the name servers from the network.");
      });
      fs.GrayOutIf(Eq(dns, 0),
                   [&] { fs.Action(28929, "DNS Addresses").WithHelp("Sets the addresses of the name servers."); });
      // The range is 1 to 65535 in steps of 1, with a default of 30. The binding is two bytes wide
      // to hold the upper limit, and the minimum of 1 rules out a timeout of zero.
      fs.Numeric(27, "Data transfer timeout", At("KzNetworkTransferOptDataTransferTimeout", 0, 2), 1, 65535, 1, true,
                 30)
          .WithHelp("Seconds to wait for the server before giving up.");
      fs.CheckBox(28, "Force HTTP no-cache", At("KzNetworkTransferOptForceHttpNoCache", 0))
          .WithHelp("Asks proxies not to answer from their caches.");
    });
  });

  fs.Form(12, "Change Date And Time", [&] {
    fs.Subtitle("Change Date And Time");
    fs.GrayOutIf(locked, [&] {
      // Date and time name no variable, unlike the other value questions, because they work on the
      // clock itself.
      fs.Date(29, "Set Date (MM/DD/YYYY): ").WithHelp("Sets the date of the real-time clock.");
      fs.Time(30, "Set Time (HH:MM): ").WithHelp("Sets the time of the real-time clock.");
    });
    // Lists the flags that conditions anywhere in this form set test but that no visible question
    // edits. Flags with a question of their own, such as BiosRollback or
    // KzNetUpdateBiosViaNetwork, are left out. Form conditions read question values, so a
    // condition on a further flag needs an entry here, with the same offset and width as in the
    // condition: the slot counts, for instance, are two bytes wide.
    fs.HiddenFlags(31, {At("SetupMiscMemFlags", 0),   At("RestoreApplyDisplay", 0), At("FactoryConfigFlags", 14),
                        At("PlatformSupport", 26),    At("PlatformSupport", 31),    At("PlatformSupport", 38),
                        At("PlatformSupport", 1),     At("PlatformSupport", 0),     At("SetupMemFlags", 1),
                        At("SetupMemFlags", 0),       At("KZ_UsbTypeCCount", 0),    At("PlatformSupport", 16),
                        At("PlatformSupport", 7),     At("KzCpuFlags", 1),          At("KzCpuFlags", 4, 2),
                        At("KzCpuFlags", 0),          At("KzCpuFlags", 2, 2),       At("SetupMemFlags", 2),
                        At("RestoreApplyDisplay", 3), At("RestoreApplyDisplay", 2), At("RestoreApplyDisplay", 1),
                        At("MudAndSysIdsDisplay", 1), At("MudAndSysIdsDisplay", 0), At("SecurtiyMemFlags", 7)});
    // OVMF's browser answers get-browser-data only for bytes some question of the shown form
    // set is bound to; the identity editor edits these fields through that copy.
    fs.DisableIf(True(), [&] {
      // Widths are in bytes and the last argument is in characters of two bytes each, so 162 bytes
      // hold 81 characters. The second half of KZ_TAGS starts where this one ends, at 162.
      fs.String(56, Empty(), At("KZ_TAGS", 0, 162), 0, 81);
      fs.String(57, Empty(), At("KZ_TAGS", 162, 162), 0, 81);
      // The character limit is an 8-bit number, so one string question can cover at most 255
      // characters; 250 fits.
      fs.String(58, Empty(), At("FactoryConfig", 0, 500), 0, 250);
      fs.String(59, Empty(), At("BuildId", 0, 110), 0, 55);
      // Each pair is start and length in characters, and the fields touch: 33 + 49 = 82, 82 + 49 =
      // 131, 131 + 15 = 146. The loop doubles both for the binding, so the third field covers 98
      // bytes from byte 164. Changing one length moves the start of each later field.
      const int mud[][2] = {{0, 33}, {33, 49}, {82, 49}, {131, 15}, {146, 41}};
      // Continues after 59 above; the five fields take 60 to 64, so a sixth would use 65.
      int qid = 60;
      for (const auto &f : mud)
        fs.String(qid++, Empty(), At("KZ_MUD", f[0] * 2, f[1] * 2), 0, static_cast<uint8_t>(f[1]));
    });
  });
}

}  // namespace kzforms
