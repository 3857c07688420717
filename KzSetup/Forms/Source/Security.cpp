// Security form set: password actions and policy, TPM, TXT/SGX, hard-drive utilities, cover
// sensor and firmware self-protection.
#include "KzSetup/Forms/Compiler/FormsDsl.h"

namespace kzforms {

namespace {
// Question flag bits as the UEFI form format defines them. They combine by OR: the SGX question
// passes 0x04 | 0x10 = 0x14, which raises the driver's callback and also marks the change as
// needing a reset.
constexpr uint8_t kCallback = 0x04, kResetRequired = 0x10;
}  // namespace

// Describes the whole form set in one pass. The conditions are expressions over single bytes of
// named stores, built first because several pages share them. SuppressIf hides its group while the
// condition is true and GrayOutIf leaves it visible but not editable, so each condition names the
// reason to withhold an entry, not the reason to offer it. Pages link to each other by form
// number, so a changed number must be changed in each Ref that points to it.
void BuildSecurity(FormSet &fs) {
  // Zero means locked here, so a store that holds only zeros gives read-only pages.
  const Cond locked = Eq(At("SetupMiscMemFlags", 0), 0);
  // adminSet and noAdmin are opposites only while the byte is 0 or 1. With 2 neither would be
  // true, and both the Create and the Change entry would appear. The power-on pair below works the
  // same way.
  const Cond adminSet = Eq(At("SetupMiscMemFlags", 1), 1);
  const Cond noAdmin = Eq(At("SetupMiscMemFlags", 1), 0);
  const Cond powerOnSet = Eq(At("SetupMiscMemFlags", 2), 1);
  const Cond noPowerOn = Eq(At("SetupMiscMemFlags", 2), 0);
  // Takes away the TPM link and the whole TXT block on the first page, whatever the platform
  // support bytes say.
  const Cond factoryNoTpm = Eq(At("FactoryConfigFlags", 4), 1);
  // Shared by two pages: the TPM page edits these bytes and the TXT block on the first page tests
  // them, so a TPM change there decides whether TXT can be ticked.
  const Bind tpmDevice = At("TpmOptions", 0), tpmState = At("TpmOptions", 1);
  // True only if all three bytes are zero. Byte 2 is the sensor setting itself, so a sensor that
  // is still switched on keeps the page reachable even when bytes 0 and 1 are zero.
  const Cond noCasewarden =
      Eq(At("CasewardenInfo", 0), 0) && Eq(At("CasewardenInfo", 1), 0) && Eq(At("CasewardenInfo", 2), 0);

  fs.Form(1, "Password Settings", [&] {
    fs.Subtitle("Administrator Tools");
    // Byte 0 of PwDisplay grays the administrator entries on its own, even when the settings are
    // unlocked; byte 1 does the same for the power-on entries.
    const Cond adminGray = locked || Eq(At("PwDisplay", 0), 1);
    // Create and Change are separate actions with their own question numbers, 8231 and 8213. The
    // opposite suppress conditions let one take the place of the other once a password exists.
    fs.SuppressIf(adminSet, [&] {
      fs.GrayOutIf(adminGray, [&] {
        fs.Action(8231, "Create BIOS Administrator Password")
            .WithHelp("Sets the password that protects the BIOS settings.");
      });
    });
    fs.SuppressIf(noAdmin, [&] {
      fs.GrayOutIf(adminGray, [&] {
        fs.Action(8213, "Change BIOS Administrator Password")
            .WithHelp("Changes or clears the BIOS administrator password.");
      });
    });
    // Every password guards access: none is created or changed while the settings are locked.
    const Cond powerOnGray = locked || Eq(At("PwDisplay", 1), 1);
    fs.SuppressIf(powerOnSet, [&] {
      fs.GrayOutIf(powerOnGray, [&] {
        fs.Action(8232, "Create POST Power-On Password").WithHelp("Sets the password asked for at every start.");
      });
    });
    fs.SuppressIf(noPowerOn, [&] {
      fs.GrayOutIf(powerOnGray, [&] {
        fs.Action(8212, "Change POST Power-On Password").WithHelp("Changes or clears the power-on password.");
      });
    });
    // One password of either kind is enough to open the policy page; the link is gray only when
    // both are absent.
    fs.GrayOutIf(noAdmin && noPowerOn,
                 [&] { fs.Ref(1, "Password Policies", 2).WithHelp("Sets the rules that new passwords must follow."); });

    fs.Subtitle("Security Configuration");
    // The link disappears if the platform byte is zero or the factory flag is set. While the
    // settings are locked it is merely gray, so the user still sees that a TPM page exists.
    fs.SuppressIf(Eq(At("PlatformSupport", 24), 0) || factoryNoTpm, [&] {
      fs.GrayOutIf(locked,
                   [&] { fs.Ref(2, "TPM Embedded Security", 3).WithHelp("Sets up the Trusted Platform Module."); });
    });
    fs.Ref(3, "BIOS Bulwark", 11).WithHelp("Sets how the BIOS protects and recovers itself.");
    fs.SuppressIf(noCasewarden, [&] {
      fs.Ref(33035, "Casewarden", 32800, kCallback).WithHelp("Sets the cover lock and the cover removal sensor.");
    });
    const Cond txtNotOffered = Eq(At("IntelTechnologiesOptions", 5), 0) || factoryNoTpm;
    // One zero among the four bytes is enough. With the TPM device at 1, its state at 0 and both
    // Intel bytes at 1, TXT is grayed and the explaining line below appears.
    const Cond txtPrecondOff = Eq(tpmDevice, 0) || Eq(tpmState, 0) || Eq(At("IntelTechnologiesOptions", 0), 0) ||
                               Eq(At("IntelTechnologiesOptions", 1), 0);
    fs.SuppressIf(txtNotOffered, [&] {
      fs.GrayOutIf(locked || txtPrecondOff, [&] {
        fs.CheckBox(12305, "Trusted Execution Technology (TXT)", At("IntelTechnologiesOptions", 2), false, kCallback)
            .WithHelp("Enables Intel Trusted Execution Technology.");
      });
      // Uses the same condition as the gray-out but without the lock: when only the lock grays the
      // box, this text would give the wrong reason. It sits inside the outer group so that it
      // vanishes together with TXT.
      fs.SuppressIf(!txtPrecondOff,
                    [&] { fs.Text("    TXT cannot be enabled unless VTx, VTd and TPM are enabled first."); });
    });
    // Byte 0 decides whether SGX is offered and byte 1 holds the choice, so the two must not be
    // mixed up.
    fs.SuppressIf(Eq(At("SoftwareGuardTech", 0), 0), [&] {
      fs.GrayOutIf(locked, [&] {
        fs.OneOf(12306, "Intel Software Guard Extensions (SGX)", At("SoftwareGuardTech", 1),
                 {{"Disable", 0}, {"Enable", 1}, {"Software control", 2}}, kCallback | kResetRequired)
            .WithHelp("Software control lets the operating system enable SGX.");
      });
    });

    fs.Subtitle("Utilities");
    fs.Ref(4, "Hard Drive Utilities", 12).WithHelp("Hard drive protection, backup and erase tools.");
    fs.Text("   Absolute® Persistence Module Current State");
    const Bind activation = At("TheftRecoveryFlags", 32);
    // The double negative reads as "show only if the byte is 1". The next line does the same for
    // 0, so a value such as 2 would show neither status.
    fs.SuppressIf(!Eq(activation, 1), [&] { fs.Text("      Activation Status : Active"); });
    fs.SuppressIf(!Eq(activation, 0), [&] { fs.Text("      Activation Status : Inactive"); });
    // Either source counts as a permanent disable: the factory flag or the user's own choice. Both
    // lines below test this one condition, so exactly one of Yes and No is shown.
    const Cond disabled = Eq(At("FactoryConfigFlags", 2), 1) || Eq(At("TheftRecoveryUserDisable", 0), 1);
    fs.SuppressIf(!disabled, [&] { fs.Text("      Absolute® Persistence Module Permanent Disable : Yes"); });
    fs.SuppressIf(disabled, [&] { fs.Text("      Absolute® Persistence Module Permanent Disable : No"); });
    fs.GrayOutIf(locked, [&] {
      fs.CheckBox(5, "System Management Command", At("KZ_SecurityOptions", 10))
          .WithHelp("Lets authorized service personnel reset security settings.");
    });
    // The same entry exists in two forms. Without an administrator password it leads to form 7,
    // which asks for confirmation; with one it becomes action 8220 and does not pass through that
    // form.
    fs.SuppressIf(adminSet, [&] {
      fs.Ref(6, "Restore Security Settings to Factory Defaults", 7)
          .WithHelp("Restores the security settings to their factory values.");
    });
    fs.SuppressIf(noAdmin, [&] {
      fs.Action(8220, "Restore Security Settings to Factory Defaults")
          .WithHelp("Restores the security settings to their factory values.");
    });
  });

  // The policy and the startup-key prompts guard access: read-only while the settings are locked.
  fs.Form(2, "Password Policies", [&] {
    fs.GrayOutIf(locked, [&] {
      // The length takes bytes 0 and 1 of KZ_SecurityOptions, which is why the rules below begin
      // at byte 2.
      fs.Numeric(7, "Password Minimum Length ", At("KZ_SecurityOptions", 0, 2), 4, 32, 1, true, 8)
          .WithHelp("The fewest characters a new password may have.");
      // The order of these texts is part of the stored layout: the index picks both the question
      // number and the byte. Reordering them would attach a saved setting to a different rule.
      const char *const rules[] = {
          "At least one symbol is required in Administrator and User passwords",
          "At least one number is required in Administrator and User passwords",
          "At least one upper case character is required in Administrator and User passwords",
          "At least one lower case character is required in Administrator and User passwords",
          "Are spaces allowed in Administrator and User passwords?",
      };
      // Rule i is question 8 + i on byte 2 + i, so the last one, i = 4, is question 12 on byte 6.
      // A sixth rule would collide with question 13, the jumper setting below.
      for (int i = 0; i < 5; i++)
        fs.CheckBox(8 + i, rules[i], At("KZ_SecurityOptions", 2 + i)).WithHelp("Applies to passwords set from now on.");
      fs.SuppressIf(Eq(At("PlatformSupport", 27), 0), [&] {
        // Honor is stored as 1, so a zero byte means that the jumper is ignored.
        fs.OneOf(13, "Clear Password Jumper", At("KZ_SecurityOptions", 11), {{"Honor", 1}, {"Ignore", 0}})
            .WithHelp("Whether the password jumper on the system board clears the passwords.");
      });
      const char *const prompts[] = {
          "Prompt for Admin password on F9 (Boot Menu)",
          "Prompt for Admin password on F11 (System Recovery)",
          "Prompt for Admin password on F12 (Network Boot)",
      };
      // Prompt i is question 14 + i on byte 12 + i: F9 uses byte 12, F11 byte 13 and F12 byte 14.
      // Question 17 is already taken by the TPM page, so the list cannot grow without new numbers.
      for (int i = 0; i < 3; i++)
        fs.CheckBox(14 + i, prompts[i], At("KZ_SecurityOptions", 12 + i), false, kCallback)
            .WithHelp("Asks for the administrator password before this startup key takes effect.");
    });
  });

  fs.Form(3, "TPM Embedded Security", [&] {
    const Cond noTpmChange = Eq(At("PlatformSupport", 25), 0);
    fs.Text("TPM Specification Version", Str::Of(920));
    // Where the platform forbids changes, the question is gray only while the TPM is Available. A
    // hidden TPM can still be brought back, but after that it cannot be hidden again here. TPM
    // State below follows the same one-way rule.
    fs.GrayOutIf(locked || (noTpmChange && Eq(tpmDevice, 1)), [&] {
      fs.OneOf(8214, "TPM Device", tpmDevice, {{"Available", 1, true}, {"Hidden", 0}}, kCallback)
          .WithHelp("Hidden makes the TPM invisible to the operating system.");
    });
    // Adds a second lock that concerns only the TPM state and the clear request. The device and
    // activation policy questions test the general lock alone.
    const Cond tpmLocked = Eq(At("SecurtiyMemFlags", 0), 0) || locked;
    fs.GrayOutIf(tpmLocked || (noTpmChange && Eq(tpmState, 1)), [&] {
      fs.CheckBox(8215, "TPM State", tpmState, false, kCallback).WithHelp("Turns the TPM on or off.");
    });
    // Leaves out the platform's no-change byte on purpose of scope: that byte limits hiding and
    // switching off, while clearing depends on the two locks alone.
    fs.GrayOutIf(tpmLocked, [&] {
      fs.OneOf(8216, "Clear TPM", At("TpmOptions", 2), {{"No", 0}, {"On next boot", 1}}, kCallback)
          .WithHelp("Clears the TPM at the next start; keys held in it are lost.");
    });
    fs.GrayOutIf(locked, [&] {
      fs.OneOf(17, "TPM Activation Policy", At("TpmPolicy", 0),
               {{"F1 to Boot", 0}, {"Allow user to reject", 1}, {"No prompts", 2}})
          .WithHelp("How a change of the TPM state is confirmed at the next start.");
    });
  });

  fs.Form(7, "Restore Security Settings to Factory Defaults", [&] {
    fs.Subtitle("Are you sure you want to restore security settings to default?");
    // Action 8221 is separate from 8220 on the first page, so the callback can tell a confirmed
    // restore from the direct one.
    fs.Action(8221, "Yes");
    fs.Ref(24, "No", 1);
  });

  fs.Form(8, "Select a Drive", [&] {
    fs.Subtitle("Select a Drive");
    // The form names no drives itself. The two labels mark the place where entries can be inserted
    // at run time, so they must stay in this order with nothing fixed between them.
    fs.Label(kKzLabelDriveLockDrives);
    fs.Label(kKzLabelEnd);
  });

  // Bytes of KZ_Diskvault the page tests: 0 user password set (Diskvault on), 1 master
  // password set, 2 frozen until power cycle, 3 state cannot change, 8 automatic mode of this
  // system, 9 automatic Diskvault chosen, 10 automatic mode taken over from another system.
  fs.Form(9, "Diskvault Security Options", [&] {
    auto dv = [](int b) { return At("KZ_Diskvault", b); };
    // Splits the page into views that exclude each other. While byte 10 is 1 the normal options
    // are hidden, and the administrator password decides which of the two notices appears.
    const Cond foreign = Eq(dv(10), 1);
    fs.SuppressIf(!foreign || noAdmin, [&] {
      fs.Text(Str::Of(853));
      fs.Text(Str::Of(854));
      fs.Text(Str::Of(855));
      // Links back to this same page with the callback flag set, so the callback runs and the page
      // is then judged again by the current bytes. Cancel returns to the drive list instead.
      fs.Ref(12315, "Continue", 9, kCallback);
      fs.Ref(28, "Cancel", 8);
    });
    fs.SuppressIf(!foreign || adminSet, [&] {
      fs.Text(Str::Of(858));
      fs.Text(Str::Of(859));
    });
    fs.SuppressIf(foreign, [&] {
      // Shown whenever byte 3 is not 0. The frozen message below is independent of it, so both
      // lines can appear together.
      fs.SuppressIf(Eq(dv(3), 0), [&] { fs.Text("The hard drive's security state cannot be changed."); });
      fs.SuppressIf(Eq(dv(2), 0), [&] { fs.Text("Cycle power to manage Diskvault on this drive."); });
      // Either state takes away every password action below, leaving only the messages and the
      // status texts.
      const Cond frozen = Eq(dv(2), 1) || Eq(dv(3), 1);
      // Automatic mode can be switched only while no user password is set; a drive with a manual
      // password must have it removed first.
      fs.SuppressIf(frozen || Eq(dv(0), 1), [&] {
        fs.CheckBox(8230, "Automatic Diskvault", dv(9), false, kCallback)
            .WithHelp("Protects the drive with a password this system keeps for you.");
      });
      fs.SuppressIf(frozen, [&] {
        // Once automatic mode is chosen, the manual actions stay visible but cannot be used.
        fs.GrayOutIf(Eq(dv(9), 1), [&] {
          // Set and Change test byte 1 in opposite ways, so one of them shows at most. With bytes
          // 0, 1 and 8 all zero the page offers Set Master and Enable; once byte 0 becomes 1,
          // Enable gives way to Change User and Disable.
          fs.SuppressIf(Eq(dv(1), 1) || Eq(dv(8), 1), [&] {
            fs.Action(8226, "Set Diskvault Master Password").WithHelp("Sets the master password of the drive.");
          });
          fs.SuppressIf(Eq(dv(1), 0) || Eq(dv(8), 1), [&] {
            fs.Action(8224, "Change Diskvault Master Password").WithHelp("Changes the master password of the drive.");
          });
          fs.SuppressIf(Eq(dv(0), 1),
                        [&] { fs.Action(8225, "Enable Diskvault").WithHelp("Sets a user password on the drive."); });
          fs.SuppressIf(Eq(dv(0), 0) || Eq(dv(8), 1), [&] {
            fs.Action(8222, "Change Diskvault User Password").WithHelp("Changes the user password of the drive.");
            fs.Action(8223, "Disable Diskvault").WithHelp("Removes the user password from the drive.");
          });
        });
      });
      fs.Text(Str::Of(852));
      // These two texts follow bytes 9 and 0 separately, so either, both or neither can stand
      // under the general text 852.
      fs.SuppressIf(Eq(dv(9), 0), [&] { fs.Text(Str::Of(856)); });
      fs.SuppressIf(Eq(dv(0), 0), [&] { fs.Text(Str::Of(857)); });
    });
  });

  fs.Form(10, "Select a Drive", [&] {
    fs.Subtitle("Select a Drive");
    // A different pair of labels from the drive list on form 8, so the entries for the two lists
    // can be filled in separately.
    fs.Label(kKzLabelSecureEraseStart);
    fs.Label(kKzLabelSecureEraseEnd);
  });

  fs.Form(12, "Hard Drive Utilities", [&] {
    // Both rows share one store layout: byte 0 holds the setting and byte 1 says whether the
    // drive's partition scheme allows it.
    struct SaveRestore {
      int Qid;
      const char *Store, *Prompt, *Unavailable, *Help;
    } rows[] = {
        {18, "KZ_MbrSaveRestore", "Save/Restore MBR of System Hard Drive",
         "Save/Restore MBR of the system hard drive is only available with drives that have a Master Boot Record.",
         "Keeps a copy of the Master Boot Record and restores it when it changes."},
        {19, "KZ_GptSaveRestore", "Save/Restore GPT of System Hard Drive",
         "Save/Restore GPT of the system hard drive is only available with drives that have a GUID Partition Table.",
         "Keeps a copy of the GUID Partition Table and restores it when it changes."},
    };
    for (const SaveRestore &r : rows) {
      // Each row yields either the checkbox or its explanation. With byte 1 at 1 in the MBR store
      // and 0 in the GPT store, the page shows checkbox 18 and the GPT text.
      const Cond usable = Eq(At(r.Store, 1), 1);
      fs.SuppressIf(!usable, [&] { fs.CheckBox(r.Qid, r.Prompt, At(r.Store, 0)).WithHelp(r.Help); });
      // The condition that is always true keeps the explanation gray, so it looks like an option
      // that is not available.
      fs.SuppressIf(usable, [&] { fs.GrayOutIf(True(), [&] { fs.Text(r.Unavailable); }); });
    }
    fs.Ref(20, "Diskvault/Automatic Diskvault", 8).WithHelp("Protects a drive with passwords kept on the drive.");
    fs.Ref(21, "Secure Erase", 10).WithHelp("Erases all data on a drive.");
    fs.CheckBox(22, "Allow OPAL Hard Drive SID Authentication", At("BlockSidAuthSetup", 0))
        .WithHelp("Lets software take ownership of a self-encrypting drive at the next start.");
  });

  fs.Form(13, "Unlock ME on Next Reboot", [&] {
    fs.Subtitle("Are you sure you want to Unlock the ME on Next Reboot, without saving other settings?");
    fs.Action(12312, "Yes");
    fs.Ref(23, "No", 1);
  });

  // The sensor can ask for the administrator password after the cover was opened, and the lock
  // keeps the board (and its clear-password jumper) out of reach: both guard access.
  fs.Form(32800, "Casewarden", [&] {
    const Bind sensor = At("CasewardenInfo", 2);
    fs.SuppressIf(Eq(At("CasewardenInfo", 1), 0), [&] {
      fs.GrayOutIf(locked, [&] {
        fs.OneOf(25, "Cover Lock", At("CasewardenInfo", 3), {{"Unlock", 0}, {"Lock", 1}})
            .WithHelp("Locks the cover of the computer.");
      });
    });
    // Byte 2 is tested together with byte 0 so that a sensor setting that is already on stays
    // visible and can be turned off.
    fs.SuppressIf(Eq(At("CasewardenInfo", 0), 0) && Eq(sensor, 0), [&] {
      // Questions 26 and 27 edit the same byte and differ only in their choices. Asking for the
      // administrator password makes sense only if one exists, so the third choice is offered in
      // that case alone.
      fs.SuppressIf(noAdmin, [&] {
        fs.GrayOutIf(locked, [&] {
          fs.OneOf(26, "Cover Removal Sensor", sensor,
                   {{"Disabled", 0}, {"Notify user", 1}, {"Administrator password", 2}})
              .WithHelp("What happens at the next start after the cover was removed.");
        });
      });
      fs.SuppressIf(!noAdmin, [&] {
        fs.GrayOutIf(locked, [&] {
          fs.OneOf(27, "Cover Removal Sensor", sensor, {{"Disabled", 0}, {"Notify user", 1}})
              .WithHelp("What happens at the next start after the cover was removed.");
        });
      });
    });
  });

  fs.Form(11, "BIOS Bulwark", [&] {
    fs.CheckBox(29, "Verify Boot Block on every boot", At("KZ_BulwarkSetup", 0))
        .WithHelp("Checks the boot block at every start, not only after a failure.");
    // Automatic is stored as 0 and Manual as 1, the reverse of the order in which they are listed.
    fs.OneOf(8227, "BIOS Data Recovery Policy", At("KZ_BulwarkSetup", 1), {{"Manual", 1}, {"Automatic", 0, true}},
             kCallback)
        .WithHelp("Automatic repairs damaged BIOS data without asking.");
    // The first test hides the group when its byte is set, the second when its byte is clear.
    // Inside, the restore action also needs byte 3 to be nonzero; the prompt checkbox does not.
    fs.SuppressIf(Eq(At("SecurtiyMemFlags", 7), 1) || Eq(At("KZ_BulwarkSetup", 4), 0), [&] {
      fs.GrayOutIf(Eq(At("KZ_BulwarkSetup", 3), 0), [&] {
        fs.Action(8228, "Network Controller Configuration Restore")
            .WithHelp("Restores the saved network controller configuration.");
      });
      fs.CheckBox(30, "Prompt on Network Controller Configuration Change", At("BulwarkGbeConfig", 0))
          .WithHelp("Asks before a changed network controller configuration is restored.");
    });
    fs.CheckBox(31, "Dynamic Runtime Scanning of Boot Block", At("KZ_BulwarkSetup", 5))
        .WithHelp("Checks the boot block regularly while the operating system runs.");
    fs.GrayOutIf(noAdmin || locked, [&] {
      fs.CheckBox(8229, Str::Of(869), At("BiosDataLock", 0), false, kCallback)
          .WithHelp("Protects the BIOS settings from changes outside Setup.");
    });
    // Appears only when the missing password is the cause. If a password exists and the lock grays
    // the checkbox, this line stays hidden.
    fs.SuppressIf(!noAdmin, [&] { fs.Text("    Requires BIOS Administrator Password to be set"); });
    const Cond noEnhanced = Eq(At("PlatformSupport", 33), 0), noDetection = Eq(At("PlatformSupport", 34), 0);
    fs.SuppressIf(noEnhanced, [&] {
      // Both intrusion checkboxes edit byte 1 of the same store. They are one setting under two
      // names, and each name depends on its own platform byte.
      fs.CheckBox(32, "Enhanced KZ Firmware Runtime Intrusion Prevention and Detection",
                  At("IntrusionDetectionConfiguration", 1))
          .WithHelp("Watches the firmware for changes while the operating system runs and blocks them.");
    });
    fs.SuppressIf(noDetection, [&] {
      fs.CheckBox(33, "KZ Firmware Runtime Intrusion Detection", At("IntrusionDetectionConfiguration", 1))
          .WithHelp("Watches the firmware for changes while the operating system runs.");
    });
    // The policy needs only one of the two features, so it is hidden when both are absent and gray
    // while the shared setting is 0.
    fs.SuppressIf(noEnhanced && noDetection, [&] {
      fs.GrayOutIf(Eq(At("IntrusionDetectionConfiguration", 1), 0), [&] {
        fs.OneOf(34, "Bulwark Security Event Policy", At("IntrusionDetectionConfiguration", 0),
                 {{"Log Event Only", 0}, {"Log Event and notify user", 1}, {"Log Event and power off system", 2}})
            .WithHelp("What to do when an intrusion is detected.");
      });
    });
    // Lists the bytes that conditions in this form set test but no question edits. Tested bytes
    // with a question of their own are left out, such as both TPM bytes, KZ_Diskvault 9 and
    // CasewardenInfo 2. A new condition on a byte without a question needs an entry here to keep
    // the list complete.
    fs.HiddenFlags(35, {At("PlatformSupport", 34),
                        At("PlatformSupport", 33),
                        At("SetupMiscMemFlags", 0),
                        At("SetupMiscMemFlags", 1),
                        At("KZ_BulwarkSetup", 4),
                        At("SecurtiyMemFlags", 7),
                        At("KZ_BulwarkSetup", 3),
                        At("KZ_Diskvault", 3),
                        At("KZ_Diskvault", 0),
                        At("KZ_Diskvault", 10),
                        At("KZ_Diskvault", 2),
                        At("KZ_Diskvault", 1),
                        At("KZ_Diskvault", 8),
                        At("CasewardenInfo", 0),
                        At("CasewardenInfo", 1),
                        At("KZ_GptSaveRestore", 1),
                        At("KZ_MbrSaveRestore", 1),
                        At("SecurtiyMemFlags", 0),
                        At("PlatformSupport", 25),
                        At("PlatformSupport", 27),
                        At("TheftRecoveryUserDisable", 0),
                        At("FactoryConfigFlags", 2),
                        At("TheftRecoveryFlags", 32),
                        At("SoftwareGuardTech", 0),
                        At("IntelTechnologiesOptions", 1),
                        At("IntelTechnologiesOptions", 0),
                        At("FactoryConfigFlags", 4),
                        At("IntelTechnologiesOptions", 5),
                        At("PlatformSupport", 24),
                        At("SetupMiscMemFlags", 2),
                        At("PwDisplay", 1),
                        At("PwDisplay", 0)});
  });
}

}  // namespace kzforms
