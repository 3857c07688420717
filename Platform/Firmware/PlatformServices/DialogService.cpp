// The text-mode dialog service: the dialog core drawn with Simple Text Output and read with
// Simple Text Input Ex.
#include "DialogService.h"

#include "Platform/Common/DialogEntries.h"
#include "Platform/Firmware/Support/FwSupport.h"

namespace kzfw {

KzPlatformBenchProtocol gPlatformBench;

namespace {

// The list is drawn once the dialog first waits for a key.
void StampDrawn() { gPlatformBench.LastListDrawnTsc = Tsc(); }

struct Session : kzp::ConsoleSession {
  Session() : kzp::ConsoleSession(gST, {true, true, StampDrawn}) {}
};

using Entries = kzp::DialogEntries<Session>;

}  // namespace

EFI_STATUS ShowList(const CHAR16 *Title, DialogLineList Lines, DialogOptionList Items, UINT64 *Selection) {
  Session s;
  return kzp::RunOptionList(s.Con(), kzp::OptionListRequest(Title, Lines, Items, true, true), Selection);
}

VOID InitDialogService(KzDialogProtocol *table) { *table = Entries::DialogTable(); }

VOID InitPopupDialogService(KzPopupDialogProtocol *table) { *table = Entries::PopupTable(); }

}  // namespace kzfw
