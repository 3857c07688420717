// GoogleTest's main for the programs that run on the host model: a model fault fails the running
// test at the model's line, and the model's context (the power cut being swept) is traced with
// every failure raised inside it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "HostModel/Fault.h"

namespace {

std::vector<std::unique_ptr<testing::ScopedTrace>> gContexts;

void Fault(const char *file, int line, const std::string &message) { ADD_FAILURE_AT(file, line) << message; }
void Enter(const char *file, int line, const std::string &context) {
  gContexts.push_back(std::make_unique<testing::ScopedTrace>(file, line, context));
}
void Leave() { gContexts.pop_back(); }

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  kzhost::SetFaultHooks({Fault, Enter, Leave});
  return RUN_ALL_TESTS();
}
