// The identity-field editor through Callback: a recording text dialog that answers a scripted
// text, a form browser holding pending copies, and an SMM stand-in that judges feature bytes.
#include "Kz/Dialog.h"
#include "Kz/SetupServices.h"
#include "KzSetup/Forms/FormIds.h"
#include "SetupPlatformFake.h"

namespace setuptest {
namespace {

using kzhost::Machine;

// One dialog as it was shown. Both dialog functions fill this type: TextInput leaves Buttons
// empty, OptionList leaves MaxChars at 0.
struct Shown {
  std::u16string Title;
  std::vector<std::pair<UINT8, std::u16string>> Lines;
  std::vector<std::u16string> Buttons;
  UINT16 MaxChars = 0;
};

// Script and record in one: tests set the answers before a Callback and read afterwards what the
// dialogs and the SMM call received. The protocol members are plain function pointers that cannot
// capture a fixture, so they reach this state through W().
struct IdentityWorld {
  std::vector<Shown> Inputs, Messages;
  std::optional<std::u16string> Answer;  // absent: the user backs out
  EFI_STATUS FeatureByteAnswer = EFI_SUCCESS;
  std::vector<std::u16string> FeatureBytesChecked;
  BOOLEAN SubmitAnswer = TRUE;
};
IdentityWorld &W() {
  static IdentityWorld w;
  return w;
}

// Copies a null-terminated line list into strings the test owns, so the record stays readable
// after the dialog has returned. A null list gives no lines, and a null text becomes "<null>",
// which a comparison with an empty line catches.
std::vector<std::pair<UINT8, std::u16string>> Lines(DialogLineList list) {
  std::vector<std::pair<UINT8, std::u16string>> out;
  for (size_t i = 0; list && list[i]; ++i) {
    const CHAR16 *t;
    // The text pointer starts at byte 5 of the line, where a direct pointer load would be
    // misaligned; memcpy reads it from any address.
    std::memcpy(&t, reinterpret_cast<const UINT8 *>(list[i]) + 5, sizeof t);
    out.push_back({list[i]->Kind, t ? t : u"<null>"});
  }
  return out;
}

// Records the dialog before it decides the answer, so a dialog the user backs out of still counts
// in Inputs.
EFI_STATUS EFIAPI TextInput(const CHAR16 *title, UINTN, DialogLineList lines, UINTN masked, UINT16 max, UINT16 *len,
                            CHAR16 **text) {
  EXPECT_EQ(masked, 0u);
  W().Inputs.push_back({title, Lines(lines), {}, max});
  // Backing out leaves len and text untouched; the editor has to go by the status.
  if (!W().Answer) return EFI_ABORTED;
  *len = static_cast<UINT16>(W().Answer->size());
  *text = nullptr;
  // An empty answer succeeds with length 0 and a null text, so there is no buffer to read or free.
  if (*len) {
    // The text comes from UEFI pool so that its receiver can release it with FreePool. The size
    // includes the terminator: "NEW-2" takes (5 + 1) * 2 = 12 bytes.
    Machine::Current().BootServices()->AllocatePool(EfiBootServicesData, (*len + 1) * 2,
                                                    reinterpret_cast<VOID **>(text));
    std::memcpy(*text, W().Answer->c_str(), (*len + 1) * 2);
  }
  return EFI_SUCCESS;
}
// Acts as a user who picks the first button, so the list must hold at least one item.
EFI_STATUS EFIAPI OptionList(const CHAR16 *title, VOID *, DialogLineList lines, DialogOptionList items, BOOLEAN,
                             BOOLEAN, UINT16, UINT64 *sel, BOOLEAN, BOOLEAN) {
  Shown s{title, Lines(lines)};
  for (size_t i = 0; items[i]; ++i) s.Buttons.push_back(items[i]->Text);
  W().Messages.push_back(s);
  *sel = items[0]->Value;
  return EFI_SUCCESS;
}

// The return value says that the message was delivered; the verdict on the feature byte travels
// separately in msg->Status. That field must arrive holding an error, so a message nobody answers
// cannot pass for an accepted one.
EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *, VOID *buffer, UINTN *size) {
  auto *msg = static_cast<KzFactoryDataMessage *>(buffer);
  EXPECT_EQ(std::memcmp(&msg->Header.HeaderGuid, &gKzFactoryDataSmmGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(msg->Header.MessageLength, 24u);
  EXPECT_EQ(*size, sizeof(KzFactoryDataMessage));
  EXPECT_EQ(msg->Kind, 0u);
  EXPECT_EQ(msg->Status, EFI_INVALID_PARAMETER);
  // Data carries the address of a null-terminated text as an integer; the text is copied here,
  // while the sender's buffer still exists.
  W().FeatureBytesChecked.push_back(reinterpret_cast<const CHAR16 *>(static_cast<UINTN>(msg->Data)));
  msg->Status = W().FeatureByteAnswer;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI Submit() { return W().SubmitAnswer; }

// A store of size bytes with text at character offset at.
Bytes Store(size_t size, size_t at = 0, std::u16string_view text = u"") {
  Bytes b(size, 0);
  // Offsets count characters, not bytes: at = 81 lands on byte 162. The text must fit in the
  // store, and the zeros around it serve as its terminator.
  std::memcpy(b.data() + at * 2, text.data(), text.size() * 2);
  return b;
}
// Returns all the characters including zeros, so a comparison also sees what lies behind the
// terminator. The range must lie inside b.
std::u16string FieldOf(const Bytes &b, size_t at, size_t chars) {
  std::u16string s(chars, 0);
  std::memcpy(s.data(), b.data() + at * 2, chars * 2);
  return s;
}
// Widens an expected text to the whole field: "B-77" in 55 characters is followed by 51 zeros, so
// leftovers of a longer old value fail the comparison.
std::u16string Padded(std::u16string_view s, size_t chars) {
  std::u16string out(s);
  out.resize(chars, 0);
  return out;
}

class Identity : public ::testing::Test {
 protected:
  Machine m;
  // Pool that KzSetup still holds once its entry point has returned; TearDown takes this as the
  // baseline for leaks.
  size_t published = 0;
  std::u16string Label;  // the value line's label and its space

  void SetUp() override {
    m.KeepsPublished("KzSetup");
    // These objects are global and outlive a test, so each test starts by replacing them.
    W() = IdentityWorld{};
    Platform() = PlatformAnswers{};
    Browser() = BrowserCopies{};
    Registry() = CallbackRegistry{};
    Platform().Manufacturing = TRUE;
    ProvideManufacturingMode(m);
    ProvideRegistry(m);
    KzDialogProtocol d{};
    d.ShowTextInput = TextInput;
    d.ShowOptionList = OptionList;
    m.ProvideService(d);
    ProvideBrowser(m);
    m.ProvideService(EFI_SMM_COMMUNICATION_PROTOCOL{Communicate});
    ASSERT_EQ(m.Run("KzSetup").Status, EFI_SUCCESS);
    published = m.LeakedPool("KzSetup").size();
    // Set after the run, because the flags KzSetup itself leaves behind keep the settings locked.
    // Byte 0 allows changes, and byte 1 says that no administrator password is set.
    m.Variables().Set(u"SetupMiscMemFlags", gKzVariableGuid, KZ_VAR_BS_RT, {1, 0, 0, 0, 0});
    // A field of spaces shows the label alone.
    Browser().Pending[u"KZ_TAGS"] = Store(324, 0, u"   ");
    W().Answer = u"";
    ASSERT_EQ(Callback(kKzQidAssetTrackingNumber), EFI_SUCCESS);
    Label = W().Inputs.at(0).Lines.at(2).second;
    W().Inputs.clear();
    // The probe above counts as a write although it typed nothing, so the counter starts again for
    // the test.
    Browser().Writes = 0;
  }
  void TearDown() override { EXPECT_EQ(m.LeakedPool("KzSetup").size(), published) << "the editor leaked pool"; }

  // Uses the first handle that carries the protocol. The action request is dropped, so tests judge
  // by the status, the stores and the recorded dialogs.
  EFI_STATUS Callback(UINT16 qid) {
    auto hs = m.HandlesWith(ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value);
    auto *a = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
        m.GetProtocol(hs.front(), ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value));
    EFI_BROWSER_ACTION_REQUEST req = 0;
    EFI_IFR_TYPE_VALUE value{};
    return a->Callback(a, EFI_BROWSER_ACTION_CHANGED, qid, EFI_IFR_TYPE_BOOLEAN, &value, &req);
  }
};

// Other tests build their expected lines from Label; if it were empty, they could not notice a
// missing label.
TEST_F(Identity, TheValueLineIsTheLabelAndOneSpace) {
  EXPECT_GT(Label.size(), 1u);
  EXPECT_EQ(Label.back(), u' ');
}

// The typed text lands in the browser's copy of the row's field and nowhere else.
TEST_F(Identity, TypedTextReplacesTheFieldInThePendingCopy) {
  // TextInput does not enforce its limit, so the editor itself has to cut this text to 40
  // characters.
  const std::u16string hundred(100, u'p');
  struct Case {
    const char *Name;
    UINT16 Qid;
    const char16_t *Store;
    // StoreSize is in bytes, At and Size are in characters, and Size includes the terminator.
    size_t StoreSize, At, Size;
    std::optional<std::u16string> Typed;
    EFI_STATUS Status;
    std::u16string Field;  // afterwards, without padding
    bool Written;
  } cases[] = {
      {"asset", kKzQidAssetTrackingNumber, u"KZ_TAGS", 324, 0, 81, u"NEW-2", EFI_SUCCESS, u"NEW-2", true},
      {"ownership", kKzQidOwnershipTag, u"KZ_TAGS", 324, 81, 81, u"Ours", EFI_SUCCESS, u"Ours", true},
      {"one space clears", kKzQidAssetTrackingNumber, u"KZ_TAGS", 324, 0, 81, u" ", EFI_SUCCESS, u"", true},
      {"nothing typed keeps", kKzQidAssetTrackingNumber, u"KZ_TAGS", 324, 0, 81, u"", EFI_SUCCESS, u"OLD-1", true},
      {"backed out", kKzQidAssetTrackingNumber, u"KZ_TAGS", 324, 0, 81, std::nullopt, EFI_ABORTED, u"OLD-1", false},
      {"product name cut", kKzQidMudProductName, u"KZ_MUD", 390, 146, 41, hundred, EFI_SUCCESS, hundred.substr(0, 40),
       true},
      {"build id", kKzQidMudBuildId, u"BuildId", 112, 0, 55, u"B-77", EFI_SUCCESS, u"B-77", true},
      {"serial", kKzQidMudSerialNumber, u"KZ_MUD", 390, 0, 33, u"SN1", EFI_SUCCESS, u"SN1", true},
      {"board ct", kKzQidMudBoardCtNumber, u"KZ_MUD", 390, 131, 15, u"CT-123456789012345", EFI_SUCCESS,
       u"CT-12345678901", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    W().Inputs.clear();
    Browser().Writes = 0;
    Bytes before = Store(c.StoreSize, c.At, u"OLD-1");
    before[0] = before[0] ? before[0] : 0x11;  // a neighbour byte that must survive
    if (c.At == 0) before[c.StoreSize - 1] = 0x22;
    Browser().Pending[c.Store] = before;
    W().Answer = c.Typed;
    ASSERT_EQ(Callback(c.Qid), c.Status);
    ASSERT_EQ(W().Inputs.size(), 1u);
    // One character is kept for the terminator: a field of 81 offers 80.
    EXPECT_EQ(W().Inputs[0].MaxChars, c.Size - 1);
    EXPECT_EQ(W().Inputs[0].Title, u"");
    EXPECT_EQ(W().Inputs[0].Lines.at(2).second, Label + u"OLD-1");
    const Bytes &after = Browser().Pending[c.Store];
    EXPECT_EQ(FieldOf(after, c.At, c.Size), Padded(c.Field, c.Size));
    // Blanks the field in both copies, so that a remaining difference must lie outside it. For the
    // ownership tag the field is bytes 162 to 323.
    Bytes outside = after, outsideBefore = before;
    std::fill(outside.begin() + c.At * 2, outside.begin() + (c.At + c.Size) * 2, 0);
    std::fill(outsideBefore.begin() + c.At * 2, outsideBefore.begin() + (c.At + c.Size) * 2, 0);
    EXPECT_EQ(outside, outsideBefore) << "bytes outside the field changed";
    EXPECT_EQ(Browser().Writes, c.Written ? 1u : 0u);
  }
  EXPECT_EQ(m.Variables().Get(u"KZ_TAGS", gKzVariableGuid), std::nullopt) << "the editor never writes a variable";
}

TEST_F(Identity, LinesShowTheCurrentValueWrappedAndTheHintWhereTheRowHasOne) {
  struct Case {
    const char *Name;
    UINT16 Qid;
    const char16_t *Store;
    size_t StoreSize, At;
    std::u16string Current;
    // A long value leaves the label's line bare and continues on indented lines: 200 characters
    // split into 67 + 67 + 66. A field filled without a terminator shows one character less than
    // its size, 14 of 15.
    std::vector<std::u16string> ValueLines;  // after the value line's label
    bool Hint;
  } cases[] = {
      {"feature byte of 200",
       kKzQidMudFeatureByte,
       u"FactoryConfig",
       500,
       0,
       std::u16string(200, u'f'),
       {u"", u"    " + std::u16string(67, u'f'), u"    " + std::u16string(67, u'f'),
        u"    " + std::u16string(66, u'f')},
       false},
      {"short value", kKzQidMudSkuNumber, u"KZ_MUD", 390, 33, u"SKU-9", {u"SKU-9"}, true},
      {"spaces only", kKzQidMudProductFamily, u"KZ_MUD", 390, 82, u"    ", {u""}, true},
      {"no terminator",
       kKzQidMudBoardCtNumber,
       u"KZ_MUD",
       390,
       131,
       std::u16string(15, u'c'),
       {std::u16string(14, u'c')},
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    W().Inputs.clear();
    Browser().Pending[c.Store] = Store(c.StoreSize, c.At, c.Current);
    W().Answer = u"";
    ASSERT_EQ(Callback(c.Qid), EFI_SUCCESS);
    ASSERT_EQ(W().Inputs.size(), 1u);
    const auto &lines = W().Inputs[0].Lines;
    // Title and blank line, the value lines, then another blank line and the hint: 2 + 4 + 2 = 8
    // for the long feature byte.
    ASSERT_EQ(lines.size(), 2 + c.ValueLines.size() + 2);
    EXPECT_NE(lines[0].second, u"") << "title line";
    EXPECT_EQ(lines[1].second, u"");
    EXPECT_EQ(lines[2].second, Label + c.ValueLines[0]);
    for (size_t i = 1; i < c.ValueLines.size(); ++i) EXPECT_EQ(lines[2 + i].second, c.ValueLines[i]);
    EXPECT_EQ(lines[lines.size() - 2].second, u"");
    // A row without a hint still ends in a line, but an ordinary, empty one.
    EXPECT_EQ(lines.back().first, c.Hint ? DIALOG_LINE_HINT : DIALOG_LINE_ORDINARY);
    EXPECT_EQ(lines.back().second.empty(), !c.Hint);
  }
}

TEST_F(Identity, AFieldOfBlankBytesShowsNothingAfterTheLabel) {
  Bytes blank = Store(324);
  // Fills all 81 characters bytewise, so each reads 0x2020 rather than a space and no terminator
  // follows. The editor must treat this as blank too.
  std::fill(blank.begin(), blank.begin() + 162, 0x20);
  Browser().Pending[u"KZ_TAGS"] = blank;
  W().Answer = u"";
  ASSERT_EQ(Callback(kKzQidAssetTrackingNumber), EFI_SUCCESS);
  EXPECT_EQ(W().Inputs.at(0).Lines.at(2).second, Label);
}

TEST_F(Identity, ARejectedFeatureByteShowsTheMessageAndKeepsThePage) {
  Browser().Pending[u"FactoryConfig"] = Store(500, 0, u"OLDFB");
  W().Answer = u"BADFB";
  W().FeatureByteAnswer = EFI_CRC_ERROR;
  EXPECT_EQ(Callback(kKzQidMudFeatureByte), EFI_CRC_ERROR);
  EXPECT_EQ(W().FeatureBytesChecked, std::vector<std::u16string>{u"BADFB"});
  EXPECT_EQ(FieldOf(Browser().Pending[u"FactoryConfig"], 0, 5), u"OLDFB");
  EXPECT_EQ(Browser().Writes, 0u);
  ASSERT_EQ(W().Messages.size(), 1u);
  EXPECT_EQ(W().Messages[0].Lines.size(), 1u);
  EXPECT_EQ(W().Messages[0].Buttons.size(), 1u);

  W().FeatureByteAnswer = EFI_SUCCESS;
  EXPECT_EQ(Callback(kKzQidMudFeatureByte), EFI_SUCCESS);
  // Six characters take in the terminator; the explicit length keeps the literal from ending at
  // its zero.
  EXPECT_EQ(FieldOf(Browser().Pending[u"FactoryConfig"], 0, 6), std::u16string(u"BADFB\0", 6));
}

TEST_F(Identity, TheMachineDataIsRefusedOutsideManufacturingModeAndMissingCopiesAreNotFound) {
  // Changed after KzSetup has started, so the mode must be asked for at the time of the edit. The
  // refusal comes before any dialog opens.
  Platform().Manufacturing = FALSE;
  Browser().Pending[u"KZ_MUD"] = Store(390, 0, u"SN1");
  W().Answer = u"SN2";
  EXPECT_EQ(Callback(kKzQidMudSerialNumber), EFI_WRITE_PROTECTED);
  EXPECT_TRUE(W().Inputs.empty());
  EXPECT_EQ(FieldOf(Browser().Pending[u"KZ_MUD"], 0, 3), u"SN1");
  EXPECT_EQ(Callback(kKzQidAssetTrackingNumber), EFI_SUCCESS) << "the tags stay editable";
  Browser().Pending.clear();
  EXPECT_EQ(Callback(kKzQidOwnershipTag), EFI_NOT_FOUND);
}

// The browser never submits the hidden tag questions, so the save writes the edited field itself,
// and only after the browser's own submit succeeded; every other way out drops the edit.
TEST_F(Identity, SaveChangesAndExitWritesTheEditedFieldAndOtherExitsDropIt) {
  m.ProvideService(KzSetupSaveProtocol{Submit, Submit});
  const UINT32 nvbs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  struct Case {
    const char *Name;
    UINT16 Exit;
    BOOLEAN SubmitOk;
    bool Written;
  } cases[] = {
      {"save", kKzQidSaveChangesAndExit, TRUE, true},
      {"failed save", kKzQidSaveChangesAndExit, FALSE, false},
      {"ignore", kKzQidIgnoreChangesYes, TRUE, false},
      {"factory defaults", kKzQidApplyFactoryDefaultsYes, TRUE, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes old = Store(324, 0, u"OLD-1");
    old[323] = 0x22;  // a byte outside the field that must survive
    m.Variables().Set(u"KZ_TAGS", gKzVariableGuid, nvbs, old);
    Browser().Pending[u"KZ_TAGS"] = old;
    W().Answer = u"NEW-2";
    ASSERT_EQ(Callback(kKzQidAssetTrackingNumber), EFI_SUCCESS);
    W().SubmitAnswer = c.SubmitOk;
    // A successful exit resets the machine instead of returning, so the call runs as a scenario
    // that reports how it ended.
    auto run = m.RunScenario([&] { return Callback(c.Exit); });
    EXPECT_EQ(run.How, c.SubmitOk ? kzhost::EndReason::Reset : kzhost::EndReason::Returned);
    Bytes want = c.Written ? Store(324, 0, u"NEW-2") : old;
    want[323] = 0x22;
    EXPECT_EQ(m.Variables().Get(u"KZ_TAGS", gKzVariableGuid), want);
    // A later save writes nothing of a dropped edit.
    W().SubmitAnswer = TRUE;
    // After the failed save this submit succeeds, so an edit that was still remembered would reach
    // the variable now.
    m.RunScenario([&] { return Callback(kKzQidSaveChangesAndExit); });
    EXPECT_EQ(m.Variables().Get(u"KZ_TAGS", gKzVariableGuid), want);
  }
}

// A store that cannot be read fails the save: no reset, nothing written.
TEST_F(Identity, AnUnreadableStoreFailsTheSaveAndWritesNothing) {
  m.ProvideService(KzSetupSaveProtocol{Submit, Submit});
  // Only the browser's copy exists, not the variable. Submit still answers TRUE, so the failure
  // comes from reading the store.
  Browser().Pending[u"KZ_TAGS"] = Store(324, 0, u"OLD-1");
  W().Answer = u"NEW-2";
  ASSERT_EQ(Callback(kKzQidAssetTrackingNumber), EFI_SUCCESS);
  auto run = m.RunScenario([&] { return Callback(kKzQidSaveChangesAndExit); });
  EXPECT_EQ(run.How, kzhost::EndReason::Returned);
  EXPECT_EQ(m.Variables().Get(u"KZ_TAGS", gKzVariableGuid), std::nullopt);
}

}  // namespace
}  // namespace setuptest
