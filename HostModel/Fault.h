// How the model reports what it finds wrong (a caller's misuse, a leak, a broken invariant, a
// test's own bad setup) without depending on a test framework: the test program's main installs
// hooks that turn a fault into a failure of the running test and a context into the trace shown
// with it. Without hooks a fault is printed and the program aborts, so none goes unnoticed.
#pragma once

#include <sstream>
#include <string>

namespace kzhost {

struct FaultHooks {
  void (*Fault)(const char *file, int line, const std::string &message) = nullptr;
  // Context for every fault and test failure until the matching Leave (nested, last in first out).
  void (*Enter)(const char *file, int line, const std::string &context) = nullptr;
  void (*Leave)() = nullptr;
};
void SetFaultHooks(const FaultHooks &hooks);

void ReportFault(const char *file, int line, const std::string &message);

// One fault, streamed: KZHOST_FAULT() << "what " << n; reported when the statement ends.
class FaultMessage {
 public:
  FaultMessage(const char *file, int line) : file_(file), line_(line) {}
  ~FaultMessage() { ReportFault(file_, line_, text_.str()); }
  FaultMessage(const FaultMessage &) = delete;
  FaultMessage &operator=(const FaultMessage &) = delete;
  template <class T> FaultMessage &operator<<(const T &value) {
    text_ << value;
    return *this;
  }

 private:
  const char *file_;
  int line_;
  std::ostringstream text_;
};

// Context while it lives (a power cut being swept, say).
class FaultContext {
 public:
  FaultContext(const char *file, int line, const std::string &context);
  ~FaultContext();
  FaultContext(const FaultContext &) = delete;
  FaultContext &operator=(const FaultContext &) = delete;
};

}  // namespace kzhost

#define KZHOST_FAULT() ::kzhost::FaultMessage(__FILE__, __LINE__)
