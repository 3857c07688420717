// The identity-field editor: a text dialog on one field of a maker variable, written into the
// browser's pending copy; the variable itself changes only when the user saves. Also the
// driver's message dialog.
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Kit/String.h"
#include "Kit/Variable.h"
#include "Kz/Dialog.h"
#include "Kz/SetupServices.h"
#include "KzSetup/Forms/FormIds.h"
#include "SetupDriver.h"

namespace {

constexpr EFI_STRING_ID kStrCurrentSetting = 541;
constexpr EFI_STRING_ID kStrClearHint = 542;
constexpr EFI_STRING_ID kStrFeatureByteCrc = 546;
constexpr EFI_STRING_ID kStrFeatureByte = 728;
constexpr EFI_STRING_ID kStrOk = 791;
// Counted in characters. It limits the label and value together on one line; when they do not fit,
// it limits the value part of each wrapped line, not counting the indent.
constexpr UINTN kWrapAt = 90;
// Title, empty, value, up to three wrapped parts (250 characters at most), empty, hint.
constexpr UINTN kMaxLines = 10;

// Ties a question to one fixed slice of a variable. Start and size count CHAR16 units while
// VariableSize counts bytes, so each use must double the first two.
struct IdentityRow {
  EFI_QUESTION_ID QuestionId;
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  UINTN VariableSize;
  UINTN FieldStart;  // characters
  UINTN FieldSize;   // characters, terminator included
  EFI_STRING_ID Title;
  BOOLEAN Hint;
  BOOLEAN Manufacturing;  // editable only in manufacturing mode
};

// Slices of one store must not overlap and must end inside it. The ownership tag covers characters
// 81 to 161, so it ends at byte (81 + 81) * 2 = 324, the full size of KZ_TAGS.
const IdentityRow kRows[] = {
    {kKzQidAssetTrackingNumber, u"KZ_TAGS", &gKzVariableGuid, 324, 0, 81, 768, TRUE, FALSE},
    {kKzQidOwnershipTag, u"KZ_TAGS", &gKzVariableGuid, 324, 81, 81, 769, TRUE, FALSE},
    {kKzQidMudFeatureByte, u"FactoryConfig", &gKzFactoryVariableGuid, 500, 0, 250, kStrFeatureByte, FALSE, TRUE},
    {kKzQidMudBuildId, u"BuildId", &gKzFactoryVariableGuid, 112, 0, 55, 622, TRUE, TRUE},
    {kKzQidMudSerialNumber, u"KZ_MUD", &gKzFactoryVariableGuid, 390, 0, 33, 677, TRUE, TRUE},
    {kKzQidMudSkuNumber, u"KZ_MUD", &gKzFactoryVariableGuid, 390, 33, 49, 630, TRUE, TRUE},
    {kKzQidMudProductFamily, u"KZ_MUD", &gKzFactoryVariableGuid, 390, 82, 49, 770, TRUE, TRUE},
    {kKzQidMudBoardCtNumber, u"KZ_MUD", &gKzFactoryVariableGuid, 390, 131, 15, 628, TRUE, TRUE},
    {kKzQidMudProductName, u"KZ_MUD", &gKzFactoryVariableGuid, 390, 146, 41, 668, TRUE, TRUE},
};

constexpr UINTN kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// Must be at least the largest FieldSize in the table, now the 250 of the feature byte, because a
// whole field is copied into the pending text.
constexpr UINTN kMaxFieldSize = 250;

// The field of each row as last edited, until the save writes it or a way out drops it.
struct PendingField {
  BOOLEAN Held;
  CHAR16 Text[kMaxFieldSize];
};
// Runs parallel to kRows: entry i belongs to row i.
PendingField gPending[kRowCount];

KzDialogProtocol *gDialog;

KzDialogProtocol *Dialog() {
  // Only a successful lookup is kept. After a failure the pointer is null again, so the next call
  // tries once more.
  if (gDialog == nullptr && (EFI_ERROR(LocateProtocol(&gDialog)) || gDialog == nullptr)) gDialog = nullptr;
  return gDialog;
}

// A pool copy of n characters of s (n may exceed nothing: s is read up to n or its end).
CHAR16 *CopyText(const CHAR16 *s, UINTN n) {
  // The extra zeroed character ends the copy even when s has n or more characters.
  auto *t = static_cast<CHAR16 *>(AllocateZeroPool((n + 1) * sizeof(CHAR16)));
  if (t == nullptr) return nullptr;
  for (UINTN i = 0; i < n && s[i] != 0; ++i) t[i] = s[i];
  return t;
}

// The dialog's lines: each item and its text are pool blocks, freed together.
struct LineSet {
  // The spare last slot is never filled, so the list handed to the dialog always ends in a null
  // pointer.
  DialogLineItem *Items[kMaxLines + 1] = {};
  UINTN Count = 0;
  BOOLEAN Failed = FALSE;
  ~LineSet() {
    for (UINTN i = 0; i < Count; ++i) {
      FreePool(const_cast<CHAR16 *>(Items[i]->Text));
      FreePool(Items[i]);
    }
  }
  // Takes ownership of text (a failed lookup gives an empty line).
  VOID Add(CHAR16 *text, UINT8 kind = DIALOG_LINE_ORDINARY) {
    // Passing null is also the normal way to ask for a blank line.
    if (text == nullptr) text = CopyText(u"", 0);
    auto *item = static_cast<DialogLineItem *>(AllocateZeroPool(sizeof(DialogLineItem)));
    // A full set counts as a failure just like a lack of memory. The text is freed here because
    // the caller has already given it up, and Failed lets the caller check once after adding all
    // lines.
    if (text == nullptr || item == nullptr || Count == kMaxLines) {
      if (text != nullptr) FreePool(text);
      if (item != nullptr) FreePool(item);
      Failed = TRUE;
      return;
    }
    item->Kind = kind;
    item->Text = text;
    Items[Count++] = item;
  }
  DialogLineList List() const { return Items; }
};

BOOLEAN OnlySpaces(const CHAR16 *s, UINTN n) {
  // An empty range counts as only spaces.
  for (UINTN i = 0; i < n; ++i)
    if (s[i] != u' ') return FALSE;
  return TRUE;
}

BOOLEAN IsManufacturing() {
  KzManufacturingModeProtocol *Mfg = nullptr;
  // Without the protocol the answer is no, so the factory fields stay closed.
  return !EFI_ERROR(LocateProtocol(&Mfg)) && Mfg != nullptr && Mfg->IsManufacturingMode();
}

}  // namespace

// Returns a pool block that the caller must free, or null. The first lookup names no language; if
// it fails or gives an empty string, the English text is used instead.
CHAR16 *SetupText(EFI_STRING_ID Id) {
  if (gSetup.StringsHiiHandle == nullptr) return nullptr;
  CHAR16 *Text = nullptr;
  if (!EFI_ERROR(HiiGetString(gSetup.StringsHiiHandle, Id, nullptr, &Text)) && Text != nullptr && Text[0] != 0)
    return Text;
  if (Text != nullptr) FreePool(Text);
  Text = nullptr;
  if (EFI_ERROR(HiiGetString(gSetup.StringsHiiHandle, Id, "en-US", &Text))) return nullptr;
  return Text;
}

// Hands Data over by address, not by copy, so the buffer must stay valid until the call returns.
EFI_STATUS SendFactoryData(UINT64 Kind, const VOID *Data) {
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = nullptr;
  if (EFI_ERROR(LocateProtocol(&Smm)) || Smm == nullptr) return EFI_NOT_FOUND;
  PoolPtr<KzFactoryDataMessage> Msg(
      static_cast<KzFactoryDataMessage *>(AllocateZeroPool(sizeof(KzFactoryDataMessage))));
  if (!Msg) return EFI_OUT_OF_RESOURCES;
  CopyGuid(&Msg->Header.HeaderGuid, &gKzFactoryDataSmmGuid);
  Msg->Header.MessageLength = KZ_FACTORY_DATA_MESSAGE_LENGTH;
  Msg->Kind = Kind;
  Msg->Data = reinterpret_cast<UINTN>(Data);
  // Set before sending so that a message nobody handles cannot be mistaken for success.
  Msg->Status = EFI_INVALID_PARAMETER;
  UINTN Size = sizeof(KzFactoryDataMessage);
  EFI_STATUS Status = Smm->Communicate(Smm, Msg.get(), &Size);
  // A message the handler never saw keeps the status it was sent with.
  return EFI_ERROR(Status) ? EFI_INVALID_PARAMETER : static_cast<EFI_STATUS>(Msg->Status);
}

EFI_STATUS ShowMessage(EFI_STRING_ID Title, EFI_STRING_ID Button, UINTN LineCount, const EFI_STRING_ID *Lines) {
  if (LineCount == 0 || Lines == nullptr) return EFI_INVALID_PARAMETER;
  KzDialogProtocol *D = Dialog();
  if (D == nullptr) return EFI_NOT_FOUND;
  PoolPtr<CHAR16> TitleText(SetupText(Title));
  PoolPtr<CHAR16> ButtonText(SetupText(Button));
  LineSet Set;
  // Lines beyond the tenth are dropped here, since adding them would mark the set as failed and no
  // message would appear.
  for (UINTN i = 0; i < LineCount && i < kMaxLines; ++i) Set.Add(SetupText(Lines[i]));
  if (Set.Failed) return EFI_OUT_OF_RESOURCES;
  // A missing button or title text becomes an empty string; the message is still shown.
  DialogOptionItem Ok = {ButtonText ? ButtonText.get() : u"", 0};
  const DialogOptionItem *Buttons[] = {&Ok, nullptr};
  UINT64 Chosen = 0;
  return D->ShowOptionList(TitleText ? TitleText.get() : u"", nullptr, Set.List(), Buttons, TRUE, FALSE, 0, &Chosen,
                           FALSE, FALSE);
}

// Shows the current value and edits Field in place. Size counts characters with the terminator.
// Field can be changed even when the user cancels, so callers must work on a copy and keep it only
// on success.
EFI_STATUS EditField(CHAR16 *Field, UINTN Size, const CHAR16 *Title, BOOLEAN Hint) {
  if (Title == nullptr) return EFI_BAD_BUFFER_SIZE;
  KzDialogProtocol *D = Dialog();
  if (D == nullptr) return EFI_NOT_FOUND;
  if (Field == nullptr || Size < 2) return EFI_INVALID_PARAMETER;

  // A field filled with blank bytes reads as one space.
  const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Field);
  // Compares bytes, not characters: a normal space is 0x20 0x00 and does not match, while a field
  // filled with 0x20 bytes does.
  if (Raw[0] == 0x20 && Raw[1] == 0x20) {
    Field[0] = u' ';
    Field[1] = 0;
  }
  PoolPtr<CHAR16> Label(SetupText(kStrCurrentSetting));
  const CHAR16 *LabelText = Label ? Label.get() : u"";
  // Label length plus one for the space that follows it, so this is also the index where the value
  // starts.
  const UINTN L0 = StrLen(LabelText) + 1;
  const UINTN Held = StrnLenS(Field, Size);
  // A field without a terminator reports its full size; its last character is then left out to
  // keep the length within Size - 1.
  UINTN ValueLength = Held == Size ? Size - 1 : Held;
  if (OnlySpaces(Field, ValueLength)) ValueLength = 0;

  LineSet Set;
  Set.Add(CopyText(Title, StrLen(Title)));
  Set.Add(nullptr);
  CHAR16 *ValueLine = static_cast<CHAR16 *>(AllocateZeroPool((L0 + ValueLength + 1) * sizeof(CHAR16)));
  if (ValueLine != nullptr) {
    StrCpyS(ValueLine, L0 + 1, LabelText);
    // Replaces the label's terminator with the space. The zeroed rest of the block still ends the
    // string.
    ValueLine[L0 - 1] = u' ';
  }
  if (ValueLine != nullptr && L0 + ValueLength <= kWrapAt) {
    for (UINTN i = 0; i < ValueLength; ++i) ValueLine[L0 + i] = Field[i];
    Set.Add(ValueLine);
  } else {
    Set.Add(ValueLine);
    // The value alone on indented lines of nearly equal length.
    const UINTN Parts = (ValueLength + kWrapAt - 1) / kWrapAt;
    UINTN At = 0;
    for (UINTN p = 0; ValueLine != nullptr && p < Parts; ++p) {
      // The first parts take the remainder, one character each. A value of 181 characters needs 3
      // parts, and 181 = 3 * 60 + 1 gives lines of 61, 60 and 60.
      const UINTN Take = ValueLength / Parts + (p < ValueLength % Parts ? 1 : 0);
      CHAR16 *Part = static_cast<CHAR16 *>(AllocateZeroPool((4 + Take + 1) * sizeof(CHAR16)));
      if (Part != nullptr) {
        for (UINTN i = 0; i < 4; ++i) Part[i] = u' ';
        for (UINTN i = 0; i < Take; ++i) Part[4 + i] = Field[At + i];
      }
      At += Take;
      Set.Add(Part);
    }
  }
  Set.Add(nullptr);
  if (Hint) {
    Set.Add(SetupText(kStrClearHint), DIALOG_LINE_HINT);
  } else {
    // A blank line stands in for the hint, so the dialog has the same number of lines either way.
    Set.Add(nullptr);
  }
  if (Set.Failed) return EFI_OUT_OF_RESOURCES;

  UINT16 Length = 0;
  CHAR16 *Typed = nullptr;
  EFI_STATUS Status = D->ShowTextInput(u"", 0, Set.List(), 0, static_cast<UINT16>(Size - 1), &Length, &Typed);
  PoolPtr<CHAR16> TypedOwner(Typed);
  // Empty input leaves the field as it was, which is why clearing needs the single space.
  if (Status == EFI_SUCCESS && Length != 0 && Typed != nullptr) {
    ZeroMem(Field, Size * sizeof(CHAR16));
    // One space clears the field.
    if (!(Length == 1 && Typed[0] == u' ')) {
      for (UINTN i = 0; i < Length && i < Size - 1 && Typed[i] != 0; ++i) Field[i] = Typed[i];
    }
  }
  return Status;
}

// Works on a private copy of the browser's data and stores it back only after the edit and its
// checks succeed, so each early return leaves the pending data untouched.
EFI_STATUS EditIdentityField(EFI_QUESTION_ID QuestionId) {
  const IdentityRow *Row = nullptr;
  for (const IdentityRow &R : kRows)
    if (R.QuestionId == QuestionId) Row = &R;
  if (Row == nullptr) return EFI_INVALID_PARAMETER;
  // The pages hide these outside manufacturing mode; a callback that reaches here anyway is refused.
  if (Row->Manufacturing && !IsManufacturing()) return EFI_WRITE_PROTECTED;

  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocateZeroPool(Row->VariableSize)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = GetBrowserData(Row->Guid, Row->Name, Buffer.get(), Row->VariableSize);
  // Lack of memory is reported as such; other read errors become EFI_NOT_FOUND.
  if (Status == EFI_OUT_OF_RESOURCES) return Status;
  if (EFI_ERROR(Status)) return EFI_NOT_FOUND;

  PoolPtr<CHAR16> Title(SetupText(Row->Title));
  auto *Field = reinterpret_cast<CHAR16 *>(Buffer.get() + Row->FieldStart * sizeof(CHAR16));
  Status = EditField(Field, Row->FieldSize, Title ? Title.get() : u"", Row->Hint);
  if (EFI_ERROR(Status)) return Status;

  // The check covers the whole edited buffer and runs before it is stored, so a refused feature
  // byte never reaches the browser or the pending list.
  if (QuestionId == kKzQidMudFeatureByte &&
      SendFactoryData(KZ_FACTORY_DATA_CHECK_FEATURE_BYTE, Buffer.get()) != EFI_SUCCESS) {
    const EFI_STRING_ID Line = kStrFeatureByteCrc;
    ShowMessage(kStrFeatureByte, kStrOk, 1, &Line);
    return EFI_CRC_ERROR;
  }
  if (EFI_ERROR(SetBrowserData(Row->Guid, Row->Name, Buffer.get(), Row->VariableSize))) return EFI_NOT_FOUND;
  // The row's position in the table is also its pending slot.
  PendingField &P = gPending[Row - kRows];
  CopyMem(P.Text, Field, Row->FieldSize * sizeof(CHAR16));
  P.Held = TRUE;
  return EFI_SUCCESS;
}

// Forgets the texts as well as the Held marks, so nothing from an abandoned edit is left for a
// later save.
VOID DropPendingIdentity() { ZeroMem(gPending, sizeof gPending); }

// Each store with held fields is read, patched at those fields only and written as RouteConfig
// writes it; a store that cannot be read is left alone and fails the save.
EFI_STATUS CommitPendingIdentity() {
  EFI_STATUS Result = EFI_SUCCESS;
  // Handles one store per pass. The first held row opens the store and the inner loop gathers its
  // other fields, so serial number and SKU edits end in a single write of KZ_MUD.
  for (UINTN i = 0; i < kRowCount; ++i) {
    if (!gPending[i].Held) continue;
    const IdentityRow &First = kRows[i];
    PoolPtr<UINT8> Buffer;
    UINTN Size = 0;
    UINT32 Attributes = 0;
    EFI_STATUS Status = GetVariable3(First.Name, First.Guid, Buffer.outVoid(), &Size, &Attributes);
    // The untouched copy serves twice: to skip the write when nothing changed and to show the lock
    // check which bytes differ.
    PoolPtr<UINT8> Old(EFI_ERROR(Status) ? nullptr : static_cast<UINT8 *>(AllocateCopyPool(Size, Buffer.get())));
    if (!EFI_ERROR(Status) && !Old) Status = EFI_OUT_OF_RESOURCES;
    for (UINTN j = i; j < kRowCount; ++j) {
      const IdentityRow &R = kRows[j];
      if (!gPending[j].Held || StrCmp(R.Name, First.Name) != 0 || !CompareGuid(R.Guid, First.Guid)) continue;
      // Cleared even if the read failed, so a later row of the same store does not start a second
      // attempt.
      gPending[j].Held = FALSE;
      const UINTN End = (R.FieldStart + R.FieldSize) * sizeof(CHAR16);
      // Keeps the copy inside the data that was read: a serial number needs 33 * 2 = 66 bytes, the
      // SKU after it (33 + 49) * 2 = 164.
      if (EFI_ERROR(Status) || Size < End) continue;
      CopyMem(Buffer.get() + R.FieldStart * sizeof(CHAR16), gPending[j].Text, R.FieldSize * sizeof(CHAR16));
    }
    if (!EFI_ERROR(Status) && Size < (First.FieldStart + First.FieldSize) * sizeof(CHAR16))
      Status = EFI_BAD_BUFFER_SIZE;
    if (!EFI_ERROR(Status) && CompareMem(Old.get(), Buffer.get(), Size) != 0) {
      // Comes before both ways of writing, so a locked system refuses guarded changes to factory
      // stores too.
      if (SettingsLocked() && ChangesGuardedBytes(First.Guid, First.Name, Old.get(), Buffer.get(), Size)) {
        Status = EFI_ACCESS_DENIED;
      } else if (StrCmp(First.Name, u"FactoryConfig") == 0 || StrCmp(First.Name, u"BuildId") == 0) {
        Status = WriteFactoryStore(First.Name, Buffer.get());
      } else {
        // Reuses the attributes and size just read, so only the contents change.
        Status = gRT->SetVariable(First.Name, First.Guid, Attributes, Size, Buffer.get());
      }
    }
    // Keeps the first error but goes on, so one failing store does not stop the others from being
    // saved.
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  // Runs after a failed save too: edits that could not be written are not kept for another try.
  DropPendingIdentity();
  return Result;
}
