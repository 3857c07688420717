// The published forms as OVMF's browser parses them: after SUPPRESS_IF, GRAY_OUT_IF or
// DISABLE_IF it takes an expression whose first opcode has no scope bit to be that one opcode,
// and drops whatever expression opcodes follow. Longer expressions must open a scope on their
// first opcode and close it with END.
#include "SetupPlatformFake.h"

namespace setuptest {
namespace {

constexpr uint8_t kSuppressIf = 0x0A, kGrayOutIf = 0x19, kDisableIf = 0x1E, kEnd = 0x29;

bool IsConditional(uint8_t op) { return op == kSuppressIf || op == kGrayOutIf || op == kDisableIf; }

bool IsExpression(uint8_t op) {
  switch (op) {
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:  // EQ_ID_*, AND, OR, NOT
    case 0x2F:
    case 0x2B:
    case 0x2C:
    case 0x2D:
    case 0x2E:  // comparisons
    case 0x40:
    case 0x41:
    case 0x46:
    case 0x47:  // question refs, TRUE, FALSE
      return true;
    default: return false;
  }
}

// Offsets (in the opcode stream) of conditionals whose expression the browser would cut short.
std::vector<size_t> CutExpressions(const uint8_t *ops, size_t size) {
  std::vector<size_t> cut;
  for (size_t at = 0; at + 2 <= size;) {
    size_t len = ops[at + 1] & 0x7F;
    if (len < 2 || len > size - at) break;
    size_t first = at + len;
    if (IsConditional(ops[at]) && first + 2 <= size && (ops[first + 1] & 0x80) == 0) {
      size_t next = first + (ops[first + 1] & 0x7F);
      if ((ops[first + 1] & 0x7F) >= 2 && next + 2 <= size && IsExpression(ops[next])) cut.push_back(at);
    }
    at += len;
  }
  return cut;
}

// The opcodes of every forms package in an exported package list.
Bytes FormOpcodes(const Bytes &list) {
  Bytes out;
  for (size_t p = sizeof(EFI_HII_PACKAGE_LIST_HEADER); p + 4 <= list.size();) {
    size_t len = list[p] | list[p + 1] << 8 | list[p + 2] << 16;
    if (len < 4 || len > list.size() - p) break;
    if (list[p + 3] == EFI_HII_PACKAGE_FORMS) out.insert(out.end(), list.begin() + p + 4, list.begin() + p + len);
    p += len;
  }
  return out;
}

TEST(FormsEncoding, CheckerFindsExpressionsTheBrowserCutsShort) {
  const uint8_t eq[] = {0x12, 0x06, 0x39, 0x00, 0x01, 0x00};
  struct Case {
    const char *Name;
    Bytes Ops;
    size_t Cut;
  } cases[] = {
      {"single opcode",
       {kSuppressIf, 0x82, eq[0], eq[1], eq[2], eq[3], eq[4], eq[5], 0x03, 0x08, 1, 0, 2, 0, 2, 0, kEnd, 2},
       0},
      {"NOT without scope", {kSuppressIf, 0x82, eq[0], eq[1], eq[2], eq[3], eq[4], eq[5], 0x17, 0x02, kEnd, 2}, 1},
      {"NOT inside a scope",
       {kGrayOutIf, 0x82, eq[0], 0x86, eq[2], eq[3], eq[4], eq[5], 0x17, 0x02, kEnd, 2, kEnd, 2},
       0},
      {"OR without scope",
       {kDisableIf, 0x82, eq[0], eq[1], eq[2], eq[3], eq[4], eq[5], eq[0], eq[1], eq[2], eq[3], eq[4], eq[5], 0x16,
        0x02, kEnd, 2},
       1},
      {"TRUE alone", {kDisableIf, 0x82, 0x46, 0x02, kEnd, 2}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CutExpressions(c.Ops.data(), c.Ops.size()).size(), c.Cut) << c.Name;
}

// A multi-opcode expression must open a scope on its first opcode and close it with END after
// the last; otherwise OVMF's browser drops every NOT, AND, OR and second operand.
TEST(FormsEncoding, EveryConditionReachesTheBrowserWhole) {
  kzhost::Machine m;
  m.KeepsPublished("KzSetup");
  Platform() = PlatformAnswers{};
  ProvideFeature(m);
  ProvideManufacturingMode(m);
  ProvideSmm(m);
  ASSERT_EQ(m.Start(m.LoadModule("KzSetup")).Status, EFI_SUCCESS);
  ASSERT_EQ(m.HiiLists().size(), 5u);
  for (auto &l : m.HiiLists()) {
    Bytes ops = FormOpcodes(m.HiiExport(l.Handle).value_or(Bytes{}));
    EXPECT_EQ(CutExpressions(ops.data(), ops.size()).size(), 0u) << "form set " << std::hex << l.Guid.Data1;
  }
}

}  // namespace
}  // namespace setuptest
