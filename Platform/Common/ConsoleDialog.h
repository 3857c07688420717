// The dialog core's console over a system table: Simple Text Output for drawing, Simple Text
// Input (Ex where asked) for keys, boot-services pool. The firmware's dialog service and the host
// model's both draw through it.
#pragma once

#include "DialogCore.h"
#include "Uefi/SimpleText.h"
#include "Uefi/SystemTable.h"

namespace kzp {

struct ConsoleOptions {
  bool InputEx;         // read through Simple Text Input Ex on the console-in handle when present
  bool PollMode;        // wake every half second to notice a mode switch made under the dialog
  void (*FirstWait)();  // called once, when the dialog first waits for a key (drawn); may be NULL
};

// One console per dialog call; the caller's attribute and cursor come back afterwards.
class ConsoleSession {
 public:
  ConsoleSession(EFI_SYSTEM_TABLE *st, const ConsoleOptions &options);
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession &) = delete;
  ConsoleSession &operator=(const ConsoleSession &) = delete;
  const DialogConsole &Con() const { return Con_; }

  struct State {
    EFI_SYSTEM_TABLE *St;
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx;
    INT32 StartMode;
    EFI_EVENT Tick;
    bool Drawn;
    void (*FirstWait)();
  };

 private:
  State State_{};
  DialogConsole Con_{};
  INT32 SavedAttr_;
  BOOLEAN SavedCursor_;
};

}  // namespace kzp
