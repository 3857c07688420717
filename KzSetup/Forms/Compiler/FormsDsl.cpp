/*
 * Builds a form set as a tree of nodes and turns that tree into the bytes of one HII form package.
 * Form and the condition scopes run their body at once, and every item made inside goes to the
 * list on top of open_, so nesting of calls becomes nesting of nodes. Compile then walks the tree
 * twice: Collect fills a table of questions from every form, and Item writes the opcodes,
 * resolving conditions against that table. Problems go to the caller's error list without stopping
 * the work, so bytes come back even for a bad form set and the list must be checked first.
 */
#include "KzSetup/Forms/Compiler/FormsDsl.h"

#include <cstring>
#include <map>
#include <set>

#include "KzSetup/Forms/Compiler/IfrDefs.h"

namespace kzforms {

Cond Eq(const Bind &b, uint16_t v) {
  auto n = std::make_shared<CondNode>();
  n->K = CondNode::kEq;
  n->B = b;
  n->Value = v;
  return n;
}
Cond EqQid(int qid, uint16_t v) {
  auto n = std::make_shared<CondNode>();
  n->K = CondNode::kEqQid;
  n->Qid = qid;
  n->Value = v;
  return n;
}
Cond True() {
  auto n = std::make_shared<CondNode>();
  n->K = CondNode::kTrue;
  return n;
}
// Operands are shared, not copied, so one condition may be part of several larger ones. For kNot,
// b is null, and Expr and Ops read only L there.
static Cond Binary(CondNode::Kind k, const Cond &a, const Cond &b) {
  auto n = std::make_shared<CondNode>();
  n->K = k;
  n->L = a;
  n->R = b;
  return n;
}
// Both sides are evaluated before this runs, as an overloaded && or || has no short circuit. On a
// Cond these operators build nodes and do not test for null; compare with nullptr for that.
Cond operator&&(const Cond &a, const Cond &b) { return Binary(CondNode::kAnd, a, b); }
Cond operator||(const Cond &a, const Cond &b) { return Binary(CondNode::kOr, a, b); }
Cond operator!(const Cond &a) { return Binary(CondNode::kNot, a, nullptr); }
// Chains tests with OR, since the tree has no less-than node. For k = 3 it gives (b == 0 or b ==
// 1) or b == 2, five opcodes once compiled. k must be at least 1, as the test for 0 is made before
// the loop.
Cond Below(const Bind &b, int k) {
  Cond c = Eq(b, 0);
  for (int v = 1; v < k; v++) c = c || Eq(b, static_cast<uint16_t>(v));
  return c;
}

FormSet::FormSet(std::string name, const EFI_GUID &guid, Str title, const EFI_GUID &classGuid, uint16_t cls,
                 uint16_t subclass, uint8_t storeMask)
    : name_(std::move(name)),
      guid_(guid),
      classGuid_(classGuid),
      title_(std::move(title)),
      class_(cls),
      subclass_(subclass),
      storeMask_(storeMask) {}

// Forms must not be nested: the inner call would replace open_ and leave it empty for the rest of
// the outer body, and growing forms_ can move the list that open_ points to.
void FormSet::Form(int id, Str title, const std::function<void()> &body) {
  forms_.push_back(FormDef{id, std::move(title), {}});
  open_.assign(1, &forms_.back().Items);
  body();
  open_.clear();
}

// Needs an open form, because back() on an empty open_ is undefined. The returned reference stays
// good while the list grows, since the list moves only the owning pointers and the node stays
// where it is on the heap.
Node &FormSet::Add(Kind k) {
  auto n = std::make_unique<Node>();
  n->K = k;
  Node &ref = *n;
  open_.back()->push_back(std::move(n));
  return ref;
}

void FormSet::Scope(Kind k, Cond c, const std::function<void()> &body) {
  Node &n = Add(k);
  n.C = std::move(c);
  // Items added by body land in this node's children until the pop. The address is stable because
  // the node is on the heap.
  open_.push_back(&n.Children);
  body();
  open_.pop_back();
}
void FormSet::SuppressIf(Cond c, const std::function<void()> &body) { Scope(Kind::kSuppressIf, c, body); }
void FormSet::GrayOutIf(Cond c, const std::function<void()> &body) { Scope(Kind::kGrayOutIf, c, body); }
void FormSet::DisableIf(Cond c, const std::function<void()> &body) { Scope(Kind::kDisableIf, c, body); }

Node &FormSet::Subtitle(Str text) {
  Node &n = Add(Kind::kSubtitle);
  n.Prompt = std::move(text);
  return n;
}
Node &FormSet::Text(Str prompt, Str two) {
  Node &n = Add(Kind::kText);
  n.Prompt = std::move(prompt);
  n.Two = std::move(two);
  return n;
}
Node &FormSet::Ref(int qid, Str prompt, int form, uint8_t flags) {
  Node &n = Add(Kind::kRef);
  n.Qid = qid;
  n.Prompt = std::move(prompt);
  n.Target = form;
  n.Flags = flags;
  return n;
}
Node &FormSet::Action(int qid, Str prompt, uint8_t flags) {
  Node &n = Add(Kind::kAction);
  n.Qid = qid;
  n.Prompt = std::move(prompt);
  n.Flags = flags;
  return n;
}
Node &FormSet::CheckBox(int qid, Str prompt, Bind b, bool defaultOn, uint8_t flags) {
  Node &n = Add(Kind::kCheckBox);
  n.Qid = qid;
  n.Prompt = std::move(prompt);
  n.Bound = true;
  n.B = std::move(b);
  n.CheckDefault = defaultOn;
  n.Flags = flags;
  return n;
}
Node &FormSet::OneOf(int qid, Str prompt, Bind b, std::vector<Option> options, uint8_t flags) {
  Node &n = Add(Kind::kOneOf);
  n.Qid = qid;
  n.Prompt = std::move(prompt);
  n.Bound = true;
  n.B = std::move(b);
  n.Options = std::move(options);
  n.Flags = flags;
  return n;
}
Node &FormSet::Numeric(int qid, Str prompt, Bind b, uint64_t min, uint64_t max, uint64_t step, bool hasDefault,
                       uint64_t def, uint8_t flags) {
  Node &n = Add(Kind::kNumeric);
  n.Qid = qid;
  n.Prompt = std::move(prompt);
  n.Bound = true;
  n.B = std::move(b);
  n.Min = min;
  n.Max = max;
  n.Step = step;
  n.HasDefault = hasDefault;
  n.DefaultValue = def;
  n.Flags = flags;
  return n;
}
Node &FormSet::String(int qid, Str prompt, Bind b, uint8_t minSize, uint8_t maxSize, uint8_t flags) {
  Node &n = Add(Kind::kString);
  n.Qid = qid;
  n.Prompt = std::move(prompt);
  n.Bound = true;
  n.B = std::move(b);
  n.Min = minSize;
  n.Max = maxSize;
  n.Flags = flags;
  return n;
}
// String takes 8-bit sizes, so it gets zeros and the real limits are stored afterwards; passed
// through it, 300 would become 44. Changing K makes Item write the password opcode with 16-bit
// sizes.
Node &FormSet::Password(int qid, Str prompt, Bind b, uint16_t minSize, uint16_t maxSize, uint8_t flags) {
  Node &n = String(qid, std::move(prompt), std::move(b), 0, 0, flags);
  n.K = Kind::kPassword;
  n.Min = minSize;
  n.Max = maxSize;
  return n;
}
// Left unbound, so the question header carries no store; the storage flag written by Item points
// the browser to the clock instead.
Node &FormSet::Date(int qid, Str prompt) {
  Node &n = Add(Kind::kDate);
  n.Qid = qid;
  n.Prompt = std::move(prompt);
  return n;
}
Node &FormSet::Time(int qid, Str prompt) {
  Node &n = Date(qid, std::move(prompt));
  n.K = Kind::kTime;
  return n;
}
// Target holds the label number here, not a form id. Qid stays 0, so Collect does not count a
// label as a question.
void FormSet::Label(int number) {
  Node &n = Add(Kind::kLabel);
  n.Target = number;
}
// Ids run on from firstQid: three binds from 100 take 100, 101 and 102, and those must be free in
// the whole form set. Collect goes into condition scopes too, so conditions can find these
// questions by store and offset.
void FormSet::HiddenFlags(int firstQid, const std::vector<Bind> &flags) {
  DisableIf(True(), [&] {
    int qid = firstQid;
    for (const Bind &b : flags) {
      uint64_t max = b.Width == 2 ? 0xFFFF : 0xFF;
      Numeric(qid++, Empty(), b, 0, max, 0);
    }
  });
}

// ---- Compilation -------------------------------------------------------------------------

namespace {

// Store is null for an unbound question and for one whose store name was not found; QuestionFor
// passes over both.
struct Question {
  int Qid;
  const KzVarStore *Store;
  int Offset;
  int Width;
};

// Keeps references to the catalog, store list and error list, so all three must outlive it.
// Collect has to see every form before the first Item, or conditions would miss questions.
class Emitter {
 public:
  Emitter(const Catalog &en, const std::vector<const KzVarStore *> &stores, std::vector<std::string> &errors)
      : en_(en), stores_(stores), errors_(errors) {}

  std::vector<uint8_t> Out;
  std::vector<Question> Questions;
  std::string Where;

  void U8(uint8_t v) { Out.push_back(v); }
  // IFR is little-endian, so the low byte goes first: 0x1234 is written as 34 12.
  void U16(uint16_t v) {
    U8(v & 0xFF);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // Writes the low width bytes and drops the rest without an error, so the value must fit the
  // width of the bound field.
  void Num(uint64_t v, int width) {
    for (int i = 0; i < width; i++) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The first three fields are little-endian and Data4 is copied in order, so a Data1 of
  // 0x4D2B0B66 starts the output as 66 0B 2B 4D.
  void Guid(const EFI_GUID &g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    for (uint8_t b : g.Data4) U8(b);
  }
  void Bytes(const uint8_t *p, size_t n) { Out.insert(Out.end(), p, p + n); }
  // len counts these two bytes plus the payload the caller writes next. It has seven bits, as the
  // eighth marks an open scope: a scoped length of 14 becomes 0x8E. A len above 127 would spill
  // into that mark. Each scoped header needs one matching End.
  void Header(uint8_t op, size_t len, bool scope) {
    U8(op);
    U8(static_cast<uint8_t>(len) | (scope ? 0x80 : 0));
  }
  void End() { Header(kzifr::kEnd, 2, false); }

  // A fixed id wins over text. An unknown fixed id is reported but still written, while unknown
  // text is reported and gives 0.
  uint16_t StrId(const Str &s) {
    if (s.Id >= 0) {
      if (!en_.Find(s.Id)) Error("string " + std::to_string(s.Id) + " not in the English catalog");
      return static_cast<uint16_t>(s.Id);
    }
    auto it = en_.ByText.find(s.Text);
    if (it == en_.ByText.end()) {
      Error("text not in the English catalog: \"" + s.Text + "\"");
      return 0;
    }
    return static_cast<uint16_t>(it->second);
  }

  // Searches only the stores this form set declares, so a name that is in kKzVarStores but lacks
  // this form set's bit is an error as well.
  const KzVarStore *Store(const std::string &name) {
    for (const KzVarStore *s : stores_)
      if (name == s->AsciiName) return s;
    Error("store " + name + " is not declared in this form set");
    return nullptr;
  }

  void Error(const std::string &msg) { errors_.push_back(Where + ": " + msg); }

  // Pass 1: question table, so conditions may name questions declared later.
  void Collect(const std::vector<std::unique_ptr<Node>> &items) {
    // Where still names only the form set during this pass, which is why the messages carry the
    // question id. Ids must be unique across all forms, not just within one.
    for (const auto &n : items) {
      if (n->Qid) {
        Question q{n->Qid, nullptr, 0, 0};
        if (n->Bound) {
          q.Store = Store(n->B.Store);
          q.Offset = n->B.Offset;
          q.Width = n->B.Width;
          // Ending exactly at the store's size is allowed: in a 2-byte store, offset 0 with width
          // 2 fits, but offset 1 with width 2 reaches 3 and is reported.
          if (q.Store && n->B.Offset + n->B.Width > q.Store->Size)
            Error("question " + std::to_string(n->Qid) + " binds past the end of " + n->B.Store);
        }
        for (const Question &o : Questions)
          if (o.Qid == n->Qid) Error("question id " + std::to_string(n->Qid) + " used twice");
        Questions.push_back(q);
      }
      Collect(n->Children);
    }
  }

  // Compares the start offset only, not the width: a 2-byte question at offset 4 is not found
  // through offset 5. If several questions bind the same offset, the first one collected is used.
  int QuestionFor(const Bind &b) {
    for (const Question &q : Questions)
      if (q.Store && b.Store == q.Store->AsciiName && q.Offset == b.Offset) return q.Qid;
    Error("no question binds " + b.Store + "[" + std::to_string(b.Offset) + "]");
    return 0;
  }

  // Writes operands before their operator, as the browser evaluates with a stack: a && !b comes
  // out as a, b, NOT, AND.
  void Expr(const Cond &c) {
    switch (c->K) {
      case CondNode::kEq:
      case CondNode::kEqQid: {
        int qid = c->K == CondNode::kEq ? QuestionFor(c->B) : c->Qid;
        // An id given by hand has not been looked up yet, so it is checked here; QuestionFor
        // reports its own misses.
        if (c->K == CondNode::kEqQid) {
          bool found = false;
          for (const Question &q : Questions) found |= q.Qid == qid;
          if (!found) Error("condition names missing question " + std::to_string(qid));
        }
        Header(kzifr::kEqIdVal, 6, false);
        U16(static_cast<uint16_t>(qid));
        U16(c->Value);
        break;
      }
      case CondNode::kAnd:
        Expr(c->L);
        Expr(c->R);
        Header(kzifr::kAnd, 2, false);
        break;
      case CondNode::kOr:
        Expr(c->L);
        Expr(c->R);
        Header(kzifr::kOr, 2, false);
        break;
      case CondNode::kNot:
        Expr(c->L);
        Header(kzifr::kNot, 2, false);
        break;
      case CondNode::kTrue: Header(kzifr::kTrue, 2, false); break;
    }
  }

  // A condition of more than one opcode opens a scope on its first opcode and closes it after
  // the last: without it the form browser takes the first opcode for the whole condition.
  void Condition(const Cond &c) {
    // Kept as an index, since writing the expression can reallocate Out.
    const size_t first = Out.size();
    Expr(c);
    if (Ops(c) > 1) {
      // Sets the scope bit in the first opcode's length byte. For two tests joined by AND, the
      // first length goes from 06 to 86 and an END follows the AND.
      Out[first + 1] |= 0x80;
      End();
    }
  }

  // Must agree with the number of opcodes Expr writes; a new node kind has to be handled in both.
  static int Ops(const Cond &c) {
    switch (c->K) {
      case CondNode::kAnd:
      case CondNode::kOr: return Ops(c->L) + Ops(c->R) + 1;
      case CondNode::kNot: return Ops(c->L) + 1;
      default: return 1;
    }
  }

  // Writes 11 bytes, which together with the 2-byte opcode header make up the first 13 of every
  // question length in Item.
  void QuestionHeader(const Node &n) {
    U16(StrId(n.Prompt));
    U16(StrId(n.Help));
    U16(static_cast<uint16_t>(n.Qid));
    if (n.Bound) {
      const KzVarStore *s = Store(n.B.Store);
      U16(s ? s->Id : 0);
      U16(static_cast<uint16_t>(n.B.Offset));
    } else {
      U16(0);       // no store
      U16(0xFFFF);  // no offset
    }
    U8(n.Flags);
  }

  static uint8_t SizeFlag(int width) {
    switch (width) {
      case 1: return kzifr::kNumSize1;
      case 2: return kzifr::kNumSize2;
      case 4: return kzifr::kNumSize4;
      default: return kzifr::kNumSize8;
    }
  }

  void Item(const Node &n) {
    // insert rather than "#" + ...: GCC 12 reports a false overlap in that operator+ at -O3.
    std::string prompt = n.Prompt.Id >= 0 ? std::to_string(n.Prompt.Id).insert(0, 1, '#') : n.Prompt.Text;
    // Cuts the previous item off before adding this one, so "x form 3 item 12" becomes "x form 3
    // item 15" and does not grow. Items without a question id are named by their prompt.
    Where = Where.substr(0, Where.find(" item")) + " item " + (n.Qid ? std::to_string(n.Qid) : prompt);
    int w = n.B.Width;
    switch (n.K) {
      case Kind::kSubtitle:
        Header(kzifr::kSubtitle, 7, false);
        U16(StrId(n.Prompt));
        U16(StrId(n.Help));
        U8(0);
        break;
      case Kind::kText:
        Header(kzifr::kText, 8, false);
        U16(StrId(n.Prompt));
        U16(StrId(n.Help));
        U16(StrId(n.Two));
        break;
      case Kind::kRef:
        Header(kzifr::kRef, 15, false);
        QuestionHeader(n);
        U16(static_cast<uint16_t>(n.Target));
        break;
      case Kind::kAction:
        Header(kzifr::kAction, 15, true);
        QuestionHeader(n);
        U16(0);  // no configuration string
        End();
        break;
      case Kind::kCheckBox:
        Header(kzifr::kCheckBox, 14, true);
        QuestionHeader(n);
        U8(n.CheckDefault ? (kzifr::kCbDefault | kzifr::kCbDefaultMfg) : 0);
        End();
        break;
      case Kind::kOneOf: {
        // The opcode carries the range of the option values: options 3, 1 and 2 give minimum 1,
        // maximum 3 and step 0. With no options both limits are 0, not the all-ones starting
        // value.
        uint64_t lo = ~0ull, hi = 0;
        for (const Option &o : n.Options) {
          lo = std::min(lo, o.Value);
          hi = std::max(hi, o.Value);
        }
        Header(kzifr::kOneOf, 14 + 3 * w, true);
        QuestionHeader(n);
        U8(SizeFlag(w));
        Num(n.Options.empty() ? 0 : lo, w);
        Num(hi, w);
        Num(0, w);
        int defaults = 0;
        for (const Option &o : n.Options) {
          Header(kzifr::kOneOfOption, 6 + w, false);
          U16(StrId(o.Text));
          U8(o.Default ? kzifr::kOptDefault : 0);
          U8(static_cast<uint8_t>(SizeFlag(w)));  // value types 0..3 match the size codes
          Num(o.Value, w);
          defaults += o.Default;
        }
        if (defaults > 1) Error("one-of with more than one default");
        End();
        break;
      }
      case Kind::kNumeric:
        Header(kzifr::kNumeric, 14 + 3 * w, true);
        QuestionHeader(n);
        U8(SizeFlag(w) | kzifr::kDisplayUintDec);
        Num(n.Min, w);
        Num(n.Max, w);
        Num(n.Step, w);
        // The default is an opcode of its own inside the numeric's scope, so it must come before
        // End. For width 1 it takes 6 bytes: header 2, default id 2, type 1, value 1.
        if (n.HasDefault) {
          Header(kzifr::kDefault, 5 + w, false);
          U16(0);  // standard defaults store
          U8(SizeFlag(w));
          Num(n.DefaultValue, w);
        }
        End();
        break;
      case Kind::kString:
        Header(kzifr::kString, 16, true);
        QuestionHeader(n);
        U8(static_cast<uint8_t>(n.Min));
        U8(static_cast<uint8_t>(n.Max));
        U8(0);
        End();
        break;
      case Kind::kPassword:
        Header(kzifr::kPassword, 17, true);
        QuestionHeader(n);
        U16(static_cast<uint16_t>(n.Min));
        U16(static_cast<uint16_t>(n.Max));
        End();
        break;
      case Kind::kDate:
      case Kind::kTime:
        Header(n.K == Kind::kDate ? kzifr::kDate : kzifr::kTime, 14, true);
        QuestionHeader(n);
        U8(kzifr::kQfStorageTime);
        End();
        break;
      case Kind::kLabel:
        Header(kzifr::kGuid, 21, false);
        Bytes(kzifr::kTianoGuid, 16);
        U8(kzifr::kExtLabel);
        U16(static_cast<uint16_t>(n.Target));
        break;
      case Kind::kSuppressIf:
      case Kind::kGrayOutIf:
      case Kind::kDisableIf: {
        uint8_t op = n.K == Kind::kSuppressIf  ? kzifr::kSuppressIf
                     : n.K == Kind::kGrayOutIf ? kzifr::kGrayOutIf
                                               : kzifr::kDisableIf;
        // The condition has to be the first thing in the scope, with the guarded items after it
        // and one END closing both.
        Header(op, 2, true);
        Condition(n.C);
        if (n.Children.empty()) Error("empty condition scope");
        for (const auto &c : n.Children) Item(*c);
        End();
        break;
      }
    }
  }

 private:
  const Catalog &en_;
  const std::vector<const KzVarStore *> &stores_;
  std::vector<std::string> &errors_;
};

}  // namespace

// Leaves the model unchanged, so it can run again. Stores, default stores and forms all lie inside
// the form-set scope opened first and closed by the last End.
std::vector<uint8_t> FormSet::Compile(const Catalog &english, std::vector<std::string> &errors) const {
  std::vector<const KzVarStore *> stores;
  for (const KzVarStore &s : kKzVarStores)
    if (s.FormSets & storeMask_) stores.push_back(&s);

  Emitter e(english, stores, errors);
  e.Where = name_;
  for (const FormDef &f : forms_) e.Collect(f.Items);

  e.Out.assign(4, 0);                        // package header, filled below
  e.Header(kzifr::kFormSet, 23 + 16, true);  // fixed part, then one class GUID
  e.Guid(guid_);
  e.U16(e.StrId(title_));
  e.U16(kKzStrEmpty);  // form-set help strings are empty
  e.U8(1);             // one class GUID
  e.Guid(classGuid_);
  for (auto [ext, value] : {std::pair<uint8_t, uint16_t>{kzifr::kExtClass, class_},
                            std::pair<uint8_t, uint16_t>{kzifr::kExtSubclass, subclass_}}) {
    e.Header(kzifr::kGuid, 21, false);
    e.Bytes(kzifr::kTianoGuid, 16);
    e.U8(ext);
    e.U16(value);
  }
  // Ids 0 and 1 are the standard and manufacturing defaults, the two that the checkbox default
  // flags refer to.
  for (uint16_t id : {0, 1}) {
    e.Header(kzifr::kDefaultStore, 6, false);
    e.U16(kKzStrEmpty);
    e.U16(id);
  }
  for (const KzVarStore *s : stores) {
    // Counts the terminating zero, which the opcode carries: KZ_BootOptions needs 15 bytes, so its
    // opcode is 37 long.
    size_t nameLen = std::strlen(s->AsciiName) + 1;
    e.Header(kzifr::kVarStore, 22 + nameLen, false);
    e.Guid(*s->Guid);
    e.U16(s->Id);
    e.U16(s->Size);
    e.Bytes(reinterpret_cast<const uint8_t *>(s->AsciiName), nameLen);
  }
  std::set<int> formIds;
  for (const FormDef &f : forms_) {
    e.Where = name_ + " form " + std::to_string(f.Id);
    if (!formIds.insert(f.Id).second) e.Error("form id used twice");
    e.Header(kzifr::kForm, 6, true);
    e.U16(static_cast<uint16_t>(f.Id));
    e.U16(e.StrId(f.Title));
    for (const auto &n : f.Items) e.Item(*n);
    e.End();
  }
  e.End();
  // The package header is a 24-bit little-endian length, its own 4 bytes included, then the type:
  // a package of 0x1234 bytes starts 34 12 00 02.
  uint32_t len = static_cast<uint32_t>(e.Out.size());
  e.Out[0] = len & 0xFF;
  e.Out[1] = (len >> 8) & 0xFF;
  e.Out[2] = (len >> 16) & 0xFF;
  e.Out[3] = kzifr::kPackageForms;
  return e.Out;
}

}  // namespace kzforms
