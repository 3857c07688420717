// Decoding of compiled HII form and string packages, for the forms tool and the tests. Works on
// the bytes alone (not on the compiler's model), so it checks the compiler as well.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kzformstool {

// The string packages of one array (UINT32 total length, then packages).
struct StringSet {
  std::vector<std::string> Languages;                      // package order
  std::map<std::string, std::map<int, std::string>> Text;  // language -> id -> UTF-8
  std::map<std::string, int> LanguageNameId;

  bool Load(const uint8_t *array, size_t size, std::string &error);
  bool Has(const std::string &lang, int id) const;
  std::string Get(int id, const std::string &lang = "en-US") const;  // falls back to en-US
};

struct IfrOp {
  uint8_t Code = 0;
  const uint8_t *Data = nullptr;  // the whole opcode, header included
  uint8_t Length = 0;
  size_t Offset = 0;            // within the package
  std::vector<IfrOp> Children;  // ops inside this op's scope (END not included)

  uint8_t U8(size_t at) const { return at < Length ? Data[at] : 0; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(U8(at) | (U8(at + 1) << 8)); }
  uint64_t UN(size_t at, int width) const;
};

struct VarStoreDecl {
  uint16_t Id, Size;
  std::string Name;
};

struct Binding {
  uint16_t Qid, StoreId, Offset;
  int Width;  // 0 when the question keeps no value in a store
  uint8_t Code;
};

struct FormSetImage {
  IfrOp Root;  // the FORM_SET op
  std::vector<VarStoreDecl> Stores;
  std::vector<Binding> Questions;            // package order
  std::map<uint16_t, size_t> QuestionIndex;  // first question with each id
  size_t PackageSize = 0;

  bool Parse(const uint8_t *array, size_t size, std::string &error);
  const VarStoreDecl *Store(uint16_t id) const;
  const Binding *Question(uint16_t qid) const;
};

using VarValues = std::map<std::string, std::vector<uint8_t>>;

// What the conditions around an item make of it for given store contents.
enum class ItemState { kVisible, kGrayed, kHidden, kDisabled };
const char *StateName(ItemState state);  // as Render prints it: "visible", "grayed"...

struct FormItem {
  const IfrOp *Op;  // a question, subtitle, text or label; a one-of's options are its children
  ItemState State;
  bool Shown() const { return State == ItemState::kVisible || State == ItemState::kGrayed; }
};

// The items of one form in order with their states: what RenderForm prints, without the text, for
// callers that ask many store contents. Empty when the form does not exist.
std::vector<FormItem> FormItems(const FormSetImage &fs, const VarValues &vars, int formId);

// Text form of the form set for the given store contents (absent stores read as zeros).
std::string Render(const FormSetImage &fs, const StringSet &strings, const VarValues &vars,
                   const std::string &lang = "en-US");
// The same for one form only (its "form" line and items); empty when the form does not exist.
std::string RenderForm(const FormSetImage &fs, const StringSet &strings, const VarValues &vars, int formId,
                       const std::string &lang = "en-US");

// Structural problems: bindings past a store's end or into undeclared stores, repeated question
// ids, conditions naming missing questions or questions without a stored value, values a question
// cannot hold (options, defaults, compared constants), links to missing forms, unknown string ids,
// opcodes outside the set the pages use, one-of defaults that are none of the question's options.
std::vector<std::string> Check(const FormSetImage &fs, const StringSet &strings);
// Findings that are no fault: one-of questions without a default whose options leave out 0, so a
// store of zeros would hold no option of theirs; the Setup application gives them their first.
std::vector<std::string> Notes(const FormSetImage &fs);

// Store bytes fixed for a reading of the pages (store name -> offset -> byte); all others free.
using KnownBytes = std::map<std::string, std::map<int, uint8_t>>;
struct QuestionReach {
  const IfrOp *Op;
  int Form;
  bool Blocked;  // an enclosing gray-out, suppress or disable condition holds whatever the free bytes hold
};
// Every question of every form in package order, read with three-valued conditions: a compare
// on a question whose bytes are not all known is unknown, and only a condition that is true for
// certain blocks. The expression is taken as the browser takes it (see Evaluate in Render).
std::vector<QuestionReach> QuestionsUnder(const FormSetImage &fs, const KnownBytes &known);

// "00,01,ff" -> bytes; false on a malformed list.
bool ParseHexBytes(const std::string &text, std::vector<uint8_t> &out);

}  // namespace kzformstool
