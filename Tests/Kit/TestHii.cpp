/*
 * Checks the HII helpers that add, remove and find package lists and that fetch strings in the
 * best language. The helpers reach a fake database and string protocol through the fake firmware.
 * The callbacks behind these record what they were asked and answer from static fields, which a
 * test fills before it calls a helper. Callbacks that return data follow the usual two-step size
 * convention: too small a buffer gets the needed size and EFI_BUFFER_TOO_SMALL. The static fields
 * outlive a test, so SetUp resets those that later answers depend on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Kit/HiiLib.h"
#include "Kit/Memory.h"
#include "Kit/Protocol.h"
#include "Tests/Support/FakeFirmware.h"

namespace {

// HII database and string services over a few fixed answers.
struct FakeHii {
  // The protocol slots take plain function pointers, which carry no object, so the state has to be
  // static.
  static inline std::vector<UINT8> LastList;
  static inline EFI_HANDLE LastDriver;
  static inline EFI_HII_HANDLE Removed;
  static inline std::string Languages;
  static inline std::map<std::string, std::u16string> Texts;  // by language, for string id 3
  static inline std::vector<std::string> Asked;

  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                          EFI_HANDLE Driver, EFI_HII_HANDLE *Handle) {
    const UINT8 *B = reinterpret_cast<const UINT8 *>(List);
    // The total length is a 32-bit field at offset 16, right after the GUID. Copying the whole
    // list lets the test look at it after the helper has returned.
    LastList.assign(B, B + ReadUnaligned32(B + 16));
    LastDriver = Driver;
    *Handle = reinterpret_cast<EFI_HII_HANDLE>(0x77);
    return EFI_SUCCESS;
  }
  enum class Short { Untouched, Header, Zeroed };
  static inline Short ShortBuffer = Short::Untouched;
  // Counts only exports that fill the buffer; calls that end as too small are left out.
  static inline int FullExports = 0;
  // Lists held by handle: each one's package-list GUID (the rest of its header is not read).
  static inline std::vector<std::pair<EFI_HII_HANDLE, EFI_GUID>> Lists;
  static EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *, UINT8 Type, const EFI_GUID *,
                                            UINTN *Size, EFI_HII_HANDLE *Out) {
    EXPECT_EQ(Type, EFI_HII_PACKAGE_TYPE_ALL);
    const UINTN Need = Lists.size() * sizeof(EFI_HII_HANDLE);
    // An empty database answers with an error, not with success and a size of 0.
    if (Need == 0) return EFI_NOT_FOUND;
    if (*Size < Need) {
      *Size = Need;
      return EFI_BUFFER_TOO_SMALL;
    }
    for (size_t I = 0; I < Lists.size(); ++I) Out[I] = Lists[I].first;
    *Size = Need;
    return EFI_SUCCESS;
  }
  static inline EFI_HII_HANDLE Unexportable;  // this list's export fails with EFI_DEVICE_ERROR
  static EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle, UINTN *Size,
                                              EFI_HII_PACKAGE_LIST_HEADER *Out) {
    // A NULL Unexportable means that no list fails, so a NULL handle must not match it.
    if (Handle != nullptr && Handle == Unexportable) return EFI_DEVICE_ERROR;
    for (const auto &L : Lists) {
      if (L.first != Handle) continue;
      // 24 bytes against the 20 of a header, so a buffer sized for the header alone comes up short
      // and takes the path below.
      const UINTN Need = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4;
      if (*Size < Need) {
        // What a database may leave in a header-sized buffer it calls too small.
        if (Out != nullptr && *Size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
          if (ShortBuffer == Short::Header) {
            std::memcpy(Out, &L.second, sizeof(EFI_GUID));
            WriteUnaligned32(reinterpret_cast<UINT8 *>(Out) + sizeof(EFI_GUID), static_cast<UINT32>(Need));
          } else if (ShortBuffer == Short::Zeroed) {
            std::memset(Out, 0, sizeof(EFI_HII_PACKAGE_LIST_HEADER));
          }
        }
        *Size = Need;
        return EFI_BUFFER_TOO_SMALL;
      }
      ++FullExports;
      std::memset(Out, 0, Need);
      std::memcpy(Out, &L.second, sizeof(EFI_GUID));
      *Size = Need;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle) {
    Removed = Handle;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, CHAR8 *Out, UINTN *Size) {
    if (*Size < Languages.size() + 1) {
      *Size = Languages.size() + 1;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Out, Languages.c_str(), Languages.size() + 1);
    *Size = Languages.size() + 1;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *Language, EFI_HII_HANDLE,
                                     EFI_STRING_ID Id, CHAR16 *Out, UINTN *Size, EFI_FONT_INFO **) {
    // Recorded before the lookup, so languages without a text and calls that only ask for the size
    // are in the list too.
    Asked.push_back(Language);
    auto It = Texts.find(Language);
    if (Id != 3 || It == Texts.end()) return EFI_NOT_FOUND;
    // The size is in bytes and includes the NUL: "Menu" needs (4 + 1) * 2 = 10.
    UINTN Need = (It->second.size() + 1) * sizeof(CHAR16);
    if (*Size < Need) {
      *Size = Need;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Out, It->second.c_str(), Need);
    *Size = Need;
    return EFI_SUCCESS;
  }
};

// The installed protocols point at Db and Str, so these live in the fixture beside F and last for
// the whole test.
struct HiiTest : ::testing::Test {
  fakefw::Firmware F;
  EFI_HII_DATABASE_PROTOCOL Db{};
  EFI_HII_STRING_PROTOCOL Str{};
  void SetUp() override {
    Db.NewPackageList = FakeHii::NewPackageList;
    Db.RemovePackageList = FakeHii::RemovePackageList;
    Db.ListPackageLists = FakeHii::ListPackageLists;
    Db.ExportPackageLists = FakeHii::ExportPackageLists;
    FakeHii::Lists.clear();
    FakeHii::Unexportable = nullptr;
    Str.GetLanguages = FakeHii::GetLanguages;
    Str.GetString = FakeHii::GetString;
    fakefw::Install(nullptr, ProtocolGuidOf<EFI_HII_DATABASE_PROTOCOL>::Value, &Db);
    fakefw::Install(nullptr, ProtocolGuidOf<EFI_HII_STRING_PROTOCOL>::Value, &Str);
    FakeHii::Languages = "en-US;de-DE;fr-FR;zh-TW";
    FakeHii::Texts = {{"en-US", u"Boot Menu"}, {"de-DE", u"Startmen\u00fc"}, {"fr-FR", u"Menu"}, {"zh-TW", u"TW"}};
    FakeHii::Asked.clear();
  }
  void TearDown() override { EXPECT_EQ(fakefw::LivePool(), 0); }
  // Size is the number of bytes stored, so the caller decides whether the NUL is included: 6 for
  // "de-DE" with it, 5 without.
  void PlatformLang(const char *Lang, size_t Size) { fakefw::Put(u"PlatformLang", gEfiGlobalVariableGuid, Lang, Size); }
  std::u16string Get(const CHAR8 *Language = nullptr, EFI_STRING_ID Id = 3) {
    CHAR16 *S = nullptr;
    const EFI_STATUS Status = HiiGetString(reinterpret_cast<EFI_HII_HANDLE>(0x77), Id, Language, &S);
    // A string must come back exactly when the status is no error. The two markers below then keep
    // a missing string apart from other failures.
    EXPECT_EQ(EFI_ERROR(Status), S == nullptr);
    if (S == nullptr) return Status == EFI_NOT_FOUND ? u"<NOT FOUND>" : u"<ERROR>";
    std::u16string R(S);
    FreePool(S);
    return R;
  }
  // H starts as NULL, so a NULL result on failure shows that the helper stored no handle.
  EFI_HII_HANDLE Find(const EFI_GUID *Guid, EFI_STATUS Want) {
    EFI_HII_HANDLE H = nullptr;
    EXPECT_EQ(HiiFindPackageList(Guid, &H), Want);
    return H;
  }
};

TEST_F(HiiTest, AddPackagesJoinsArraysIntoOneList) {
  const EFI_GUID ListGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  // Arrays as a string compiler emits them: total length (itself included), then packages.
  const UINT8 A[] = {12, 0, 0, 0, 8, 0, 0, 4, 'a', 'b', 'c', 'd'};
  const UINT8 B[] = {9, 0, 0, 0, 5, 0, 0, 4, 'z'};
  EFI_HANDLE Driver = reinterpret_cast<EFI_HANDLE>(0x55);
  // The arrays are a variable argument list that ends at NULL, so the NULL must not be dropped.
  EFI_HII_HANDLE H = HiiAddPackages(&ListGuid, Driver, A, B, nullptr);
  EXPECT_EQ(H, reinterpret_cast<EFI_HII_HANDLE>(0x77));
  EXPECT_EQ(FakeHii::LastDriver, Driver);
  std::vector<UINT8> Want(reinterpret_cast<const UINT8 *>(&ListGuid), reinterpret_cast<const UINT8 *>(&ListGuid) + 16);
  // The total is 37: a 20-byte header, packages of 8 and 5 bytes, and a 4-byte end package of type
  // 0xDF. The 4-byte length in front of each array is not copied.
  const UINT8 Rest[] = {20 + 8 + 5 + 4, 0, 0, 0, 8, 0, 0, 4, 'a', 'b', 'c', 'd', 5, 0, 0, 4, 'z', 4, 0, 0, 0xDF};
  Want.insert(Want.end(), Rest, Rest + sizeof(Rest));
  EXPECT_EQ(FakeHii::LastList, Want);

  // The stated length of 2 is less than the length field itself, so the array is refused and no
  // list is added.
  const UINT8 Bad[] = {2, 0, 0, 0};
  EXPECT_EQ(HiiAddPackages(&ListGuid, Driver, Bad, nullptr), nullptr);
  HiiRemovePackages(H);
  EXPECT_EQ(FakeHii::Removed, H);
}

TEST_F(HiiTest, FindPackageListByItsGuid) {
  const EFI_GUID First = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  // Differs from First in the last byte only, so a comparison that stops early would confuse the
  // two.
  const EFI_GUID Second = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 6}};
  const EFI_GUID Absent = {0x99999999, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  auto H = [](uintptr_t V) { return reinterpret_cast<EFI_HII_HANDLE>(V); };
  // A header the database fills into the short probe buffer spares the whole export; one it
  // leaves untouched or zeroed does not count as a header.
  struct Case {
    FakeHii::Short ShortBuffer;
    // Without a usable header, the search exports lists until one matches: one for First, two for
    // Second, three for Absent, 6 in all. The NULL GUID is refused before any export.
    int FullExports;
  } cases[] = {{FakeHii::Short::Untouched, 6}, {FakeHii::Short::Header, 0}, {FakeHii::Short::Zeroed, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ShortBuffer));
    FakeHii::ShortBuffer = c.ShortBuffer;
    FakeHii::Lists = {};
    EXPECT_EQ(Find(&First, EFI_NOT_FOUND), nullptr);  // empty database
    FakeHii::Lists = {{H(0x10), First}, {H(0x20), Second}, {H(0x30), Second}};
    FakeHii::FullExports = 0;
    EXPECT_EQ(Find(&First, EFI_SUCCESS), H(0x10));
    EXPECT_EQ(Find(&Second, EFI_SUCCESS), H(0x20));  // the first match wins
    EXPECT_EQ(Find(&Absent, EFI_NOT_FOUND), nullptr);
    EXPECT_EQ(Find(nullptr, EFI_INVALID_PARAMETER), nullptr);
    // Read before the direct calls below, which export lists of their own.
    EXPECT_EQ(FakeHii::FullExports, c.FullExports);
    EFI_HII_HANDLE Got = nullptr;
    EXPECT_EQ(HiiFindPackageListIn(&Db, &Second, &Got), EFI_SUCCESS);
    EXPECT_EQ(Got, H(0x20));
    EXPECT_EQ(HiiFindPackageListIn(nullptr, &Second, &Got), EFI_NOT_FOUND);
  }
  FakeHii::ShortBuffer = FakeHii::Short::Untouched;
  // A database that cannot list is no database without the list.
  fakefw::FailPoolAt(fakefw::PoolCalls() + 1);
  EXPECT_EQ(Find(&First, EFI_OUT_OF_RESOURCES), nullptr);
  // Nor is one that cannot export a list: that one may be it. A later match still answers.
  FakeHii::Unexportable = H(0x10);
  // The lists from the loop's last pass are still in place, and the armed pool failure is already
  // used up, so only the export error is at work here.
  EXPECT_EQ(Find(&First, EFI_DEVICE_ERROR), nullptr);
  EXPECT_EQ(Find(&Absent, EFI_DEVICE_ERROR), nullptr);
  EXPECT_EQ(Find(&Second, EFI_SUCCESS), H(0x20));
}

TEST_F(HiiTest, StringInTheBestLanguage) {
  PlatformLang("de-DE", 6);
  EXPECT_EQ(Get(), u"Startmen\u00fc");
  PlatformLang("fr", 3);  // a bare language matches its first region
  EXPECT_EQ(Get(), u"Menu");
  // 15 characters and the NUL. The extra subtags are not offered, and the match still lands on
  // zh-TW, not on the first language.
  PlatformLang("zh-TW-x-private", 16);
  EXPECT_EQ(Get(), u"TW");
  PlatformLang("ja-JA", 6);  // not offered: the list's first language
  EXPECT_EQ(Get(), u"Boot Menu");
  PlatformLang("de-DE", 5);  // stored without its NUL: still read within its size
  EXPECT_EQ(Get(), u"Startmen\u00fc");
  fakefw::Put(u"PlatformLang", gEfiGlobalVariableGuid, {});  // gone
  EXPECT_EQ(Get(), u"Boot Menu");
  // A language given by the caller overrides the variable. It is also taken literally: it-IT below
  // is reported as not found and not replaced by the nearest match.
  EXPECT_EQ(Get("fr-FR"), u"Menu");
  EXPECT_EQ(FakeHii::Asked.back(), "fr-FR");
  EXPECT_EQ(Get("it-IT"), u"<NOT FOUND>");
  EXPECT_EQ(Get("en-US", 9), u"<NOT FOUND>");
  // Out of pool is no missing string.
  fakefw::FailPoolAt(fakefw::PoolCalls() + 1);
  EXPECT_EQ(Get("en-US"), u"<ERROR>");
}

TEST_F(HiiTest, SupportedLanguagesAndBestMatch) {
  CHAR8 *L = nullptr;
  ASSERT_EQ(HiiGetSupportedLanguages(reinterpret_cast<EFI_HII_HANDLE>(0x77), &L), EFI_SUCCESS);
  EXPECT_STREQ(L, "en-US;de-DE;fr-FR;zh-TW");
  FreePool(L);

  // Case is ignored, and the result has the spelling of the list: DE-de gives de-DE. An exact
  // match beats an earlier, shorter one, so en-US picks en-US over en. Matching goes by whole
  // subtags: de-AT falls back through de to de-DE, while d matches nothing.
  struct Case {
    const char *Supported;
    const char *Lang;
    const char *Want;
  } Cases[] = {
      {"en-US;de-DE", "de-DE", "de-DE"}, {"en-US;de-DE", "DE-de", "de-DE"}, {"en-US;de-DE", "de", "de-DE"},
      {"en-US;de-DE", "de-AT", "de-DE"}, {"en-US;de-DE", "d", nullptr},     {"en-US;de-DE", "fr-FR", nullptr},
      {"en;en-US", "en-US", "en-US"},    {"zh-CN;zh-TW", "zh-TW", "zh-TW"}, {"", "en-US", nullptr},
  };
  for (auto &C : Cases) {
    CHAR8 *Got = HiiBestLanguage(C.Supported, C.Lang);
    if (C.Want == nullptr) {
      EXPECT_EQ(Got, nullptr) << C.Lang;
    } else {
      // ASSERT leaves the test here, so the string comparison below does not run on NULL.
      ASSERT_NE(Got, nullptr) << C.Lang;
      EXPECT_STREQ(Got, C.Want);
    }
    FreePool(Got);
  }
}

}  // namespace
