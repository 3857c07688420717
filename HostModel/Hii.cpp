// HII database and string protocols over parsed string packages, and configuration routing
// (block <-> config helpers, Extract/Route forwarded to the matching Configuration Access).
#include <cstring>

#include "Internal.h"
#include "Uefi/Hii.h"

namespace kzhost {

namespace {
constexpr EFI_GUID kHiiDbGuid = {0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};
constexpr EFI_GUID kHiiStringGuid = {0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};
constexpr EFI_GUID kHiiRoutingGuid = {0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};
constexpr EFI_GUID kConfigAccessGuid = {0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}};

// Strings is ordered by id, which MaxId uses to read the largest from the end and
// BuildStringPackage to find gaps while walking upward.
struct StringPackage {
  std::string Lang;  // full language field (primary;secondary...)
  Bytes Header;      // the package header through the language, kept for export
  std::map<UINT16, std::u16string> Strings;
};

// The record's address serves as the HII handle. Lists holds records through unique_ptr, so the
// address stays the same when that vector grows.
struct PackageList {
  EFI_GUID Guid;
  EFI_HANDLE Driver;
  std::vector<Bytes> Others;  // non-string packages, as given
  std::vector<StringPackage> StringPkgs;
  // The highest id in any language, or 0 without strings. NewString builds on it so that a new id
  // is free in all languages at once.
  UINT16 MaxId() const {
    UINT16 m = 0;
    for (auto &p : StringPkgs)
      if (!p.Strings.empty()) m = std::max(m, p.Strings.rbegin()->first);
    return m;
  }
};

uint16_t Rd16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift, as a value of 0x80 or more would otherwise run into
// the sign bit of an int. Bytes 20 00 00 04 (hex) give 0x04000020.
uint32_t Rd32(const uint8_t *p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)); }

// Reads a NUL-terminated UCS-2 string within [p, end); returns bytes consumed or 0.
size_t ReadUcs2(const uint8_t *p, const uint8_t *end, std::u16string &out) {
  out.clear();
  // Needs two readable bytes per step. The count returned includes the terminator, so "Hi" gives 6
  // and an empty string 2; that leaves 0 free to mean no terminator before end.
  for (const uint8_t *q = p; q + 1 < end; q += 2) {
    char16_t c = char16_t(Rd16(q));
    if (!c) return size_t(q + 2 - p);
    out.push_back(c);
  }
  return 0;
}
// Same contract as ReadUcs2 with one byte per character: an empty string consumes 1, and 0 means
// unterminated.
size_t ReadAscii(const uint8_t *p, const uint8_t *end, std::u16string &out) {
  out.clear();
  for (const uint8_t *q = p; q < end; ++q) {
    if (!*q) return size_t(q + 1 - p);
    out.push_back(*q);
  }
  return 0;
}

// Walks the string blocks of one package and fills sp. Ids aren't stored in the data: they count
// up from 1, and each string, duplicate or skip block moves the counter on. On false, sp may be
// partly filled and must be thrown away.
bool ParseStringPackage(const uint8_t *pkg, size_t len, StringPackage &sp) {
  if (len < EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET + 1) return false;
  uint32_t hdrSize = Rd32(pkg + 4), infoOff = Rd32(pkg + 8);
  // Both offsets come from the package itself and are checked before any pointer is made from
  // them.
  if (hdrSize > len || infoOff > len || hdrSize < EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET) return false;
  const char *lang = reinterpret_cast<const char *>(pkg + EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET);
  // The search for the terminator is limited to the header, so an unterminated language takes the
  // rest of the header and no more.
  sp.Lang.assign(lang, strnlen(lang, hdrSize - EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET));
  sp.Header.assign(pkg, pkg + hdrSize);
  const uint8_t *p = pkg + infoOff, *end = pkg + len;
  UINT16 id = 1;
  std::u16string s;
  while (p < end) {
    uint8_t t = *p;
    size_t n;
    switch (t) {
      case EFI_HII_SIBT_END: return true;
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT: {
        // The FONT variant has one more byte before the text; the comparison adds 1 for it and 0
        // otherwise.
        const uint8_t *q = p + 1 + (t == EFI_HII_SIBT_STRING_UCS2_FONT);
        if (!(n = ReadUcs2(q, end, s))) return false;
        sp.Strings[id++] = s;
        p = q + n;
        break;
      }
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        const uint8_t *q = p + 1 + (t == EFI_HII_SIBT_STRINGS_UCS2_FONT);
        if (q + 2 > end) return false;
        // One count is followed by that many strings back to back, each taking the next id.
        uint16_t count = Rd16(q);
        q += 2;
        for (uint16_t i = 0; i < count; ++i) {
          if (!(n = ReadUcs2(q, end, s))) return false;
          sp.Strings[id++] = s;
          q += n;
        }
        p = q;
        break;
      }
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT: {
        // Only the ASCII subset of SCSU appears in practice; it maps byte for byte.
        const uint8_t *q = p + 1 + (t == EFI_HII_SIBT_STRING_SCSU_FONT);
        if (!(n = ReadAscii(q, end, s))) return false;
        sp.Strings[id++] = s;
        p = q + n;
        break;
      }
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT: {
        const uint8_t *q = p + 1 + (t == EFI_HII_SIBT_STRINGS_SCSU_FONT);
        if (q + 2 > end) return false;
        uint16_t count = Rd16(q);
        q += 2;
        for (uint16_t i = 0; i < count; ++i) {
          if (!(n = ReadAscii(q, end, s))) return false;
          sp.Strings[id++] = s;
          q += n;
        }
        p = q;
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        if (p + 3 > end) return false;
        uint16_t of = Rd16(p + 1);
        auto it = sp.Strings.find(of);
        // Copies the text of an earlier id under a new one. An id that isn't known yet gives an
        // empty string, but the counter still advances so that later ids stay right.
        sp.Strings[id++] = it == sp.Strings.end() ? u"" : it->second;
        p += 3;
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        if (p + 2 > end) return false;
        // Skipped ids get no entry: with id at 5, a skip of 3 makes the next string 8.
        id = UINT16(id + p[1]);
        p += 2;
        break;
      case EFI_HII_SIBT_SKIP2:
        if (p + 3 > end) return false;
        id = UINT16(id + Rd16(p + 1));
        p += 3;
        break;
      case EFI_HII_SIBT_EXT1:
        // Extension blocks are stepped over by their own length and use up no id. Requiring at
        // least the bytes of the block's own header keeps the walk moving; a length of 0 would
        // loop forever.
        if (p + 3 > end || p[2] < 3) return false;
        p += p[2];
        break;
      case EFI_HII_SIBT_EXT2:
        if (p + 4 > end || Rd16(p + 2) < 4) return false;
        p += Rd16(p + 2);
        break;
      case EFI_HII_SIBT_EXT4:
        if (p + 6 > end || Rd32(p + 2) < 6) return false;
        p += Rd32(p + 2);
        break;
      default: return false;
    }
  }
  return false;  // no end block
}

// Rebuilds a package from the parsed map, so changes made by NewString and SetString show up in
// exports. Strings all come out as plain UCS-2 blocks, whatever kind they were read from.
Bytes BuildStringPackage(const StringPackage &sp) {
  Bytes b = sp.Header;
  // The blocks now follow the header directly, so this replaces the offset kept in the copied
  // header.
  uint32_t infoOff = uint32_t(b.size());
  UINT16 next = 1;
  for (auto &[id, s] : sp.Strings) {
    if (id > next) {
      // A gap in the ids becomes a skip block: after id 1, next is 2, so a string with id 4 is
      // preceded by a skip of 2.
      uint16_t skip = uint16_t(id - next);
      b.insert(b.end(), {EFI_HII_SIBT_SKIP2, uint8_t(skip), uint8_t(skip >> 8)});
    }
    b.push_back(EFI_HII_SIBT_STRING_UCS2);
    Bytes u = Utf16Bytes(s);
    b.insert(b.end(), u.begin(), u.end());
    next = UINT16(id + 1);
  }
  b.push_back(EFI_HII_SIBT_END);
  uint32_t len = uint32_t(b.size());
  // The length is known only now. It takes the low three bytes, the package type the fourth.
  b[0] = uint8_t(len), b[1] = uint8_t(len >> 8), b[2] = uint8_t(len >> 16), b[3] = EFI_HII_PACKAGE_STRINGS;
  memcpy(b.data() + 8, &infoOff, 4);
  return b;
}

}  // namespace

// The three protocol tables are installed by address, so this object must outlive the handle that
// carries them; the machine holds it through Hii.
struct HiiState {
  EFI_HII_DATABASE_PROTOCOL Db;
  EFI_HII_STRING_PROTOCOL Str;
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing;
  std::vector<std::unique_ptr<PackageList>> Lists;
  // Compares addresses without reading through h, so an unknown handle simply gives nullptr.
  PackageList *Find(EFI_HII_HANDLE h) {
    for (auto &l : Lists)
      if (l.get() == h) return l.get();
    return nullptr;
  }
};

namespace {

HiiState &H() { return *Machine::Current().I().Hii; }

// Works in two phases: parse everything into local vectors, then change pl. A malformed list
// therefore leaves an existing package list as it was.
EFI_STATUS AddPackages(PackageList &pl, const EFI_HII_PACKAGE_LIST_HEADER *hdr) {
  const uint8_t *base = reinterpret_cast<const uint8_t *>(hdr);
  // The total length follows the 16-byte GUID.
  uint32_t total = Rd32(base + 16);
  if (total < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_INVALID_PARAMETER;
  std::vector<Bytes> others;
  std::vector<StringPackage> strings;
  for (size_t off = sizeof(EFI_HII_PACKAGE_LIST_HEADER); off + 4 <= total;) {
    uint32_t word = Rd32(base + off);
    // The low 24 bits are the length and the top 8 the type: 0x04000020 is a package of type 4 and
    // 32 bytes.
    uint32_t len = word & 0xFFFFFF;
    uint8_t type = uint8_t(word >> 24);
    // A length under 4 can't hold the package header, and 0 would keep the loop in place.
    if (len < 4 || off + len > total) return EFI_INVALID_PARAMETER;
    // Anything behind the end package is ignored. A list without one is accepted too, as the loop
    // then stops at total.
    if (type == EFI_HII_PACKAGE_END) break;
    if (type == EFI_HII_PACKAGE_STRINGS) {
      StringPackage sp;
      if (!ParseStringPackage(base + off, len, sp)) return EFI_INVALID_PARAMETER;
      strings.push_back(std::move(sp));
    } else {
      others.emplace_back(base + off, base + off + len);
    }
    off += len;
  }
  // Updating replaces the packages of each type the new list carries.
  if (!strings.empty()) pl.StringPkgs.clear();
  for (auto &o : others) {
    // All old packages of the new types go before any new one is added, so two new packages of the
    // same type don't push each other out.
    uint8_t t = o[3];
    std::erase_if(pl.Others, [t](const Bytes &b) { return b[3] == t; });
  }
  for (auto &s : strings) pl.StringPkgs.push_back(std::move(s));
  for (auto &o : others) pl.Others.push_back(std::move(o));
  return EFI_SUCCESS;
}

// Writes form packages first, then strings, then the rest, whatever order they arrived in, and
// closes with an end package. The result has its own layout and needn't equal the list that was
// added.
Bytes Export(const PackageList &pl) {
  Bytes b(20, 0);
  memcpy(b.data(), &pl.Guid, 16);
  for (auto &o : pl.Others)
    if (o[3] == EFI_HII_PACKAGE_FORMS) b.insert(b.end(), o.begin(), o.end());
  for (auto &s : pl.StringPkgs) {
    Bytes p = BuildStringPackage(s);
    b.insert(b.end(), p.begin(), p.end());
  }
  for (auto &o : pl.Others)
    if (o[3] != EFI_HII_PACKAGE_FORMS) b.insert(b.end(), o.begin(), o.end());
  b.insert(b.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  // The header was reserved as 20 zero bytes; its length field, behind the GUID, can be filled
  // only once all is written.
  uint32_t len = uint32_t(b.size());
  memcpy(b.data() + 16, &len, 4);
  return b;
}

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *list,
                                 EFI_HANDLE driver, EFI_HII_HANDLE *handle) {
  if (!list || !handle) return EFI_INVALID_PARAMETER;
  EFI_GUID g;
  memcpy(&g, list, 16);
  // As OVMF's database does: a list GUID is unique per driver handle, not in the whole database.
  for (auto &l : H().Lists)
    if (l->Guid == g && l->Driver == driver) return EFI_INVALID_PARAMETER;
  auto pl = std::make_unique<PackageList>();
  pl->Guid = g;
  pl->Driver = driver;
  // Parsing comes before registration, so a refused list leaves no trace: pl is freed on return
  // and *handle isn't written.
  EFI_STATUS st = AddPackages(*pl, list);
  if (EFI_ERROR(st)) return st;
  *handle = pl.get();
  H().Lists.push_back(std::move(pl));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE h) {
  auto &v = H().Lists;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].get() == h) {
      // Destroys the record, so the handle must not be used afterwards.
      v.erase(v.begin() + long(i));
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE h,
                                    const EFI_HII_PACKAGE_LIST_HEADER *list) {
  if (!list) return EFI_INVALID_PARAMETER;
  PackageList *pl = H().Find(h);
  if (!pl) return EFI_NOT_FOUND;
  // The handle, driver and stored GUID stay as they were; the GUID in the new list is not looked
  // at.
  return AddPackages(*pl, list);
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *, UINT8 type, const EFI_GUID *guid, UINTN *len,
                                   EFI_HII_HANDLE *handles) {
  // A GUID must be given exactly when GUID packages are asked for; one without the other is
  // refused.
  if (!len || (type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> found;
  for (auto &l : H().Lists) {
    bool match = type == EFI_HII_PACKAGE_TYPE_ALL;
    // String packages are kept apart from Others, so they need their own test.
    if (type == EFI_HII_PACKAGE_STRINGS) match = !l->StringPkgs.empty();
    for (auto &o : l->Others) {
      if (o[3] != type) continue;
      if (type == EFI_HII_PACKAGE_TYPE_GUID) {
        EFI_GUID pg;
        // A GUID package carries its GUID right after the 4-byte package header, so shorter ones
        // than 20 bytes can't match.
        if (o.size() >= 20) memcpy(&pg, o.data() + 4, 16);
        if (o.size() < 20 || pg != *guid) continue;
      }
      match = true;
    }
    if (match) found.push_back(l.get());
  }
  if (found.empty()) return EFI_NOT_FOUND;
  UINTN need = found.size() * sizeof(EFI_HII_HANDLE);
  if (*len < need) {
    *len = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!handles) return EFI_INVALID_PARAMETER;
  memcpy(handles, found.data(), need);
  *len = need;
  return EFI_SUCCESS;
}

// A null handle exports every list, one after another, each with its own header and end package.
EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE h, UINTN *size,
                                     EFI_HII_PACKAGE_LIST_HEADER *buf) {
  if (!size) return EFI_INVALID_PARAMETER;
  Bytes all;
  if (h) {
    PackageList *pl = H().Find(h);
    if (!pl) return EFI_NOT_FOUND;
    all = Export(*pl);
  } else {
    for (auto &l : H().Lists) {
      Bytes e = Export(*l);
      all.insert(all.end(), e.begin(), e.end());
    }
  }
  if (*size < all.size()) {
    // OVMF's database copies a list's header whenever the buffer holds it, too small or not;
    // callers that only need the header rely on that.
    if (h && buf && *size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER))
      memcpy(buf, all.data(), sizeof(EFI_HII_PACKAGE_LIST_HEADER));
    *size = all.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so a size query may pass a null buffer.
  if (!buf) return EFI_INVALID_PARAMETER;
  memcpy(buf, all.data(), all.size());
  *size = all.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *, UINT8, const EFI_GUID *,
                                        EFI_HII_DATABASE_NOTIFY fn, EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE *nh) {
  // Recorded only: nothing here adds packages behind a module's back.
  CountUnsupported("RegisterPackageNotify");
  if (!fn || !nh) return EFI_INVALID_PARAMETER;
  // Gives callers a non-null notify handle. All registrations share it, which works because
  // unregistering ignores its argument.
  static int token;
  *nh = &token;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *, EFI_HANDLE) { return EFI_SUCCESS; }
// No keyboard layouts are kept, so this and the two functions below find nothing.
EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *, UINT16 *len, EFI_GUID *) {
  if (!len) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *, UINT16 *,
                                    EFI_HII_KEYBOARD_LAYOUT *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE h, EFI_HANDLE *driver) {
  if (!driver) return EFI_INVALID_PARAMETER;
  PackageList *pl = H().Find(h);
  if (!pl) return EFI_INVALID_PARAMETER;
  *driver = pl->Driver;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- strings

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 0x7F can
  // be.
  for (auto &c : s) c = char(tolower(uint8_t(c)));
  return s;
}
// Without a ';' find gives npos and substr keeps the whole string; "en-US;fr" gives "en-US".
std::string Primary(const std::string &lang) { return lang.substr(0, lang.find(';')); }

// RFC 4646 lookup: exact tag first, then the request truncated subtag by subtag.
StringPackage *MatchLanguage(PackageList &pl, const std::string &want) {
  // Compared in lower case, so "EN-us" finds "en-US". A request for "zh-Hant-TW" tries
  // "zh-hant-tw", "zh-hant" and then "zh", and takes the first package found.
  std::string w = Lower(want);
  while (!w.empty()) {
    for (auto &p : pl.StringPkgs)
      if (Lower(Primary(p.Lang)) == w) return &p;
    size_t dash = w.rfind('-');
    if (dash == std::string::npos) break;
    w.resize(dash);
  }
  // A bare primary subtag also matches a region variant in the list ("en" finds "en-US"); a
  // request with its own region never falls over to another region ("zh-CN" is not "zh-TW").
  if (want.find('-') != std::string::npos) return nullptr;
  // The added dash keeps "en" from matching a longer subtag that merely starts with the same
  // letters. If several regions fit, the first in the list wins.
  std::string prefix = Lower(want.substr(0, want.find('-'))) + "-";
  for (auto &p : pl.StringPkgs)
    if (Lower(Primary(p.Lang)).compare(0, prefix.size(), prefix) == 0) return &p;
  return nullptr;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *lang, EFI_HII_HANDLE h, EFI_STRING_ID id,
                            CHAR16 *out, UINTN *size, EFI_FONT_INFO **font) {
  // A null buffer is allowed only with *size 0. Since at least 2 bytes are needed, such a call
  // always ends at the size check and never reaches the copy.
  if (!lang || !size || id == 0 || (!out && *size)) return EFI_INVALID_PARAMETER;
  PackageList *pl = H().Find(h);
  if (!pl) return EFI_NOT_FOUND;
  StringPackage *sp = MatchLanguage(*pl, lang);
  // A separate status lets the caller tell a missing language from a missing string and retry in
  // another language.
  if (!sp) return EFI_INVALID_LANGUAGE;
  auto it = sp->Strings.find(id);
  if (it == sp->Strings.end()) return EFI_NOT_FOUND;
  // Size in bytes with the terminator: "Boot" needs 10.
  UINTN need = (it->second.size() + 1) * 2;
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(out, it->second.c_str(), need);
  *size = need;
  if (font) *font = nullptr;
  return EFI_SUCCESS;
}

StringPackage &PackageFor(PackageList &pl, const std::string &lang, const CHAR16 *langName) {
  // The primary tag must match exactly apart from case. MatchLanguage's fallback would put a new
  // "en-US" string into an "en" package.
  for (auto &p : pl.StringPkgs)
    if (Lower(Primary(p.Lang)) == Lower(lang)) return p;
  StringPackage sp;
  sp.Lang = lang;
  Bytes hdr = MakeStringPackage(lang, {});
  // Building an empty package and parsing it back fills in the Header that BuildStringPackage
  // needs for an export.
  ParseStringPackage(hdr.data(), hdr.size(), sp);
  if (langName) {
    std::u16string n;
    for (const CHAR16 *c = langName; *c; ++c) n.push_back(*c);
    (void)n;
  }
  pl.StringPkgs.push_back(std::move(sp));
  // The reference points into a vector, so use it before another package is added.
  return pl.StringPkgs.back();
}

EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE h, EFI_STRING_ID *id, const CHAR8 *lang,
                            const CHAR16 *langName, const CHAR16 *s, const EFI_FONT_INFO *) {
  if (!id || !lang || !s) return EFI_INVALID_PARAMETER;
  PackageList *pl = H().Find(h);
  if (!pl) return EFI_NOT_FOUND;
  // The id is taken across all languages, not just this one: with English up to 7 and French up to
  // 5, a new French string gets 8. One id thus never names unrelated strings in two languages.
  UINT16 next = UINT16(pl->MaxId() + 1);
  PackageFor(*pl, lang, langName).Strings[next] = s;
  *id = next;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE h, EFI_STRING_ID id, const CHAR8 *lang,
                            const CHAR16 *s, const EFI_FONT_INFO *) {
  if (!lang || !s) return EFI_INVALID_PARAMETER;
  PackageList *pl = H().Find(h);
  if (!pl) return EFI_NOT_FOUND;
  for (auto &p : pl->StringPkgs) {
    if (Lower(Primary(p.Lang)) != Lower(lang)) continue;
    // The limit is the list's highest id, so a translation can be added for an id that this
    // language doesn't have yet.
    if (id == 0 || id > pl->MaxId()) return EFI_NOT_FOUND;
    p.Strings[id] = s;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PutAscii(const std::string &s, CHAR8 *out, UINTN *size) {
  // Sizes include the terminator, so "en-US;fr-FR" needs 12 bytes. The null check comes after this
  // one, which allows size queries.
  if (*size < s.size() + 1) {
    *size = s.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!out) return EFI_INVALID_PARAMETER;
  memcpy(out, s.c_str(), s.size() + 1);
  *size = s.size() + 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE h, CHAR8 *out, UINTN *size) {
  if (!size || !h) return EFI_INVALID_PARAMETER;
  PackageList *pl = H().Find(h);
  if (!pl) return EFI_NOT_FOUND;
  std::string all;
  // Only the primary tag of each package is listed. A list without string packages gives an empty
  // string, which still needs 1 byte.
  for (auto &p : pl->StringPkgs) all += (all.empty() ? "" : ";") + Primary(p.Lang);
  return PutAscii(all, out, size);
}

EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE h, const CHAR8 *primary,
                                        CHAR8 *out, UINTN *size) {
  if (!primary || !size) return EFI_INVALID_PARAMETER;
  PackageList *pl = H().Find(h);
  if (!pl) return EFI_NOT_FOUND;
  for (auto &p : pl->StringPkgs) {
    if (Lower(Primary(p.Lang)) != Lower(primary)) continue;
    size_t semi = p.Lang.find(';');
    // A known language without secondary ones succeeds with an empty string; EFI_INVALID_LANGUAGE
    // is kept for a primary that isn't there.
    return PutAscii(semi == std::string::npos ? "" : p.Lang.substr(semi + 1), out, size);
  }
  return EFI_INVALID_LANGUAGE;
}

// ---------------------------------------------------------------- configuration routing

std::u16string U16(const CHAR16 *s) {
  std::u16string o;
  // Null is treated as an empty string. One unit is copied per CHAR16, so an index into the copy
  // is also an index into the caller's string, which the progress pointers rely on.
  for (; s && *s; ++s) o.push_back(*s);
  return o;
}

// The result is pool memory that passes to the caller, who frees it with FreePool.
CHAR16 *PoolString(const std::u16string &s) {
  auto *p = static_cast<CHAR16 *>(PoolAlloc((s.size() + 1) * 2, Machine::Current().CurrentImage()));
  memcpy(p, s.c_str(), (s.size() + 1) * 2);
  return p;
}

// Value of "NAME=" at or after pos, up to the next '&'.
bool Field(const std::u16string &s, size_t pos, const std::u16string &name, std::u16string &val, size_t &next) {
  // The name must stand exactly at pos; nothing is searched for. In "OFFSET=10&WIDTH=2" at 0, val
  // becomes "10" and next 10, where WIDTH begins. At the last field next is s.size(), so a further
  // call simply doesn't match.
  if (s.compare(pos, name.size(), name) != 0) return false;
  size_t start = pos + name.size();
  size_t amp = s.find(u'&', start);
  val = s.substr(start, amp == std::u16string::npos ? std::u16string::npos : amp - start);
  next = amp == std::u16string::npos ? s.size() : amp + 1;
  return true;
}

bool HexNum(const std::u16string &v, uint64_t &out) {
  // Sixteen digits are the most that fit in 64 bits, so the loop can't overflow. Both cases are
  // accepted but no 0x prefix: "1f" gives 1 * 16 + 15 = 31.
  if (v.empty() || v.size() > 16) return false;
  out = 0;
  for (char16_t c : v) {
    int d = c >= u'0' && c <= u'9'   ? c - u'0'
            : c >= u'a' && c <= u'f' ? c - u'a' + 10
            : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                     : -1;
    if (d < 0) return false;
    out = out * 16 + uint64_t(d);
  }
  return true;
}

// The config header: everything before the first OFFSET= (GUID=...&NAME=...&PATH=...).
size_t HeaderEnd(const std::u16string &s) {
  // Gives the index of the '&' itself, so callers step over it before reading the first field.
  size_t p = s.find(u"&OFFSET=");
  return p == std::u16string::npos ? s.size() : p;
}

// Turns a request of OFFSET and WIDTH pairs into a response by adding each pair's VALUE from the
// block. A request with only a header comes back unchanged.
EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *request, const UINT8 *block,
                                UINTN blockSize, CHAR16 **config, const CHAR16 **progress) {
  if (!request || !config || !progress) return EFI_INVALID_PARAMETER;
  if (!block) {
    *progress = request;
    return EFI_INVALID_PARAMETER;
  }
  std::u16string req = U16(request);
  if (req.compare(0, 5, u"GUID=") != 0) {
    *progress = request;
    return EFI_INVALID_PARAMETER;
  }
  size_t pos = HeaderEnd(req);
  std::u16string out = req.substr(0, pos);
  if (pos < req.size()) ++pos;  // past '&'
  static const char16_t hex[] = u"0123456789abcdef";
  while (pos < req.size()) {
    std::u16string ov, wv;
    // Remembers where this element starts, so that on an error progress points at its OFFSET.
    size_t at = pos, n1, n2;
    uint64_t off, width;
    if (!Field(req, pos, u"OFFSET=", ov, n1) || !HexNum(ov, off) || !Field(req, n1, u"WIDTH=", wv, n2) ||
        !HexNum(wv, width)) {
      *progress = request + at;
      return EFI_INVALID_PARAMETER;
    }
    if (off + width > blockSize) {
      *progress = request + at;
      return EFI_DEVICE_ERROR;
    }
    out += u"&OFFSET=" + ov + u"&WIDTH=" + wv + u"&VALUE=";
    // VALUE is written as a number, while the block is little-endian, so bytes go out last to
    // first: 34 12 (hex) with width 2 becomes "1234".
    for (uint64_t i = width; i-- > 0;) {
      out.push_back(hex[block[off + i] >> 4]);
      out.push_back(hex[block[off + i] & 15]);
    }
    // Anything other than an OFFSET here, an extra VALUE say, fails in the next round.
    pos = n2;
  }
  *config = PoolString(out);
  *progress = request + req.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *resp, UINT8 *block,
                                UINTN *blockSize, const CHAR16 **progress) {
  if (!resp || !blockSize || !progress) return EFI_INVALID_PARAMETER;
  std::u16string r = U16(resp);
  size_t pos = HeaderEnd(r);
  if (pos < r.size()) ++pos;
  UINTN maxEnd = 0;
  // Writes are collected and applied only after the whole response is parsed and the size checked,
  // so a failed call leaves the block untouched.
  std::vector<std::pair<uint64_t, Bytes>> writes;
  while (pos < r.size()) {
    std::u16string ov, wv, vv;
    size_t at = pos, n1, n2, n3;
    uint64_t off, width;
    if (!Field(r, pos, u"OFFSET=", ov, n1) || !HexNum(ov, off) || !Field(r, n1, u"WIDTH=", wv, n2) ||
        !HexNum(wv, width) || !Field(r, n2, u"VALUE=", vv, n3)) {
      *progress = resp + at;
      return EFI_INVALID_PARAMETER;
    }
    // VALUE is the number, most significant digit first; pad on the left to the width.
    Bytes v(width, 0);
    std::u16string digits = vv;
    // An odd digit count gets a leading zero so that the digits pair up: "123" becomes "0123",
    // bytes 23 01 (hex).
    if (digits.size() % 2) digits.insert(digits.begin(), u'0');
    // Pairs are taken from the right, lowest byte first: VALUE=1234 with width 4 gives 34 12 00
    // 00. Digits beyond the width are dropped.
    for (size_t i = 0; i < digits.size() / 2 && i < width; ++i) {
      uint64_t b;
      if (!HexNum(digits.substr(digits.size() - 2 * (i + 1), 2), b)) {
        *progress = resp + at;
        return EFI_INVALID_PARAMETER;
      }
      v[i] = uint8_t(b);
    }
    writes.push_back({off, v});
    maxEnd = std::max<UINTN>(maxEnd, off + width);
    pos = n3;
  }
  // The two meanings of *blockSize differ: OFFSET=4 with WIDTH=2 reports 6 as the size needed
  // here, but 5, the last index, on success.
  if (maxEnd > *blockSize) {
    *blockSize = maxEnd;
    *progress = resp;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!block) return EFI_INVALID_PARAMETER;
  // Applied in the order given, so where ranges overlap the later element wins.
  for (auto &[off, v] : writes) memcpy(block + off, v.data(), v.size());
  // As the routing protocol defines it: the largest index written, not a size.
  *blockSize = maxEnd != 0 ? maxEnd - 1 : 0;
  *progress = resp + r.size();
  return EFI_SUCCESS;
}

// Finds the Configuration Access on the handle whose device path is PATH= of the request.
const EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessFor(const std::u16string &req) {
  size_t p = req.find(u"&PATH=");
  if (p == std::u16string::npos) return nullptr;
  // 6 is the length of "&PATH=".
  size_t start = p + 6, end = req.find(u'&', start);
  std::u16string hexPath = req.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  Bytes path;
  // Unlike VALUE, the path is plain bytes in order, two digits each, with no reversal.
  for (size_t i = 0; i + 1 < hexPath.size(); i += 2) {
    uint64_t b;
    if (!HexNum(hexPath.substr(i, 2), b)) return nullptr;
    path.push_back(uint8_t(b));
  }
  auto &m = Machine::Current();
  for (EFI_HANDLE h : m.HandlesWith(kConfigAccessGuid)) {
    auto *dp = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(m.GetProtocol(h, kDevicePathGuid));
    size_t n = DevicePathSize(dp);
    // The whole path must be equal, end node included; a parent device's path doesn't match.
    if (dp && n == path.size() && memcmp(dp, path.data(), n) == 0)
      return static_cast<const EFI_HII_CONFIG_ACCESS_PROTOCOL *>(m.GetProtocol(h, kConfigAccessGuid));
  }
  return nullptr;
}

// A multi-request or multi-response string is blocks that each begin with GUID=; returns the
// offset of each block.
std::vector<size_t> BlockStarts(const std::u16string &s) {
  std::vector<size_t> out;
  if (s.compare(0, 5, u"GUID=") == 0) out.push_back(0);
  // Each match is at the '&', so the block starts one further on: "GUID=a&GUID=b" gives 0 and 7.
  for (size_t p = s.find(u"&GUID="); p != std::u16string::npos; p = s.find(u"&GUID=", p + 1)) out.push_back(p + 1);
  return out;
}

// Every Configuration Access asked for all it has (NULL request), results joined.
EFI_STATUS ExtractAll(CHAR16 **results) {
  auto &m = Machine::Current();
  std::u16string all;
  for (EFI_HANDLE h : m.HandlesWith(kConfigAccessGuid)) {
    auto *ca = static_cast<const EFI_HII_CONFIG_ACCESS_PROTOCOL *>(m.GetProtocol(h, kConfigAccessGuid));
    const CHAR16 *progress = nullptr;
    CHAR16 *r = nullptr;
    if (!ca || EFI_ERROR(ca->ExtractConfig(ca, nullptr, &progress, &r)) || !r)
      continue;  // drivers that fail are left out
    // The separator goes only between two non-empty results, so the joined string has no stray
    // '&'.
    if (!all.empty() && r[0]) all += u"&";
    all += U16(r);
    // The driver's result is ours to free once it has been copied into all.
    m.BootServices()->FreePool(r);
  }
  if (all.empty()) return EFI_NOT_FOUND;
  *results = PoolString(all);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *request, const CHAR16 **progress,
                                CHAR16 **results) {
  if (!progress || !results) return EFI_INVALID_PARAMETER;
  *results = nullptr;
  if (!request) {
    *progress = nullptr;
    return ExtractAll(results);
  }
  *progress = request;
  std::u16string req = U16(request);
  auto starts = BlockStarts(req);
  if (starts.empty()) return EFI_INVALID_PARAMETER;
  std::u16string all;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Ends one before the next block to leave out the '&': with starts 0 and 7, the first block is
    // characters 0 to 5.
    size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : req.size();
    std::u16string one = req.substr(starts[i], end - starts[i]);
    auto *ca = AccessFor(one);
    const CHAR16 *p = nullptr;
    CHAR16 *r = nullptr;
    // Each driver sees only its own block. The progress it returns in p points into the temporary
    // copy one, so it can't be passed on; the caller gets the start of the block instead.
    EFI_STATUS st = ca ? ca->ExtractConfig(ca, one.c_str(), &p, &r) : EFI_NOT_FOUND;
    if (EFI_ERROR(st)) {
      // A driver may leave a result even when it fails. The first failure ends the call, and what
      // earlier blocks returned is discarded.
      if (r) Machine::Current().BootServices()->FreePool(r);
      *progress = request + starts[i];  // the block that failed
      return st;
    }
    if (!all.empty()) all += u"&";
    all += r ? U16(r) : u"";
    if (r) Machine::Current().BootServices()->FreePool(r);
  }
  *results = PoolString(all);
  *progress = request + req.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *config, const CHAR16 **progress) {
  if (!config || !progress) return EFI_INVALID_PARAMETER;
  *progress = config;
  std::u16string cfg = U16(config);
  auto starts = BlockStarts(cfg);
  if (starts.empty()) return EFI_INVALID_PARAMETER;
  // Blocks are routed one by one in the order given. If a later one fails, earlier ones have
  // already reached their drivers and are not undone; progress shows where it stopped.
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : cfg.size();
    std::u16string one = cfg.substr(starts[i], end - starts[i]);
    auto *ca = AccessFor(one);
    const CHAR16 *p = nullptr;
    EFI_STATUS st = ca ? ca->RouteConfig(ca, one.c_str(), &p) : EFI_NOT_FOUND;
    if (EFI_ERROR(st)) {
      *progress = config + starts[i];
      return st;
    }
  }
  *progress = config + cfg.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, CHAR16 **results) {
  if (!results) return EFI_INVALID_PARAMETER;
  *results = nullptr;
  return ExtractAll(results);
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *, const EFI_GUID *,
                               const CHAR16 *, const EFI_DEVICE_PATH_PROTOCOL *, const UINT16 *, CHAR16 **) {
  return EFI_NOT_FOUND;
}

}  // namespace

void InstallHii(Machine &m) {
  auto s = std::make_shared<HiiState>();
  // The tables are filled by position, so the functions must stay in the order of the protocol
  // structures' members.
  s->Db = {NewPackageList,     RemovePackageList,     UpdatePackageList,       ListPackageLists,
           ExportPackageLists, RegisterPackageNotify, UnregisterPackageNotify, FindKeyboardLayouts,
           GetKeyboardLayout,  SetKeyboardLayout,     GetPackageListHandle};
  s->Str = {NewString, GetString, SetString, GetLanguages, GetSecondaryLanguages};
  s->Routing = {ExtractConfig, ExportConfig, RouteConfig, BlockToConfig, ConfigToBlock, GetAltConfig};
  // Must come before the installs: the protocol functions reach their data through Hii, and an
  // arrival signal could already lead to a call. It also keeps the tables alive after s goes out
  // of scope.
  m.I().Hii = s;
  // The first install creates the handle and the next two add to it, so all three protocols share
  // one handle.
  EFI_HANDLE h = nullptr;
  InstallOne(&h, kHiiDbGuid, &s->Db);
  InstallOne(&h, kHiiStringGuid, &s->Str);
  InstallOne(&h, kHiiRoutingGuid, &s->Routing);
}

// Builds a package in the form ParseStringPackage reads. The strings get ids 1, 2, 3 in the order
// given, so the first one should be the language's name.
Bytes MakeStringPackage(const std::string &lang, const std::vector<std::u16string> &strings) {
  Bytes b(EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET, 0);
  b.insert(b.end(), lang.begin(), lang.end());
  b.push_back(0);
  // The blocks follow the header directly, so one number serves as both header size and offset of
  // the string blocks.
  uint32_t hdr = uint32_t(b.size());
  memcpy(b.data() + 4, &hdr, 4);
  memcpy(b.data() + 8, &hdr, 4);
  b[44] = 1;  // LanguageName: string 1 names the language
  for (auto &s : strings) {
    b.push_back(EFI_HII_SIBT_STRING_UCS2);
    Bytes u = Utf16Bytes(s);
    b.insert(b.end(), u.begin(), u.end());
  }
  b.push_back(EFI_HII_SIBT_END);
  uint32_t len = uint32_t(b.size());
  b[0] = uint8_t(len), b[1] = uint8_t(len >> 8), b[2] = uint8_t(len >> 16), b[3] = EFI_HII_PACKAGE_STRINGS;
  return b;
}

EFI_HANDLE Machine::HiiAddPackages(const EFI_GUID &listGuid, const std::vector<Bytes> &packages, EFI_HANDLE device) {
  // Same layout as Export writes: GUID, total length, packages, end package, with the length
  // filled in last.
  Bytes list(20, 0);
  memcpy(list.data(), &listGuid, 16);
  for (auto &p : packages) list.insert(list.end(), p.begin(), p.end());
  list.insert(list.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  uint32_t len = uint32_t(list.size());
  memcpy(list.data() + 16, &len, 4);
  EFI_HII_HANDLE h = nullptr;
  auto &s = *impl_->Hii;
  // The database copies what it needs from the list, so the local buffer may go away on return. If
  // the list is refused the fault is reported and h stays null.
  if (EFI_ERROR(s.Db.NewPackageList(&s.Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(list.data()), device, &h)))
    KZHOST_FAULT() << "HiiAddPackages: package list refused";
  return h;
}

std::vector<EFI_HANDLE> Machine::HiiHandles() const {
  std::vector<EFI_HANDLE> out;
  for (auto &l : impl_->Hii->Lists) out.push_back(l.get());
  return out;
}

std::vector<Machine::HiiListInfo> Machine::HiiLists() const {
  std::vector<HiiListInfo> out;
  for (auto &l : impl_->Hii->Lists) out.push_back({l.get(), l->Guid, l->Driver});
  return out;
}

// Returns a fresh copy in the form ExportPackageLists gives, or nothing for an unknown handle.
std::optional<Bytes> Machine::HiiExport(EFI_HANDLE h) const {
  PackageList *pl = impl_->Hii->Find(h);
  if (!pl) return std::nullopt;
  return Export(*pl);
}

std::optional<std::u16string> Machine::HiiString(void *h, UINT16 id, const std::string &lang) {
  auto &s = *impl_->Hii;
  PackageList *pl = s.Find(h);
  if (!pl || pl->StringPkgs.empty()) return std::nullopt;
  // An empty language means the first package in the list; otherwise the choice is the same as in
  // GetString.
  StringPackage *sp = lang.empty() ? &pl->StringPkgs[0] : MatchLanguage(*pl, lang);
  // The id is checked first, because operator[] on the next line would add an empty string for a
  // missing one and so change the package.
  if (!sp || !sp->Strings.count(id)) return std::nullopt;
  return sp->Strings[id];
}

}  // namespace kzhost
