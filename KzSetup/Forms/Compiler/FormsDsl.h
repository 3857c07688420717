// A small builder for Setup form sets, run at build time. A form source describes its pages with
// nested calls (forms, condition scopes, items); Compile() turns the model into one HII form
// package. Prompts are written as their English text (looked up in the English catalog) or as a
// fixed string id; conditions name store bytes, resolved to the question bound to that byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KzSetup/Forms/Compiler/Catalog.h"
#include "KzSetup/Forms/FormIds.h"

namespace kzforms {

struct Str {
  int Id = -1;
  std::string Text;
  Str(const char *t) : Text(t) {}
  Str(std::string t) : Text(std::move(t)) {}
  static Str Of(int id) {
    Str s("");
    s.Id = id;
    return s;
  }
};
inline Str Empty() { return Str::Of(kKzStrEmpty); }

struct Bind {
  std::string Store;
  int Offset = 0;
  int Width = 1;
};
inline Bind At(const char *store, int offset, int width = 1) { return {store, offset, width}; }

struct CondNode;
using Cond = std::shared_ptr<const CondNode>;
struct CondNode {
  enum Kind { kEq, kEqQid, kAnd, kOr, kNot, kTrue } K;
  Bind B;
  int Qid = 0;
  uint16_t Value = 0;
  Cond L, R;
};
Cond Eq(const Bind &b, uint16_t v);
Cond EqQid(int qid, uint16_t v);
Cond True();
Cond operator&&(const Cond &a, const Cond &b);
Cond operator||(const Cond &a, const Cond &b);
Cond operator!(const Cond &a);
Cond Below(const Bind &b, int k);  // value < k, for small counts: value == 0 or ... or k - 1

struct Option {
  Str Text;
  uint64_t Value;
  bool Default = false;
};

enum class Kind {
  kSubtitle,
  kText,
  kRef,
  kAction,
  kCheckBox,
  kOneOf,
  kNumeric,
  kString,
  kPassword,
  kDate,
  kTime,
  kLabel,
  kSuppressIf,
  kGrayOutIf,
  kDisableIf
};

struct Node {
  Kind K;
  Str Prompt = Empty(), Help = Empty(), Two = Empty();
  int Qid = 0;
  int Target = 0;  // REF form id; LABEL number
  uint8_t Flags = 0;
  bool Bound = false;
  Bind B;
  std::vector<Option> Options;
  uint64_t Min = 0, Max = 0, Step = 0;
  bool HasDefault = false;
  uint64_t DefaultValue = 0;
  bool CheckDefault = false;
  Cond C;
  std::vector<std::unique_ptr<Node>> Children;

  Node &WithHelp(Str h) {
    Help = std::move(h);
    return *this;
  }
};

struct FormDef {
  int Id;
  Str Title;
  std::vector<std::unique_ptr<Node>> Items;
};

class FormSet {
 public:
  FormSet(std::string name, const EFI_GUID &guid, Str title, const EFI_GUID &classGuid, uint16_t cls, uint16_t subclass,
          uint8_t storeMask);

  const std::string &Name() const { return name_; }

  void Form(int id, Str title, const std::function<void()> &body);
  void SuppressIf(Cond c, const std::function<void()> &body);
  void GrayOutIf(Cond c, const std::function<void()> &body);
  void DisableIf(Cond c, const std::function<void()> &body);

  Node &Subtitle(Str text);
  Node &Blank() { return Subtitle(Empty()); }
  Node &Text(Str prompt, Str two = Empty());
  Node &Ref(int qid, Str prompt, int form, uint8_t flags = 0);
  Node &Action(int qid, Str prompt, uint8_t flags = 0x04);
  Node &CheckBox(int qid, Str prompt, Bind b, bool defaultOn = false, uint8_t flags = 0);
  Node &OneOf(int qid, Str prompt, Bind b, std::vector<Option> options, uint8_t flags = 0);
  Node &Numeric(int qid, Str prompt, Bind b, uint64_t min, uint64_t max, uint64_t step, bool hasDefault = false,
                uint64_t def = 0, uint8_t flags = 0);
  Node &String(int qid, Str prompt, Bind b, uint8_t minSize, uint8_t maxSize, uint8_t flags = 0);
  Node &Password(int qid, Str prompt, Bind b, uint16_t minSize, uint16_t maxSize, uint8_t flags = 0);
  Node &Date(int qid, Str prompt);
  Node &Time(int qid, Str prompt);
  void Label(int number);
  // The hidden questions that give conditions a name for each tested flag byte: numeric, empty
  // prompt, inside DISABLE_IF TRUE, ids from firstQid on.
  void HiddenFlags(int firstQid, const std::vector<Bind> &flags);

  // One HII form package (header included). Errors name the item at fault.
  std::vector<uint8_t> Compile(const Catalog &english, std::vector<std::string> &errors) const;

 private:
  Node &Add(Kind k);
  void Scope(Kind k, Cond c, const std::function<void()> &body);

  std::string name_;
  EFI_GUID guid_, classGuid_;
  Str title_;
  uint16_t class_, subclass_;
  uint8_t storeMask_;
  std::vector<FormDef> forms_;
  std::vector<std::vector<std::unique_ptr<Node>> *> open_;
};

// The form sources.
void BuildMain(FormSet &fs);
void BuildSecurity(FormSet &fs);
void BuildAdvanced(FormSet &fs);
void BuildUefiDrivers(FormSet &fs);

}  // namespace kzforms
