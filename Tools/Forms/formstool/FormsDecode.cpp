/*
 * Decodes compiled HII string and form packages, renders the forms as text for given store
 * contents and checks their structure. StringSet::Load and FormSetImage::Parse come first; Parse
 * builds the opcode tree, store list and question index that the other functions read. Rendering
 * evaluates conditions on store bytes, taking missing ones as zero, while QuestionsUnder uses
 * three-valued logic in which a missing byte is unknown. Check and Notes walk the same tree and
 * return messages. Opcodes point into the caller's array and results point into the tree, so both
 * must outlive what is derived from them.
 */
#include "Tools/Forms/formstool/FormsDecode.h"

#include <cstdio>
#include <optional>
#include <set>

// The UEFI declarations, not the forms compiler's: the tool reads packages whoever compiled them.
#include "Uefi/Ifr.h"
// One UCS-2 to UTF-8 conversion for the compiler that writes the texts and the tool that reads them.
#include "KzSetup/Forms/Compiler/Utf8.h"

namespace kzformstool {

namespace {

// The top byte is widened before the shift, because 0x80 or more shifted by 24 would not fit an
// int. The caller makes sure that four bytes are there.
uint32_t Le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// The first word of a package header holds a 24-bit length and, in its top byte, the type.
uint32_t Len24(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// Walks an array's header and its packages, checking each length against what remains.
bool Packages(const uint8_t *array, size_t size, uint8_t type, std::vector<std::pair<const uint8_t *, size_t>> &out,
              std::string &error) {
  // The array length counts its own four bytes, so an array of just 4 bytes is valid and holds no
  // packages. The size test must come first, as it guards the read.
  if (size < 4 || Le32(array) != size) {
    error = "array length field does not match the array";
    return false;
  }
  for (size_t at = 4; at < size;) {
    if (size - at < 4) {
      error = "truncated package header";
      return false;
    }
    // A length below 4 would not cover the header, and 0 would keep the loop in place forever.
    // Comparing with the bytes that remain avoids a sum that could overflow.
    uint32_t len = Len24(array + at);
    if (len < 4 || len > size - at) {
      error = "package length out of bounds";
      return false;
    }
    if (array[at + 3] != type) {
      error = "unexpected package type";
      return false;
    }
    // The entry includes the package header, so offsets used in Load and Parse count from the
    // header. It points into the array; nothing is copied.
    out.push_back({array + at, len});
    at += len;
  }
  return true;
}

// The opcodes that both evaluators implement. Their default branches treat what is left as AND or
// OR, and CheckOps counts operands by the same set, so a new opcode here needs a case in each of
// them.
bool IsExpression(uint8_t code) {
  switch (code) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP: return true;
    default: return false;
  }
}

// These opcodes share one question header: prompt at 2, help at 4, question id at 6, store id at
// 8, store offset at 10 and flags at 12, 13 bytes in total. BindText, Flags and CheckOps rely on
// that.
bool IsQuestion(uint8_t code) {
  switch (code) {
    case EFI_IFR_REF_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP: return true;
    default: return false;
  }
}

// Lists an opcode before the ones in its scope. For a first comparison whose scope holds a second
// comparison and an AND, this gives comparison, comparison, AND, which is postfix order.
void Flatten(const IfrOp &op, std::vector<const IfrOp *> &out) {
  out.push_back(&op);
  for (const IfrOp &c : op.Children) Flatten(c, out);
}

// The expression of a condition scope as OVMF's form browser reads it: a first opcode with a
// scope holds the rest of the expression up to its END; a first opcode without one is the whole
// expression, so expression opcodes after it are left over (skipped, never evaluated).
struct ConditionOps {
  std::vector<const IfrOp *> Ops;  // postfix
  size_t Consumed = 0;             // children of the scope taken up by the expression
  size_t LeftOver = 0;
  explicit ConditionOps(const IfrOp &scope) {
    // Without a leading expression the counts stay 0, so the children are taken as items from the
    // first one on.
    if (scope.Children.empty() || !IsExpression(scope.Children[0].Code)) return;
    Flatten(scope.Children[0], Ops);
    // With unscoped children EQ, EQ, AND and then a question, Ops holds the first EQ, LeftOver is
    // 2 and Consumed is 3, the index of the question.
    for (Consumed = 1; Consumed < scope.Children.size() && IsExpression(scope.Children[Consumed].Code); Consumed++)
      LeftOver++;
  }
};

// Bytes the question occupies in its store. The size bits are a power of two, so 2 means 4 bytes;
// a string of up to 20 characters takes 40. Links, actions, dates and times get 0, which the
// evaluators read as having no value.
int ValueWidth(const IfrOp &op) {
  switch (op.Code) {
    case EFI_IFR_CHECKBOX_OP: return 1;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP: return 1 << (op.U8(13) & EFI_IFR_NUMERIC_SIZE);
    case EFI_IFR_STRING_OP: return op.U8(14) * 2;  // MaxSize characters
    case EFI_IFR_PASSWORD_OP: return op.U16(15) * 2;
    default: return 0;
  }
}

void CollectQuestions(const IfrOp &op, std::vector<Binding> &out) {
  // A shorter opcode lacks part of the question header and is left out here; CheckOps reports it.
  if (IsQuestion(op.Code) && op.Length >= 13) {
    Binding b{op.U16(6), op.U16(8), op.U16(10), ValueWidth(op), op.Code};
    // Store id 0 means the question is bound to no store, so width 0 keeps Value from looking for
    // one.
    if (b.StoreId == 0) b.Width = 0;
    out.push_back(b);
  }
  for (const IfrOp &c : op.Children) CollectQuestions(c, out);
}

}  // namespace

// Reads a little-endian number by starting at its highest byte: 34 12 with width 2 gives 0x1234. A
// width of 8 fills the result exactly.
uint64_t IfrOp::UN(size_t at, int width) const {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | U8(at + i);
  return v;
}

// Adds to what the set already holds, one language per package. On failure the languages read
// before the bad spot stay in the set, so a caller should use it only after true.
bool StringSet::Load(const uint8_t *array, size_t size, std::string &error) {
  std::vector<std::pair<const uint8_t *, size_t>> pkgs;
  if (!Packages(array, size, EFI_HII_PACKAGE_STRINGS, pkgs, error)) return false;
  for (auto [p, len] : pkgs) {
    if (len < EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET + 1) {
      error = "string package too short";
      return false;
    }
    // Both sizes count from the package header, as p does: the first is where the language name
    // ends, the second where the string blocks begin.
    uint32_t hdrSize = Le32(p + 4), info = Le32(p + 8);
    if (hdrSize > len || info > len || hdrSize < EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET + 1) {
      error = "bad string header sizes";
      return false;
    }
    // The name starts at offset 46 and runs to the end of the header. The check above guarantees
    // at least one byte, so the subtraction cannot wrap.
    std::string lang(reinterpret_cast<const char *>(p + 46), hdrSize - 46);
    if (lang.empty() || lang.back() != '\0') {
      error = "language field not terminated";
      return false;
    }
    lang.pop_back();
    Languages.push_back(lang);
    LanguageNameId[lang] = p[44] | (p[45] << 8);
    auto &texts = Text[lang];
    // String ids are not stored; they follow from the block order, starting at 1. A string, a skip
    // of 3 and another string get the ids 1 and 5.
    int id = 1;
    bool ended = false;
    for (size_t at = info; at < len && !ended;) {
      uint8_t type = p[at++];
      if (type == EFI_HII_SIBT_END) {
        ended = true;
        break;
      }
      if (type == EFI_HII_SIBT_SKIP1) {
        // Leaving the loop with ended still false turns a cut skip block into the "no end block"
        // error.
        if (at + 1 > len) break;
        id += p[at];
        at += 1;
        continue;
      }
      if (type == EFI_HII_SIBT_SKIP2) {
        if (at + 2 > len) break;
        id += p[at] | (p[at + 1] << 8);
        at += 2;
        continue;
      }
      if (type != EFI_HII_SIBT_STRING_UCS2) {
        error = lang + ": unsupported string block";
        return false;
      }
      std::u16string s;
      bool terminated = false;
      // Takes whole 16-bit units only, so a single byte at the end of the package is never read as
      // half a character.
      for (; at + 2 <= len; at += 2) {
        char16_t ch = static_cast<char16_t>(p[at] | (p[at + 1] << 8));
        if (ch == 0) {
          at += 2;
          terminated = true;
          break;
        }
        s.push_back(ch);
      }
      if (!terminated) {
        error = lang + ": string not terminated";
        return false;
      }
      texts[id++] = kzforms::Ucs2ToUtf8(s);
    }
    if (!ended) {
      error = lang + ": no end block";
      return false;
    }
  }
  return true;
}

// Looks in the given language alone, without the fallback Get has, so a check can tell a missing
// text from a borrowed one.
bool StringSet::Has(const std::string &lang, int id) const {
  auto l = Text.find(lang);
  return l != Text.end() && l->second.count(id);
}

// Tries the wanted language, then en-US, and last gives a visible placeholder such as <string 12>,
// so rendering never fails over a missing text.
std::string StringSet::Get(int id, const std::string &lang) const {
  for (const std::string &l : {lang, std::string("en-US")}) {
    auto t = Text.find(l);
    if (t == Text.end()) continue;
    auto s = t->second.find(id);
    if (s != t->second.end()) return s->second;
  }
  return "<string " + std::to_string(id) + ">";
}

// Fills Stores and Questions by appending, so each image needs a FormSetImage of its own.
bool FormSetImage::Parse(const uint8_t *array, size_t size, std::string &error) {
  std::vector<std::pair<const uint8_t *, size_t>> pkgs;
  if (!Packages(array, size, EFI_HII_PACKAGE_FORMS, pkgs, error)) return false;
  if (pkgs.size() != 1) {
    error = "expected one form package";
    return false;
  }
  auto [p, len] = pkgs[0];
  PackageSize = len;
  IfrOp top;
  std::vector<IfrOp *> open{&top};
  for (size_t at = 4; at < len;) {
    if (len - at < 2) {
      error = "truncated opcode at " + std::to_string(at);
      return false;
    }
    IfrOp op;
    op.Code = p[at];
    // One byte holds both: the low seven bits are the length and the top bit opens a scope, so
    // 0x8E is a 14-byte opcode with a scope.
    op.Length = p[at + 1] & 0x7F;
    bool scope = p[at + 1] & 0x80;
    op.Data = p + at;
    op.Offset = at;
    // The length includes the two header bytes; anything less would let the loop stall or split
    // the header.
    if (op.Length < 2 || op.Length > len - at) {
      error = "bad opcode length at " + std::to_string(at);
      return false;
    }
    at += op.Length;
    // END closes the innermost scope and is not stored, so the walks over the tree never meet it.
    if (op.Code == EFI_IFR_END_OP) {
      if (open.size() < 2) {
        error = "END without an open scope at " + std::to_string(op.Offset);
        return false;
      }
      open.pop_back();
      continue;
    }
    open.back()->Children.push_back(op);
    // The pointer stays good because new opcodes go only into the innermost open scope. The vector
    // that holds this one does not grow again until its END has taken it off the stack.
    if (scope) open.push_back(&open.back()->Children.back());
  }
  if (open.size() != 1) {
    error = "unbalanced scopes: " + std::to_string(open.size() - 1) + " left open";
    return false;
  }
  if (top.Children.size() != 1 || top.Children[0].Code != EFI_IFR_FORM_SET_OP) {
    error = "package is not one form set";
    return false;
  }
  // Copies the whole tree out of the local parent. Pointers to opcodes must be taken from Root
  // after this, since top's own tree ends with the function.
  Root = top.Children[0];
  // The name starts at offset 22, so a varstore opcode no longer than that has none and is not
  // declared.
  for (const IfrOp &c : Root.Children)
    if (c.Code == EFI_IFR_VARSTORE_OP && c.Length > 22)
      Stores.push_back({c.U16(18), c.U16(20), std::string(reinterpret_cast<const char *>(c.Data + 22))});
  CollectQuestions(Root, Questions);
  // emplace keeps the first question for an id used twice, so lookups find that one; Check reports
  // the duplicate.
  for (size_t i = 0; i < Questions.size(); i++) QuestionIndex.emplace(Questions[i].Qid, i);
  return true;
}

const VarStoreDecl *FormSetImage::Store(uint16_t id) const {
  for (const VarStoreDecl &s : Stores)
    if (s.Id == id) return &s;
  return nullptr;
}

// The index stores positions instead of pointers, so it still fits when the object is copied. Null
// means that no question has the id.
const Binding *FormSetImage::Question(uint16_t qid) const {
  auto it = QuestionIndex.find(qid);
  return it == QuestionIndex.end() ? nullptr : &Questions[it->second];
}

// Reads comma-separated bytes of one or two hex digits, so "1,aB" gives 01 AB. Empty text is valid
// and gives no bytes; "1," fails on the empty item after the comma, and so does a space or a 0x
// prefix. After a failure out still holds the bytes read so far.
bool ParseHexBytes(const std::string &text, std::vector<uint8_t> &out) {
  out.clear();
  size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // With only one or two hex digits left, the conversion below can neither throw nor exceed a
    // byte.
    if (item.empty() || item.size() > 2 || item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    out.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

// ---- Rendering -----------------------------------------------------------------------------

namespace {

// What the store contents make of the conditions around the items. Evaluation runs once per
// condition and page state, so it reuses one stack and looks each store up once.
struct Conditions {
  const FormSetImage &Fs;
  std::map<uint16_t, const std::vector<uint8_t> *> StoreBytes;  // declared stores; null: absent
  mutable std::vector<uint8_t> Stack;
  mutable bool Broken = false;

  // Stores are matched by name alone and kept by id. The map holds pointers into vars, so vars
  // must outlive this object.
  Conditions(const FormSetImage &fs, const VarValues &vars) : Fs(fs) {
    for (const VarStoreDecl &st : fs.Stores) {
      auto v = vars.find(st.Name);
      StoreBytes.emplace(st.Id, v == vars.end() ? nullptr : &v->second);
    }
  }

  // Reads the question's bytes as a little-endian number; bytes 10 27 give 10000. An absent store,
  // or bytes past its end, count as zero, as in a store filled with zeros.
  uint64_t Value(uint16_t qid) const {
    const Binding *b = Fs.Question(qid);
    if (!b || !b->Width) return 0;
    auto st = StoreBytes.find(b->StoreId);
    if (st == StoreBytes.end()) return 0;
    const std::vector<uint8_t> *bytes = st->second;
    uint64_t r = 0;
    for (int i = b->Width - 1; i >= 0; i--) {
      size_t at = b->Offset + i;
      uint8_t byte = bytes && at < bytes->size() ? (*bytes)[at] : 0;
      r = (r << 8) | byte;
    }
    return r;
  }

  // One expression opcode and the ones in its scope, in the order ConditionOps lists them.
  void Apply(const IfrOp &op) const {
    switch (op.Code) {
      case EFI_IFR_EQ_ID_VAL_OP: Stack.push_back(Value(op.U16(2)) == op.U16(4)); break;
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        bool any = false;
        // The number of values is at offset 4 and the values follow from 6, two bytes each. An
        // empty list matches nothing.
        for (int i = 0; i < op.U16(4); i++) any |= Value(op.U16(2)) == op.U16(6 + 2 * i);
        Stack.push_back(any);
        break;
      }
      case EFI_IFR_TRUE_OP: Stack.push_back(true); break;
      case EFI_IFR_FALSE_OP: Stack.push_back(false); break;
      case EFI_IFR_NOT_OP:
        if (Stack.empty()) Broken = true;
        else Stack.back() = !Stack.back();
        break;
      default:  // AND, OR
        // Marks the expression as broken and leaves the stack as it is. The walk goes on, and
        // Evaluate throws the result away at the end.
        if (Stack.size() < 2) {
          Broken = true;
        } else {
          bool b = Stack.back();
          Stack.pop_back();
          Stack.back() = op.Code == EFI_IFR_AND_OP ? (Stack.back() && b) : (Stack.back() || b);
        }
    }
    // The opcode acts before its children do. This must stay the order Flatten gives, or rendering
    // and CheckOps would read the same expression differently.
    for (const IfrOp &c : op.Children) Apply(c);
  }

  // Postfix evaluation of a condition scope's expression (ConditionOps); false when it does not
  // reduce to one value.
  bool Evaluate(const IfrOp &scope, size_t &consumed) const {
    consumed = 0;
    if (scope.Children.empty() || !IsExpression(scope.Children[0].Code)) return false;
    for (consumed = 1; consumed < scope.Children.size() && IsExpression(scope.Children[consumed].Code);) consumed++;
    Stack.clear();
    Broken = false;
    // Only the first opcode and its scope are evaluated; the unscoped ones behind it were counted
    // merely to be skipped.
    Apply(scope.Children[0]);
    return !Broken && Stack.size() == 1 && Stack.back();
  }

  // The items of a scope from index `from` on, condition scopes opened, in order.
  void Collect(const std::vector<IfrOp> &ops, size_t from, bool hidden, bool grayed, bool disabled,
               std::vector<FormItem> &out) const {
    for (size_t i = from; i < ops.size(); i++) {
      const IfrOp &op = ops[i];
      if (op.Code == EFI_IFR_SUPPRESS_IF_OP || op.Code == EFI_IFR_GRAY_OUT_IF_OP || op.Code == EFI_IFR_DISABLE_IF_OP) {
        size_t n;
        bool v = Evaluate(op, n);
        // Each flag is handed down and never cleared, so an inner condition that is false cannot
        // bring back what an outer one hides.
        Collect(op.Children, n, hidden || (op.Code == EFI_IFR_SUPPRESS_IF_OP && v),
                grayed || (op.Code == EFI_IFR_GRAY_OUT_IF_OP && v), disabled || (op.Code == EFI_IFR_DISABLE_IF_OP && v),
                out);
        continue;
      }
      // The strongest condition wins: an item in a gray-out scope inside a suppressed one is
      // reported as hidden, and a disabled one as disabled whatever else holds.
      ItemState state = disabled ? ItemState::kDisabled
                        : hidden ? ItemState::kHidden
                        : grayed ? ItemState::kGrayed
                                 : ItemState::kVisible;
      out.push_back({&op, state});
    }
  }
};

// Looks only at direct children of the form set; null when none has the id.
const IfrOp *FindForm(const FormSetImage &fs, int formId) {
  for (const IfrOp &c : fs.Root.Children)
    if (c.Code == EFI_IFR_FORM_OP && c.U16(2) == formId) return &c;
  return nullptr;
}

// Holds what one rendering needs and collects its text in Out. The conditions are prepared once in
// the constructor, so one renderer shows one state of the stores.
struct Renderer {
  const FormSetImage &Fs;
  const StringSet &S;
  Conditions C;
  std::string Lang;
  std::string Out;

  Renderer(const FormSetImage &fs, const StringSet &strings, const VarValues &vars, const std::string &lang)
      : Fs(fs), S(strings), C(fs, vars), Lang(lang) {}

  std::string Q(int id) const { return "\"" + S.Get(id, Lang) + "\""; }

  void Line(int depth, const char *state, const std::string &text) {
    Out += std::string(2 * depth, ' ');
    Out += "[";
    Out += state;
    Out += "] ";
    Out += text;
    Out += "\n";
  }

  // Gives the store name, offset, width and, for the numeric kinds, the current value, as in "
  // Setup[12]:2 = 5". Strings and passwords show no value. A question without a store gives an
  // empty text, and an undeclared store shows by its number.
  std::string BindText(const IfrOp &op) const {
    uint16_t store = op.U16(8);
    if (store == 0) return "";
    const VarStoreDecl *st = Fs.Store(store);
    std::string name = st ? st->Name : "store#" + std::to_string(store);
    const Binding *b = Fs.Question(op.U16(6));
    int width = b ? b->Width : 0;
    std::string s = " " + name + "[" + std::to_string(op.U16(10)) + "]:" + std::to_string(width);
    if (op.Code == EFI_IFR_CHECKBOX_OP || op.Code == EFI_IFR_ONE_OF_OP || op.Code == EFI_IFR_NUMERIC_OP)
      s += " = " + std::to_string(C.Value(op.U16(6)));
    return s;
  }

  std::string Flags(const IfrOp &op) const {
    std::string s;
    uint8_t f = op.U8(12);
    if (f & EFI_IFR_FLAG_CALLBACK) s += " callback";
    if (f & EFI_IFR_FLAG_RESET_REQUIRED) s += " reset-required";
    if (f & EFI_IFR_FLAG_READ_ONLY) s += " read-only";
    return s;
  }

  void Form(const IfrOp &form) {
    Out += "form " + std::to_string(form.U16(2)) + " " + Q(form.U16(4)) + "\n";
    std::vector<FormItem> items;
    // The conditions are resolved here, so Item meets only the items themselves, each with its
    // final state.
    C.Collect(form.Children, 0, false, false, false, items);
    for (const FormItem &item : items) Item(*item.Op, 1, StateName(item.State));
  }

  void Item(const IfrOp &op, int depth, const char *state) {
    // Built for questions only, since in other opcodes offsets 2 and 6 hold different fields.
    std::string q = IsQuestion(op.Code) ? std::to_string(op.U16(6)) + " " + Q(op.U16(2)) : "";
    switch (op.Code) {
      case EFI_IFR_SUBTITLE_OP: Line(depth, state, "subtitle " + Q(op.U16(2))); break;
      case EFI_IFR_TEXT_OP: Line(depth, state, "text " + Q(op.U16(2)) + " = " + Q(op.U16(6))); break;
      case EFI_IFR_REF_OP: Line(depth, state, "ref " + q + " -> form " + std::to_string(op.U16(13)) + Flags(op)); break;
      case EFI_IFR_ACTION_OP: Line(depth, state, "action " + q + Flags(op)); break;
      case EFI_IFR_CHECKBOX_OP: {
        std::string d = (op.U8(13) & EFI_IFR_CHECKBOX_DEFAULT) ? " default on" : "";
        Line(depth, state, "checkbox " + q + BindText(op) + d + Flags(op));
        break;
      }
      case EFI_IFR_NUMERIC_OP: {
        int w = 1 << (op.U8(13) & EFI_IFR_NUMERIC_SIZE);
        // Minimum, maximum and step follow each other from offset 14, each as wide as the value;
        // with 2 bytes they sit at 14, 16 and 18.
        std::string r = " range " + std::to_string(op.UN(14, w)) + ".." + std::to_string(op.UN(14 + w, w)) + " step " +
                        std::to_string(op.UN(14 + 2 * w, w));
        // A default opcode has its default id at 2, the value type at 4 and the value at 5. The
        // low type bits give the width in the same way as the question's size bits.
        for (const IfrOp &c : op.Children)
          if (c.Code == EFI_IFR_DEFAULT_OP)
            r += " default[" + std::to_string(c.U16(2)) + "] " + std::to_string(c.UN(5, 1 << (c.U8(4) & 3)));
        Line(depth, state, "numeric " + q + BindText(op) + r + Flags(op));
        break;
      }
      case EFI_IFR_ONE_OF_OP:
        Line(depth, state, "oneof " + q + BindText(op) + Flags(op));
        // Options are children of the question and take over its state, one level further in.
        for (const IfrOp &c : op.Children)
          if (c.Code == EFI_IFR_ONE_OF_OPTION_OP) {
            int w = 1 << (c.U8(5) & 3);
            std::string d = (c.U8(4) & EFI_IFR_OPTION_DEFAULT) ? " default" : "";
            Line(depth + 1, state, "option " + Q(c.U16(2)) + " = " + std::to_string(c.UN(6, w)) + d);
          }
        break;
      case EFI_IFR_STRING_OP: Line(depth, state, "string " + q + BindText(op) + Flags(op)); break;
      case EFI_IFR_PASSWORD_OP: Line(depth, state, "password " + q + BindText(op) + Flags(op)); break;
      case EFI_IFR_DATE_OP: Line(depth, state, "date " + q + Flags(op)); break;
      case EFI_IFR_TIME_OP: Line(depth, state, "time " + q + Flags(op)); break;
      case EFI_IFR_GUID_OP:
        // The extended opcode number follows the 2-byte header and the 16-byte GUID, with its data
        // from offset 19. Other GUID opcodes print nothing here; Render shows class and subclass.
        if (op.U8(18) == EFI_IFR_EXTEND_OP_LABEL) Line(depth, state, "label " + std::to_string(op.U16(19)));
        break;
      default: Line(depth, state, "op 0x" + std::to_string(op.Code));
    }
  }
};

// The first three groups are stored little-endian and need their bytes turned round; the last
// eight bytes print as they lie. The text is 36 characters and a terminator, which fits the
// buffer.
std::string GuidText(const uint8_t *g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                g[0] | (g[1] << 8) | (g[2] << 16) | (static_cast<uint32_t>(g[3]) << 24), g[4] | (g[5] << 8),
                g[6] | (g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

}  // namespace

const char *StateName(ItemState state) {
  switch (state) {
    case ItemState::kVisible: return "visible";
    case ItemState::kGrayed: return "grayed";
    case ItemState::kHidden: return "hidden";
    default: return "disabled";
  }
}

// Gives an empty list when the form does not exist. The items point into fs, which must stay alive
// and unchanged while they are used.
std::vector<FormItem> FormItems(const FormSetImage &fs, const VarValues &vars, int formId) {
  std::vector<FormItem> items;
  if (const IfrOp *form = FindForm(fs, formId))
    Conditions(fs, vars).Collect(form->Children, 0, false, false, false, items);
  return items;
}

std::string Render(const FormSetImage &fs, const StringSet &strings, const VarValues &vars, const std::string &lang) {
  Renderer r(fs, strings, vars, lang);
  const IfrOp &root = fs.Root;
  r.Out +=
      "formset " + GuidText(root.Data + 2) + " " + r.Q(root.U16(18)) + " class-guid " + GuidText(root.Data + 23) + "\n";
  // The declarations are printed in package order before the first form, so the stores named in
  // the items have been introduced by then.
  for (const IfrOp &c : root.Children) {
    if (c.Code == EFI_IFR_GUID_OP && c.U8(18) == EFI_IFR_EXTEND_OP_CLASS)
      r.Out += "class " + std::to_string(c.U16(19)) + "\n";
    if (c.Code == EFI_IFR_GUID_OP && c.U8(18) == EFI_IFR_EXTEND_OP_SUBCLASS)
      r.Out += "subclass " + std::to_string(c.U16(19)) + "\n";
    if (c.Code == EFI_IFR_DEFAULTSTORE_OP)
      r.Out += "defaultstore " + std::to_string(c.U16(4)) + " " + r.Q(c.U16(2)) + "\n";
    if (c.Code == EFI_IFR_VARSTORE_OP)
      r.Out += "varstore " + std::to_string(c.U16(18)) + " " +
               std::string(reinterpret_cast<const char *>(c.Data + 22)) + " size " + std::to_string(c.U16(20)) + " " +
               GuidText(c.Data + 2) + "\n";
  }
  for (const IfrOp &c : root.Children)
    if (c.Code == EFI_IFR_FORM_OP) r.Form(c);
  return r.Out;
}

// Gives the same text Render has for this form, without the form set's header lines, and an empty
// string when there is no such form.
std::string RenderForm(const FormSetImage &fs, const StringSet &strings, const VarValues &vars, int formId,
                       const std::string &lang) {
  Renderer r(fs, strings, vars, lang);
  if (const IfrOp *form = FindForm(fs, formId)) r.Form(*form);
  return r.Out;
}

// ---- Structural checks ----------------------------------------------------------------------

namespace {

// The standard default of a one-of: a DEFAULT opcode of the standard store, else the flagged
// option, else 0 (what a store filled with zeros would hold).
struct OneOfDefault {
  uint64_t Value = 0;
  bool Explicit = false, IsOption = false, HasOptions = false;
  uint64_t First = 0;
};

// Options 1 and 2 with no default give Value 0, Explicit and IsOption false and First 1, the case
// CollectNotes reports. The caller makes sure the opcode has at least 14 bytes, since the size
// flags are at 13.
OneOfDefault DefaultOf(const IfrOp &op) {
  OneOfDefault d;
  int w = 1 << (op.U8(13) & EFI_IFR_NUMERIC_SIZE);
  std::set<uint64_t> values;
  bool fromOpcode = false;
  for (const IfrOp &c : op.Children) {
    if (c.Code == EFI_IFR_ONE_OF_OPTION_OP) {
      uint64_t v = c.UN(6, w);
      if (!d.HasOptions) d.First = v;
      d.HasOptions = true;
      values.insert(v);
      // A default opcode wins wherever it stands: it overwrites a flagged option before it and
      // stops those after it. Among several flagged options the last one counts.
      if ((c.U8(4) & EFI_IFR_OPTION_DEFAULT) && !fromOpcode) d.Value = v, d.Explicit = true;
    } else if (c.Code == EFI_IFR_DEFAULT_OP && c.U16(2) == 0) {
      d.Value = c.UN(5, 1 << (c.U8(4) & 3)), d.Explicit = fromOpcode = true;
    }
  }
  // Tested after the loop because a default opcode may come before the option it names.
  d.IsOption = values.count(d.Value) != 0;
  return d;
}

// Notes are remarks that Check does not raise as problems. Here the zero of a fresh store is not
// among the options, so the question cannot start out with it.
void CollectNotes(const IfrOp &op, std::vector<std::string> &notes) {
  if (op.Code == EFI_IFR_ONE_OF_OP && op.Length >= 14) {
    OneOfDefault d = DefaultOf(op);
    if (!d.Explicit && !d.IsOption && d.HasOptions)
      notes.push_back("question " + std::to_string(op.U16(6)) +
                      " has no default and no option 0; a new store takes its first option " + std::to_string(d.First));
  }
  for (const IfrOp &c : op.Children) CollectNotes(c, notes);
}

void CheckOps(const FormSetImage &fs, const StringSet &s, const IfrOp &op, const std::set<int> &forms,
              std::vector<std::string> &problems) {
  // Id 0 means that no string is given. Only en-US is asked, because StringSet::Get falls back to
  // it for the other languages.
  auto str = [&](int id, const char *what) {
    if (id && !s.Has("en-US", id))
      problems.push_back(std::string(what) + " at " + std::to_string(op.Offset) + " names unknown string " +
                         std::to_string(id));
  };
  // Reports a short opcode and also returns the result, so callers can skip the fields that would
  // lie past its end.
  auto lengthAtLeast = [&](size_t n) {
    if (op.Length < n) problems.push_back("opcode at " + std::to_string(op.Offset) + " too short");
    return op.Length >= n;
  };
  switch (op.Code) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      if (lengthAtLeast(6)) {
        const Binding *q = fs.Question(op.U16(2));
        std::string at = "condition at " + std::to_string(op.Offset);
        // The order matters: a missing question has no width to look at, and one without a value
        // cannot be compared. The last branch finds constants above 0xFF, which one byte can never
        // equal.
        if (!q) problems.push_back(at + " names missing question " + std::to_string(op.U16(2)));
        else if (!q->Width)
          problems.push_back(at + " names question " + std::to_string(q->Qid) + " that holds no value");
        else if (op.Code == EFI_IFR_EQ_ID_VAL_OP && q->Width == 1 && op.U16(4) > 0xFF)
          problems.push_back(at + " compares one-byte question " + std::to_string(q->Qid) + " with " +
                             std::to_string(op.U16(4)));
      }
      break;
    case EFI_IFR_ONE_OF_OP:
      if (lengthAtLeast(14)) {
        int size = op.U8(13) & EFI_IFR_NUMERIC_SIZE, w = 1 << size, defaults = 0;
        for (const IfrOp &o : op.Children) {
          if (o.Code != EFI_IFR_ONE_OF_OPTION_OP) continue;
          defaults += (o.U8(4) & EFI_IFR_OPTION_DEFAULT) != 0;
          // An option has 6 bytes before its value. With size bits 1 the value takes 2 bytes, so
          // the option must be 8 long.
          if (o.U8(5) != size || o.Length != 6 + w)
            problems.push_back("option at " + std::to_string(o.Offset) + " does not match the size of question " +
                               std::to_string(op.U16(6)));
        }
        if (defaults > 1)
          problems.push_back("question " + std::to_string(op.U16(6)) + " has more than one default option");
        OneOfDefault d = DefaultOf(op);
        // Only a stated default is a problem here. A silent zero that is no option is left to
        // Notes.
        if (d.Explicit && !d.IsOption)
          problems.push_back("question " + std::to_string(op.U16(6)) + " defaults to " + std::to_string(d.Value) +
                             ", which is not one of its options");
      }
      break;
    case EFI_IFR_NUMERIC_OP:
      // Checked in two steps: byte 13 has to exist before its size bits can tell how long the rest
      // must be. With 4-byte values that is 14 + 12 = 26.
      if (lengthAtLeast(14)) {
        int w = 1 << (op.U8(13) & EFI_IFR_NUMERIC_SIZE);
        if (lengthAtLeast(14 + 3 * w)) {
          uint64_t lo = op.UN(14, w), hi = op.UN(14 + w, w);
          if (lo > hi) problems.push_back("question " + std::to_string(op.U16(6)) + " has an empty range");
          for (const IfrOp &d : op.Children)
            if (d.Code == EFI_IFR_DEFAULT_OP) {
              uint64_t v = d.UN(5, 1 << (d.U8(4) & 3));
              if (v < lo || v > hi)
                problems.push_back("question " + std::to_string(op.U16(6)) + " defaults outside its range");
            }
        }
      }
      break;
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
      if (lengthAtLeast(6)) str(op.U16(2), "prompt");
      if (op.Code == EFI_IFR_TEXT_OP && lengthAtLeast(8)) str(op.U16(6), "text");
      break;
    case EFI_IFR_FORM_OP:
      if (lengthAtLeast(6)) str(op.U16(4), "form title");
      break;
    case EFI_IFR_ONE_OF_OPTION_OP:
      if (lengthAtLeast(6)) str(op.U16(2), "option");
      break;
    case EFI_IFR_SUPPRESS_IF_OP:
    case EFI_IFR_GRAY_OUT_IF_OP:
    case EFI_IFR_DISABLE_IF_OP:
      if (op.Children.empty() || !IsExpression(op.Children[0].Code)) {
        problems.push_back("condition scope at " + std::to_string(op.Offset) + " has no expression");
      } else {
        // ConditionOps supplies the same opcodes rendering evaluates, so the check judges what
        // really takes part and can count what is left over.
        ConditionOps cond(op);
        if (cond.LeftOver)
          problems.push_back("condition at " + std::to_string(op.Offset) + " has " + std::to_string(cond.LeftOver) +
                             " expression opcodes after an unscoped first one (the browser reads only the first)");
        // Follows the height of the value stack without computing values: an operand adds one, NOT
        // keeps it, and AND or OR takes two and leaves one. EQ, EQ, AND runs 1, 2, 1 and passes;
        // EQ, AND runs 1, 0 and is broken.
        int depth = 0;
        bool broken = false;
        for (const IfrOp *e : cond.Ops) {
          depth += (e->Code == EFI_IFR_AND_OP || e->Code == EFI_IFR_OR_OP) ? -1 : e->Code == EFI_IFR_NOT_OP ? 0 : 1;
          // Tested at each step, because a later operand could bring the height back to 1 and hide
          // the missing one.
          broken |= depth < 1;
        }
        if (broken || depth != 1)
          problems.push_back("condition at " + std::to_string(op.Offset) + " does not reduce to one value");
      }
      break;
    // Known opcodes that need no check of their own at this point. They are listed so that default
    // reports only unknown ones; the questions among them get the common checks after the switch.
    case EFI_IFR_FORM_SET_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
    case EFI_IFR_VARSTORE_OP:
    case EFI_IFR_DEFAULT_OP:
    case EFI_IFR_DEFAULTSTORE_OP:
    case EFI_IFR_GUID_OP: break;
    default:
      problems.push_back("unexpected opcode " + std::to_string(op.Code) + " at " + std::to_string(op.Offset));
      break;
  }
  // Fields of the common question header, checked in one place for each kind of question. A link
  // also has its target form at offset 13 and so needs 15 bytes.
  if (IsQuestion(op.Code) && lengthAtLeast(13)) {
    str(op.U16(2), "prompt");
    str(op.U16(4), "help");
    if (op.Code == EFI_IFR_REF_OP && lengthAtLeast(15) && !forms.count(op.U16(13)))
      problems.push_back("link " + std::to_string(op.U16(6)) + " goes to missing form " + std::to_string(op.U16(13)));
  }
  for (const IfrOp &c : op.Children) CheckOps(fs, s, c, forms, problems);
}

}  // namespace

// Returns one message per problem and an empty list when there is none. It expects a form set that
// Parse accepted.
std::vector<std::string> Check(const FormSetImage &fs, const StringSet &strings) {
  std::vector<std::string> problems;
  std::set<int> qids, forms;
  for (const Binding &b : fs.Questions) {
    if (!qids.insert(b.Qid).second) problems.push_back("question id " + std::to_string(b.Qid) + " used twice");
    // A question without a store has no place in one that could be checked.
    if (b.StoreId == 0) continue;
    const VarStoreDecl *st = fs.Store(b.StoreId);
    if (!st)
      problems.push_back("question " + std::to_string(b.Qid) + " binds undeclared store " + std::to_string(b.StoreId));
    else if (b.Offset + b.Width > st->Size)
      problems.push_back("question " + std::to_string(b.Qid) + " binds past the end of " + st->Name);
  }
  // Form ids are gathered before CheckOps runs, so a link to a form further on in the package is
  // not taken for a missing one.
  for (const IfrOp &c : fs.Root.Children)
    if (c.Code == EFI_IFR_FORM_OP && !forms.insert(c.U16(2)).second)
      problems.push_back("form id " + std::to_string(c.U16(2)) + " used twice");
  CheckOps(fs, strings, fs.Root, forms, problems);
  return problems;
}

std::vector<std::string> Notes(const FormSetImage &fs) {
  std::vector<std::string> notes;
  CollectNotes(fs.Root, notes);
  return notes;
}

// ---- Reach under partly known stores ---------------------------------------------------------

namespace {

// Unknown is the result when a condition depends on a byte whose value was not given.
enum class Tri { False, True, Unknown };

struct Reacher {
  const FormSetImage &Fs;
  const KnownBytes &Known;
  std::vector<QuestionReach> Out;

  // An empty result means unknown, which differs from 0. One missing byte is enough: a 2-byte
  // question with only its low byte known stays unknown.
  std::optional<uint64_t> Value(uint16_t qid) const {
    const Binding *b = Fs.Question(qid);
    if (!b || !b->Width) return 0;  // as Render reads it
    const VarStoreDecl *st = Fs.Store(b->StoreId);
    if (!st) return 0;
    auto v = Known.find(st->Name);
    if (v == Known.end()) return std::nullopt;
    uint64_t r = 0;
    for (int i = b->Width - 1; i >= 0; i--) {
      auto byte = v->second.find(b->Offset + i);
      if (byte == v->second.end()) return std::nullopt;
      r = (r << 8) | byte->second;
    }
    return r;
  }

  static Tri Not(Tri a) { return a == Tri::Unknown ? a : a == Tri::True ? Tri::False : Tri::True; }
  // False decides the result even beside Unknown; True needs both sides known.
  static Tri And(Tri a, Tri b) {
    if (a == Tri::False || b == Tri::False) return Tri::False;
    return a == Tri::True && b == Tri::True ? Tri::True : Tri::Unknown;
  }
  // Built from And by De Morgan's rule, so Or(True, Unknown) becomes Not(And(False, Unknown)),
  // which is True.
  static Tri Or(Tri a, Tri b) { return Not(And(Not(a), Not(b))); }

  Tri Evaluate(const ConditionOps &cond) const {
    std::vector<Tri> stack;
    for (const IfrOp *op : cond.Ops) {
      switch (op->Code) {
        case EFI_IFR_EQ_ID_VAL_OP: {
          auto v = Value(op->U16(2));
          stack.push_back(!v ? Tri::Unknown : *v == op->U16(4) ? Tri::True : Tri::False);
          break;
        }
        case EFI_IFR_EQ_ID_VAL_LIST_OP: {
          auto v = Value(op->U16(2));
          // One certain match makes the list true; with an unknown value the result is Unknown
          // unless the list is empty, which is False.
          Tri any = Tri::False;
          for (int i = 0; i < op->U16(4); i++)
            any = Or(any, !v ? Tri::Unknown : *v == op->U16(6 + 2 * i) ? Tri::True : Tri::False);
          stack.push_back(any);
          break;
        }
        case EFI_IFR_TRUE_OP: stack.push_back(Tri::True); break;
        case EFI_IFR_FALSE_OP: stack.push_back(Tri::False); break;
        case EFI_IFR_NOT_OP:
          // A malformed expression counts as Unknown here and below, so it never blocks a
          // question.
          if (stack.empty()) return Tri::Unknown;
          stack.back() = Not(stack.back());
          break;
        default: {  // AND, OR
          if (stack.size() < 2) return Tri::Unknown;
          Tri b = stack.back();
          stack.pop_back();
          Tri a = stack.back();
          stack.pop_back();
          stack.push_back(op->Code == EFI_IFR_AND_OP ? And(a, b) : Or(a, b));
        }
      }
    }
    return stack.size() == 1 ? stack.back() : Tri::Unknown;
  }

  // Lists the questions of a scope in order. The three kinds of condition count alike, and blocked
  // passes down to nested scopes.
  void Items(const std::vector<IfrOp> &ops, size_t from, int form, bool blocked) {
    for (size_t i = from; i < ops.size(); i++) {
      const IfrOp &op = ops[i];
      if (op.Code == EFI_IFR_SUPPRESS_IF_OP || op.Code == EFI_IFR_GRAY_OUT_IF_OP || op.Code == EFI_IFR_DISABLE_IF_OP) {
        ConditionOps cond(op);
        // Only a condition that is certainly true blocks. Unknown leaves the question reachable,
        // since some content of the missing bytes may let it through. Items start at Consumed,
        // behind the expression.
        Items(op.Children, cond.Consumed, form, blocked || Evaluate(cond) == Tri::True);
      } else if (IsQuestion(op.Code)) {
        Out.push_back({&op, form, blocked});
      }
    }
  }
};

}  // namespace

// Covers the forms in package order, each question with the id of the form it stands in. The
// entries point into fs, so fs must outlive them.
std::vector<QuestionReach> QuestionsUnder(const FormSetImage &fs, const KnownBytes &known) {
  Reacher r{fs, known, {}};
  for (const IfrOp &c : fs.Root.Children)
    if (c.Code == EFI_IFR_FORM_OP) r.Items(c.Children, 0, c.U16(2), false);
  // The move is written out because a member of a local object is not moved on return by itself
  // and would be copied.
  return std::move(r.Out);
}

}  // namespace kzformstool
