/*
 * Keeps one set of hooks for the whole program and sends faults and contexts through it. Install
 * hooks before a FaultContext opens and keep them until it closes, or its Enter and Leave calls
 * won't pair up.
 */
#include "Fault.h"

#include <cstdio>
#include <cstdlib>

namespace kzhost {
namespace {

FaultHooks gHooks;

}  // namespace

void SetFaultHooks(const FaultHooks &hooks) { gHooks = hooks; }

void ReportFault(const char *file, int line, const std::string &message) {
  if (gHooks.Fault != nullptr) {
    gHooks.Fault(file, line, message);
    return;
  }
  fprintf(stderr, "%s:%d: host model fault with no one to report it to: %s\n", file, line, message.c_str());
  abort();
}

FaultContext::FaultContext(const char *file, int line, const std::string &context) {
  if (gHooks.Enter != nullptr) gHooks.Enter(file, line, context);
}

FaultContext::~FaultContext() {
  if (gHooks.Enter != nullptr && gHooks.Leave != nullptr) gHooks.Leave();
}

}  // namespace kzhost
