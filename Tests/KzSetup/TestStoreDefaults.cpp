// The defaults a fresh machine's Setup stores are created with, read from the form packages.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "KzSetup/Forms/FormPackages.h"
#include "Platform/Setup/FormDefaults.h"
#include "Tools/Forms/formstool/FormsDecode.h"

using namespace kzformstool;

// Kit's image entry wants one; nothing here starts as an image.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_UNSUPPORTED; }

namespace {

size_t ArraySize(const UINT8 *a) { return a[0] | (a[1] << 8) | (a[2] << 16) | (static_cast<size_t>(a[3]) << 24); }

void Le(std::vector<uint8_t> &out, uint64_t v, int width) {
  for (int i = 0; i < width; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An exported package list around one forms package (its bytes without the package header).
std::vector<uint8_t> PackageList(const uint8_t *ops, size_t size) {
  std::vector<uint8_t> list(16, 0);
  Le(list, 20 + 4 + size + 4, 4);
  Le(list, (4 + size) | (0x02u << 24), 4);
  list.insert(list.end(), ops, ops + size);
  Le(list, 4 | (0xDFu << 24), 4);
  return list;
}

std::vector<uint8_t> Fill(const std::vector<uint8_t> &list, uint16_t store, size_t size) {
  std::vector<uint8_t> data(size, 0);
  FillStoreDefaults(list.data() + 20, list.size() - 20, store, data.data(), data.size());  // after the list header
  return data;
}

struct Named {
  const char *Name;
  const UINT8 *Array;
  bool HasOneOfs;
};
const Named kFormSets[] = {{"Main", gKzFormsMain, true},
                           {"Security", gKzFormsSecurity, true},
                           {"Advanced", gKzFormsAdvanced, true},
                           {"UefiDrivers", gKzFormsUefiDrivers, false}};

}  // namespace

// Every one-of of the linked pages starts out on one of its options: the flagged one when there
// is one, otherwise the first (the browser stops on a stored value no option carries). Checkboxes
// start as flagged.
TEST(StoreDefaults, EveryQuestionOfTheLinkedPagesStartsOnItsDefault) {
  for (const Named &n : kFormSets) {
    SCOPED_TRACE(n.Name);
    FormSetImage fs;
    std::string error;
    ASSERT_TRUE(fs.Parse(n.Array, ArraySize(n.Array), error)) << error;
    std::vector<uint8_t> list = PackageList(n.Array + 8, ArraySize(n.Array) - 8);
    std::map<uint16_t, std::vector<uint8_t>> stores;
    for (const VarStoreDecl &s : fs.Stores) stores[s.Id] = Fill(list, s.Id, s.Size);

    // Alternative questions for one value (one shown per platform or state) share its bytes; the
    // last in package order decides, as it would for the browser's standard defaults.
    std::map<std::pair<uint16_t, uint16_t>, const IfrOp *> last;
    std::function<void(const IfrOp &)> walk = [&](const IfrOp &op) {
      if ((op.Code == 0x05 || op.Code == 0x06) && stores.count(op.U16(8))) last[{op.U16(8), op.U16(10)}] = &op;
      for (const IfrOp &c : op.Children) walk(c);
    };
    walk(fs.Root);
    int checked = 0;
    for (const auto &[at, op] : last) {
      if (op->Code == 0x06) {  // checkbox: on only when flagged
        EXPECT_EQ(stores[at.first][at.second], op->U8(13) & 1) << "question " << op->U16(6);
        continue;
      }
      int w = 1 << (op->U8(13) & 3);
      std::set<uint64_t> values;
      bool flagged = false, first = true;
      uint64_t expected = 0;
      for (const IfrOp &o : op->Children) {
        if (o.Code != 0x09) continue;
        values.insert(o.UN(6, w));
        if ((o.U8(4) & 0x10) || (first && !flagged)) expected = o.UN(6, w);
        flagged |= (o.U8(4) & 0x10) != 0;
        first = false;
      }
      if (values.empty()) continue;
      const std::vector<uint8_t> &data = stores[at.first];
      uint64_t v = 0;
      for (int i = w - 1; i >= 0; i--) v = (v << 8) | data[at.second + i];
      EXPECT_TRUE(values.count(v)) << "question " << op->U16(6) << " starts at " << v;
      EXPECT_EQ(v, expected) << "question " << op->U16(6);
      checked++;
    }
    EXPECT_EQ(checked > 0, n.HasOneOfs);
  }
}

// One one-of at offset 1 of store 1 (4 bytes), in a tiny hand-made form set; a checkbox after it
// on the same byte has the last word.
TEST(StoreDefaults, OneOfTakesItsDefaultOrElseItsFirstOption) {
  struct Opt {
    uint64_t Value;
    bool Flagged;
  };
  const struct {
    const char *Name;
    int Width;
    uint16_t Store;
    bool DefaultFirst;  // DEFAULT opcode before the options
    int DefaultId;      // -1: no DEFAULT opcode
    uint64_t DefaultValue;
    std::vector<Opt> Options;
    int Checkbox;  // on the same byte after the one-of: -1 none, else its default flag
    std::vector<uint8_t> Expected;
  } cases[] = {
      {"no default, no 0 option", 1, 1, false, -1, 0, {{5, false}, {7, false}}, -1, {0, 5, 0, 0}},
      {"no default, 0 first", 1, 1, false, -1, 0, {{0, false}, {7, false}}, -1, {0, 0, 0, 0}},
      {"flagged option", 1, 1, false, -1, 0, {{3, false}, {9, true}}, -1, {0, 9, 0, 0}},
      {"standard DEFAULT after options", 1, 1, false, 0, 7, {{5, false}, {7, false}}, -1, {0, 7, 0, 0}},
      {"standard DEFAULT before options", 1, 1, true, 0, 6, {{4, false}, {6, false}}, -1, {0, 6, 0, 0}},
      {"standard DEFAULT over a later flagged option", 1, 1, true, 0, 6, {{4, false}, {5, true}}, -1, {0, 6, 0, 0}},
      {"standard DEFAULT over an earlier flagged option", 1, 1, false, 0, 6, {{4, true}, {5, false}}, -1, {0, 6, 0, 0}},
      {"manufacturing DEFAULT only", 1, 1, false, 1, 6, {{4, false}, {6, false}}, -1, {0, 4, 0, 0}},
      {"16-bit first option", 2, 1, false, -1, 0, {{0x0302, false}, {0x0504, false}}, -1, {0, 2, 3, 0}},
      {"another store", 1, 2, false, -1, 0, {{5, false}}, -1, {0, 0, 0, 0}},
      {"later checkbox off", 1, 1, false, -1, 0, {{1, false}}, 0, {0, 0, 0, 0}},
      {"later checkbox on", 1, 1, false, -1, 0, {{0, false}}, 1, {0, 1, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> ops;
    auto op = [&](uint8_t code, bool scope, const std::vector<uint8_t> &body) {
      ops.push_back(code);
      ops.push_back(static_cast<uint8_t>((2 + body.size()) | (scope ? 0x80 : 0)));
      ops.insert(ops.end(), body.begin(), body.end());
    };
    auto num = [](uint64_t v, int w) {
      std::vector<uint8_t> b;
      Le(b, v, w);
      return b;
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    const uint8_t type = c.Width == 2 ? 1 : 0;
    auto defaultOp = [&] { op(0x5B, false, cat(cat(num(c.DefaultId, 2), {type}), num(c.DefaultValue, c.Width))); };

    op(0x0E, true, std::vector<uint8_t>(21, 0));                                     // FORM_SET
    op(0x24, false, cat(cat(std::vector<uint8_t>(16, 0), {1, 0, 4, 0}), {'S', 0}));  // VARSTORE 1, 4 bytes
    op(0x01, true, {1, 0, 0, 0});                                                    // FORM
    op(0x05, true,
       cat(cat({1, 0, 2, 0, 1, 0}, cat(num(c.Store, 2), {1, 0, 0, type})), std::vector<uint8_t>(3 * c.Width, 0)));
    if (c.DefaultId >= 0 && c.DefaultFirst) defaultOp();
    for (const Opt &o : c.Options)
      op(0x09, false, cat({3, 0, static_cast<uint8_t>(o.Flagged ? 0x10 : 0), type}, num(o.Value, c.Width)));
    if (c.DefaultId >= 0 && !c.DefaultFirst) defaultOp();
    op(0x29, false, {});  // ONE_OF
    if (c.Checkbox >= 0) op(0x06, false, {4, 0, 2, 0, 2, 0, 1, 0, 1, 0, 0, static_cast<uint8_t>(c.Checkbox)});
    for (int i = 0; i < 2; i++) op(0x29, false, {});  // FORM, FORM_SET

    EXPECT_EQ(Fill(PackageList(ops.data(), ops.size()), 1, 4), c.Expected);
  }
}
