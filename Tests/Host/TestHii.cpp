// HII: string package parsing, language matching, size probes, export, config routing.
#include <gtest/gtest.h>

#include <cstring>

#include "HostModel.h"
#include "Uefi/Hii.h"

using namespace kzhost;

namespace {

// Exercises the model's HII string, database and configuration routing protocols, each looked up
// by GUID as a driver would do it. String tests build packages, load them into a Machine and read
// them back by id and language. Routing tests install access protocols whose callbacks call back
// into the routing protocol to convert between raw bytes and configuration text. Those callbacks
// work on global stores and on gRouting, so a routing test must set gRouting from its own Machine
// before it routes anything.
const EFI_GUID kList = ParseGuid("EB6B71C3-0659-4A8A-8AE1-DAD2F5192C62");
const EFI_GUID kDbGuid = ParseGuid("EF9FC172-A1B2-4693-B327-6D32FC416042");
const EFI_GUID kStrGuid = ParseGuid("0FD96974-23AA-4CDC-B9CB-98D17750322A");
const EFI_GUID kRouteGuid = ParseGuid("587E72D7-CC50-4F79-8209-CA291FC1A10F");
const EFI_GUID kAccessGuid = ParseGuid("330D4706-F2A0-4E4F-A369-B66FA8D54385");

// T must be the interface type that belongs to the GUID, since the cast is unchecked. The check is
// an EXPECT because an ASSERT cannot be used in a function that returns a value.
template <typename T> T *Locate(Machine &m, const EFI_GUID &g) {
  void *p = nullptr;
  EXPECT_EQ(m.BootServices()->LocateProtocol(&g, nullptr, &p), EFI_SUCCESS);
  return static_cast<T *>(p);
}

// Any error yields an empty string, so callers must look at st to tell a failure from empty text.
// The buffer holds 64 CHAR16 including the terminator.
std::u16string Get(EFI_HII_STRING_PROTOCOL *s, EFI_HII_HANDLE h, const char *lang, UINT16 id, EFI_STATUS *st) {
  CHAR16 buf[64];
  UINTN size = sizeof buf;
  *st = s->GetString(s, lang, h, id, buf, &size, nullptr);
  return EFI_ERROR(*st) ? u"" : std::u16string(buf);
}

TEST(HostHii, LanguageMatchingAndSizeProbe) {
  Machine m;
  EFI_HII_HANDLE h = m.HiiAddPackages(kList, {MakeStringPackage("en-US", {u"English", u"Boot Menu"}),
                                              MakeStringPackage("fr-FR", {u"Français", u"Menu de démarrage"}),
                                              MakeStringPackage("zh-TW", {u"繁体中文", u"開機選單"})});
  auto *s = Locate<EFI_HII_STRING_PROTOCOL>(m, kStrGuid);
  // Every case asks for id 2, the second string of its package, as ids start at 1. Matching
  // ignores case, "fr" finds fr-FR, and "zh-TW-x-kz" falls back to zh-TW. A different region does
  // not match, so zh-CN must not return the zh-TW text.
  struct Case {
    const char *Lang;
    std::u16string Want;
    EFI_STATUS St;
  } cases[] = {
      {"en-US", u"Boot Menu", EFI_SUCCESS},         {"EN-us", u"Boot Menu", EFI_SUCCESS},
      {"fr-FR", u"Menu de démarrage", EFI_SUCCESS}, {"fr", u"Menu de démarrage", EFI_SUCCESS},
      {"zh-TW-x-kz", u"開機選單", EFI_SUCCESS},     {"zh-CN", u"", EFI_INVALID_LANGUAGE},
      {"de-DE", u"", EFI_INVALID_LANGUAGE},
  };
  for (auto &c : cases) {
    EFI_STATUS st;
    EXPECT_EQ(Get(s, h, c.Lang, 2, &st), c.Want) << c.Lang;
    EXPECT_EQ(st, c.St) << c.Lang;
  }
  EFI_STATUS st;
  // The language exists but the id does not, which gives a different status from an unknown
  // language.
  Get(s, h, "en-US", 9, &st);
  EXPECT_EQ(st, EFI_NOT_FOUND);
  // Two bytes is room for one CHAR16. "Boot Menu" needs 9 characters and a terminator, so the size
  // reported is 20 bytes.
  UINTN size = 2;
  CHAR16 tiny[1];
  EXPECT_EQ(s->GetString(s, "en-US", h, 2, tiny, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"Boot Menu"));
  char langs[64];
  size = sizeof langs;
  ASSERT_EQ(s->GetLanguages(s, h, langs, &size), EFI_SUCCESS);
  // The languages are listed in the order the packages were added, separated by semicolons.
  EXPECT_STREQ(langs, "en-US;fr-FR;zh-TW");
}

TEST(HostHii, StringBlocksSkipDuplicateAndExtAreParsed) {
  Machine m;
  Bytes pkg = MakeStringPackage("en-US", {});
  pkg.pop_back();  // drop the end block, append hand-made blocks
  auto ucs2 = [&](std::u16string_view t) {
    Bytes u = Utf16Bytes(t);
    pkg.insert(pkg.end(), u.begin(), u.end());
  };
  // Blocks carry no ids of their own. An id follows from counting through the blocks before it, so
  // adding or removing one here shifts every id after it.
  pkg.push_back(0x14), ucs2(u"one");  // id 1
  pkg.insert(pkg.end(), {0x22, 2});   // SKIP1: ids 2, 3
  // One block with a 16-bit count of 2 holds both strings, which become ids 4 and 5.
  pkg.insert(pkg.end(), {0x16, 2, 0}), ucs2(u"four"), ucs2(u"five");
  // The 5 is the length of the whole block, which the parser needs to step over it.
  pkg.insert(pkg.end(), {0x30, 0x40, 5, 0, 0});  // EXT1 font block: no id
  pkg.insert(pkg.end(), {0x20, 1, 0});           // id 6 duplicates 1
  // Ids 7 to 22 are skipped, so the next string gets id 23.
  pkg.insert(pkg.end(), {0x21, 0x10, 0});        // SKIP2: 16 ids
  // This block type has a font byte between the type and the text. A parser that missed it would
  // read the string one byte off.
  pkg.push_back(0x15), pkg.push_back(0), ucs2(u"twentythree");
  // Puts back an end block in place of the one dropped above.
  pkg.push_back(0);
  uint32_t len = uint32_t(pkg.size());
  // The package length is a 24-bit field followed by the type byte. Copying three bytes, low byte
  // first, sets the length and leaves the type intact.
  memcpy(pkg.data(), &len, 3);
  EFI_HII_HANDLE h = m.HiiAddPackages(kList, {pkg});
  EXPECT_EQ(m.HiiString(h, 1), u"one");
  // A skipped id has no string, while id 6 below resolves to the text of id 1.
  EXPECT_FALSE(m.HiiString(h, 2));
  EXPECT_EQ(m.HiiString(h, 5), u"five");
  EXPECT_EQ(m.HiiString(h, 6), u"one");
  EXPECT_EQ(m.HiiString(h, 23), u"twentythree");

  // Export and re-import keeps every id.
  auto *db = Locate<EFI_HII_DATABASE_PROTOCOL>(m, kDbGuid);
  UINTN size = 0;
  // A size of zero makes this a probe, and the size it returns is used to allocate the full export
  // buffer.
  ASSERT_EQ(db->ExportPackageLists(db, h, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes out(size);
  // As OVMF's database does, a buffer too small for the list still gets its header.
  Bytes head(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0xA7);
  UINTN headSize = head.size();
  ASSERT_EQ(db->ExportPackageLists(db, h, &headSize, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(head.data())),
            EFI_BUFFER_TOO_SMALL);
  // Even when only the header fits, the size returned is that of the full list. The GUID and
  // length read from the header below replace the 0xA7 fill, which shows that they were written.
  EXPECT_EQ(headSize, size);
  EXPECT_EQ(memcmp(head.data(), &kList, sizeof kList), 0);
  UINT32 headLength = 0;
  memcpy(&headLength, head.data() + sizeof kList, sizeof headLength);
  EXPECT_EQ(headLength, size);
  ASSERT_EQ(db->ExportPackageLists(db, h, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(out.data())),
            EFI_SUCCESS);
  // The original goes first, so whatever h2 returns below can only come from the exported bytes.
  ASSERT_EQ(db->RemovePackageList(db, h), EFI_SUCCESS);
  EFI_HII_HANDLE h2 = nullptr;
  ASSERT_EQ(db->NewPackageList(db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(out.data()), nullptr, &h2),
            EFI_SUCCESS);
  EXPECT_EQ(m.HiiString(h2, 23), u"twentythree");
  // Id 7 lies in the skipped range, so the gap survived the round trip and was not closed up.
  EXPECT_FALSE(m.HiiString(h2, 7));
  // The same list GUID twice for one driver handle is refused.
  EFI_HII_HANDLE h3 = nullptr;
  EXPECT_EQ(db->NewPackageList(db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(out.data()), nullptr, &h3),
            EFI_INVALID_PARAMETER);
  // There is room for exactly one handle, and that is enough: h was removed and the duplicate
  // import was refused, which leaves h2.
  UINTN hl = sizeof(EFI_HII_HANDLE);
  EFI_HII_HANDLE listed = nullptr;
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_STRINGS, nullptr, &hl, &listed), EFI_SUCCESS);
  EXPECT_EQ(listed, h2);
  m.ExpectNoLeaks();
}

TEST(HostHii, NewAndSetString) {
  Machine m;
  EFI_HII_HANDLE h = m.HiiAddPackages(kList, {MakeStringPackage("en-US", {u"English", u"A"})});
  auto *s = Locate<EFI_HII_STRING_PROTOCOL>(m, kStrGuid);
  EFI_STRING_ID id = 0;
  ASSERT_EQ(s->NewString(s, h, &id, "en-US", nullptr, u"B", nullptr), EFI_SUCCESS);
  // Ids 1 and 2 are taken by the package, so the new string gets 3.
  EXPECT_EQ(id, 3);
  EXPECT_EQ(s->SetString(s, h, 2, "en-US", u"A2", nullptr), EFI_SUCCESS);
  // SetString replaces existing text and does not create any. An unknown id and an unknown
  // language both give EFI_NOT_FOUND, whereas GetString reports EFI_INVALID_LANGUAGE for the
  // latter.
  EXPECT_EQ(s->SetString(s, h, 9, "en-US", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(s->SetString(s, h, 2, "de-DE", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(m.HiiString(h, 2), u"A2");
  EXPECT_EQ(m.HiiString(h, 3), u"B");
}

// A driver's configuration access over an 8-byte store, checking it is reached by PATH=.
struct Store {
  EFI_HII_CONFIG_ACCESS_PROTOCOL P;
  uint8_t Bytes_[8];
  // Counts calls to StoreRoute, so a test can show that a request for another path did not get
  // here.
  int Routed = 0;
};
Store gStore;
// Points into the Machine of the running test, so it must be looked up again for each new Machine.
EFI_HII_CONFIG_ROUTING_PROTOCOL *gRouting;
// BlockToConfig takes results before progress, the reverse of this callback's own order. The text
// it allocates passes to whoever called ExtractConfig, who frees it.
EFI_STATUS EFIAPI StoreExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *req, const CHAR16 **progress,
                               CHAR16 **results) {
  return gRouting->BlockToConfig(gRouting, req, gStore.Bytes_, sizeof gStore.Bytes_, results, progress);
}
// ConfigToBlock overwrites size, so a fresh local is used on each call.
EFI_STATUS EFIAPI StoreRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *cfg, const CHAR16 **progress) {
  ++gStore.Routed;
  UINTN size = sizeof gStore.Bytes_;
  return gRouting->ConfigToBlock(gRouting, cfg, gStore.Bytes_, &size, progress);
}

TEST(HostHii, BlockConfigRoundTripAndRouting) {
  Machine m;
  gRouting = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(m, kRouteGuid);
  uint8_t block[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  CHAR16 *cfg = nullptr;
  const CHAR16 *progress = nullptr;
  const CHAR16 *req = u"GUID=00&NAME=0041&PATH=00&OFFSET=0&WIDTH=2&OFFSET=3&WIDTH=3";
  ASSERT_EQ(gRouting->BlockToConfig(gRouting, req, block, sizeof block, &cfg, &progress), EFI_SUCCESS);
  // A VALUE is written as one number with the highest byte first, so bytes 11 22 become 2211 and
  // bytes 44 55 66 become 665544.
  EXPECT_EQ(std::u16string(cfg),
            u"GUID=00&NAME=0041&PATH=00&OFFSET=0&WIDTH=2&VALUE=2211&OFFSET=3&WIDTH=3&VALUE=665544");
  uint8_t back[6] = {};
  UINTN size = sizeof back;
  ASSERT_EQ(gRouting->ConfigToBlock(gRouting, cfg, back, &size, &progress), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);  // the largest index written
  EXPECT_EQ(back[1], 0x22);
  EXPECT_EQ(back[5], 0x66);
  // Offset 2 lies between the two blocks, so it keeps its initial zero.
  EXPECT_EQ(back[2], 0);
  m.BootServices()->FreePool(cfg);
  // Claims only 4 bytes although the block reaches 3 + 3 = 6. On this failure the size is the
  // length needed, 6, and not the last index, 5, as on success.
  size = 4;
  EXPECT_EQ(gRouting->ConfigToBlock(gRouting, u"GUID=00&OFFSET=3&WIDTH=3&VALUE=1", back, &size, &progress),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
  // Offset 5 with width 2 ends at 7, past the 6-byte block, which is a device error and not a
  // parse error.
  EXPECT_EQ(gRouting->BlockToConfig(gRouting, u"GUID=00&OFFSET=5&WIDTH=2", block, sizeof block, &cfg, &progress),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(gRouting->BlockToConfig(gRouting, u"GUID=00&OFFSET=zz&WIDTH=2", block, sizeof block, &cfg, &progress),
            EFI_INVALID_PARAMETER);
  // Progress points at the start of the element that could not be parsed, not at the bad digits.
  EXPECT_EQ(std::u16string(progress), u"OFFSET=zz&WIDTH=2");

  // Extract/Route reach the access protocol on the handle whose path is PATH=.
  gStore = {{StoreExtract, StoreRoute, nullptr}, {1, 2, 3, 4, 5, 6, 7, 8}, 0};
  EFI_HANDLE drv = m.NewHandleWithPath("VenHw(C0DE0000-0000-0000-0000-000000000001)");
  m.InstallProtocol(drv, kAccessGuid, &gStore.P);
  Bytes dp = DevicePathFromText("VenHw(C0DE0000-0000-0000-0000-000000000001)");
  std::u16string path;
  // PATH is the device path byte by byte in memory order, high digit first. Unlike VALUE, the
  // bytes are not reversed.
  for (uint8_t b : dp) {
    const char16_t hex[] = u"0123456789abcdef";
    path += hex[b >> 4];
    path += hex[b & 15];
  }
  std::u16string request = u"GUID=00&NAME=0041&PATH=" + path + u"&OFFSET=1&WIDTH=1";
  CHAR16 *results = nullptr;
  ASSERT_EQ(gRouting->ExtractConfig(gRouting, request.c_str(), &progress, &results), EFI_SUCCESS);
  // Offset 1 of the store holds 2, which is printed with two digits as 02.
  EXPECT_NE(std::u16string(results).find(u"VALUE=02"), std::u16string::npos);
  m.BootServices()->FreePool(results);
  std::u16string set = u"GUID=00&NAME=0041&PATH=" + path + u"&OFFSET=1&WIDTH=1&VALUE=aa";
  EXPECT_EQ(gRouting->RouteConfig(gRouting, set.c_str(), &progress), EFI_SUCCESS);
  EXPECT_EQ(gStore.Bytes_[1], 0xAA);
  // This PATH is a lone end node, which is not the path of the driver's handle. The count of 1
  // below shows that StoreRoute ran for the earlier call alone.
  std::u16string elsewhere = u"GUID=00&NAME=0041&PATH=7fff0400&OFFSET=1&WIDTH=1&VALUE=aa";
  EXPECT_EQ(gRouting->RouteConfig(gRouting, elsewhere.c_str(), &progress), EFI_NOT_FOUND);
  EXPECT_EQ(gStore.Routed, 1);
  m.ExpectNoLeaks();
}

}  // namespace

namespace {

// Two stores behind two driver handles; each answers a NULL request with all it holds.
struct Driver {
  EFI_HII_CONFIG_ACCESS_PROTOCOL P;
  std::u16string Path;  // PATH= hex of its handle
  uint8_t Data[2];
  // Makes DrvExtract fail. DrvRoute does not look at it.
  bool Fail = false;
};
Driver gDrivers[2];
// Finds the driver from the address of the protocol passed in. A pointer other than the first
// driver's is taken as the second's, so it works only for these two.
Driver *Of(const EFI_HII_CONFIG_ACCESS_PROTOCOL *p) { return p == &gDrivers[0].P ? &gDrivers[0] : &gDrivers[1]; }
// A null request is replaced by one that covers both data bytes, so an export yields the complete
// store.
EFI_STATUS EFIAPI DrvExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *self, const CHAR16 *req, const CHAR16 **progress,
                             CHAR16 **results) {
  Driver *d = Of(self);
  if (d->Fail) return EFI_DEVICE_ERROR;
  std::u16string all = u"GUID=00&NAME=0041&PATH=" + d->Path + u"&OFFSET=0&WIDTH=2";
  return gRouting->BlockToConfig(gRouting, req ? req : all.c_str(), d->Data, sizeof d->Data, results, progress);
}
EFI_STATUS EFIAPI DrvRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *self, const CHAR16 *cfg, const CHAR16 **progress) {
  UINTN size = sizeof Of(self)->Data;
  return gRouting->ConfigToBlock(gRouting, cfg, Of(self)->Data, &size, progress);
}

TEST(HostHii, ExportAllAndMultiBlockRouting) {
  Machine m;
  gRouting = Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>(m, kRouteGuid);
  for (int i = 0; i < 2; ++i) {
    std::string text = "VenHw(C0DE0000-0000-0000-0000-00000000000" + std::to_string(i + 1) + ")";
    // Assigning the whole struct also clears Path and Fail. The path is then built up digit by
    // digit, and state from an earlier run would corrupt it.
    gDrivers[i] = {{DrvExtract, DrvRoute, nullptr}, u"", {uint8_t(0x10 + i), uint8_t(0x20 + i)}};
    for (uint8_t b : DevicePathFromText(text)) {
      const char16_t hex[] = u"0123456789abcdef";
      gDrivers[i].Path += hex[b >> 4];
      gDrivers[i].Path += hex[b & 15];
    }
    m.InstallProtocol(m.NewHandleWithPath(text), kAccessGuid, &gDrivers[i].P);
  }
  auto hdr = [](int i) { return u"GUID=00&NAME=0041&PATH=" + gDrivers[i].Path; };
  // Driver 0 holds 10 20 and driver 1 holds 11 21, printed high byte first as 2010 and 2111. The
  // blocks follow the order in which the handles were made.
  std::u16string want = hdr(0) + u"&OFFSET=0&WIDTH=2&VALUE=2010&" + hdr(1) + u"&OFFSET=0&WIDTH=2&VALUE=2111";
  CHAR16 *all = nullptr;
  ASSERT_EQ(gRouting->ExportConfig(gRouting, &all), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(all), want);
  m.BootServices()->FreePool(all);
  const CHAR16 *progress = nullptr;
  ASSERT_EQ(gRouting->ExtractConfig(gRouting, nullptr, &progress, &all), EFI_SUCCESS) << "NULL request: everything";
  EXPECT_EQ(std::u16string(all), want);
  m.BootServices()->FreePool(all);

  // A multi-block request goes to each driver; a failing block is where progress stops.
  std::u16string req = hdr(1) + u"&OFFSET=1&WIDTH=1&" + hdr(0) + u"&OFFSET=0&WIDTH=1";
  ASSERT_EQ(gRouting->ExtractConfig(gRouting, req.c_str(), &progress, &all), EFI_SUCCESS);
  // The answer keeps the order of the request, driver 1 before driver 0, and not the order of the
  // handles.
  EXPECT_EQ(std::u16string(all), hdr(1) + u"&OFFSET=1&WIDTH=1&VALUE=21&" + hdr(0) + u"&OFFSET=0&WIDTH=1&VALUE=10");
  m.BootServices()->FreePool(all);
  std::u16string set = hdr(0) + u"&OFFSET=0&WIDTH=1&VALUE=aa&" + hdr(1) + u"&OFFSET=1&WIDTH=1&VALUE=bb";
  ASSERT_EQ(gRouting->RouteConfig(gRouting, set.c_str(), &progress), EFI_SUCCESS);
  EXPECT_EQ(gDrivers[0].Data[0], 0xAA);
  EXPECT_EQ(gDrivers[1].Data[1], 0xBB);
  gDrivers[1].Fail = true;
  // Cleared because it still holds the pointer just freed. The check below then shows that a
  // failed extract hands out no results.
  all = nullptr;
  EXPECT_EQ(gRouting->ExtractConfig(gRouting, req.c_str(), &progress, &all), EFI_DEVICE_ERROR);
  // Driver 1 is named first in the request, so progress stops at its very beginning.
  EXPECT_EQ(progress, req.c_str());
  EXPECT_EQ(all, nullptr);
  ASSERT_EQ(gRouting->ExportConfig(gRouting, &all), EFI_SUCCESS) << "a failing driver is left out";
  // Driver 0 now holds aa 20 after the routing above, hence VALUE=20aa.
  EXPECT_EQ(std::u16string(all), hdr(0) + u"&OFFSET=0&WIDTH=2&VALUE=20aa");
  m.BootServices()->FreePool(all);
  m.ExpectNoLeaks();
}

}  // namespace
