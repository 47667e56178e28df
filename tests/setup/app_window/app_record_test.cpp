// The app record and what is read of the browser profile: installed apps, start URLs from the
// web-app database's log files, the app for an origin, loopback origins and the profile's lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/file_system.hpp"
#include "setup/app_window/app_record.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace tollmark::setup {
namespace {

using test::TempDir;
using test::write_file;

// Both ids have 32 letters from a to p. The second is the first reversed, so a result for one
// can't be mistaken for the other.
const std::string ID_A = "abcdefghijklmnopabcdefghijklmnop";
const std::string ID_B = "ponmlkjihgfedcbaponmlkjihgfedcba";

// Puts the low seven bits first and sets the top bit on each byte that another follows: 300
// becomes 0xac 0x02. The test comes after the first byte, so 0 still gives one byte.
std::string varint(uint64_t v) {
  std::string out;
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    out.push_back(static_cast<char>(v ? b | 0x80 : b));
  } while (v);
  return out;
}

// One web-app entry as the browser's database log holds it.
std::string entry(const std::string& id, const std::string& url) {
  // For a 22-byte URL the three lengths are 322, 24 and 22. The added 300 forces a first varint of
  // more than one byte, and the added 2 covers the 0x0a and the length byte before the URL, which
  // holds for URLs under 128 bytes.
  return "web_apps-dt-" + id + varint(url.size() + 300) + "\x0a" + varint(url.size() + 2) + "\x0a" + varint(url.size()) + url;
}

class Profile : public ::testing::Test {
 protected:
  fs::path profile() const { return dir_.path(); }
  void install(const std::string& id) { fs::create_directories(profile() / "Default/Web Applications/Manifest Resources" / id); }
  void log(const std::string& name, const std::string& bytes) { write_file(profile() / "Default/Sync Data/LevelDB" / name, bytes); }
  TempDir dir_{"app-profile"};
};

TEST_F(Profile, RecordIsWrittenWholeAndReadOnlyWhenValid) {
  EXPECT_FALSE(read_app_record(*platform::local_file_system(), profile()));
  Json rec = write_app_record(*platform::local_file_system(), profile(), "http://127.0.0.1:5111", ID_A);
  EXPECT_FALSE(fs::exists(profile() / "quarvel-app.json.tmp"));
  auto back = read_app_record(*platform::local_file_system(), profile());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rec);
  std::vector<std::string> keys;
  for (auto& [k, v] : back->items()) keys.push_back(k);
  // The order is that of insertion, not of the alphabet, so a Json type that sorts its keys would
  // fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"origin", "app_id", "installed_at"}));

  // In turn: upper-case letters, 31 letters instead of 32, a number as id, an empty origin, an
  // array, broken JSON and bytes that are not UTF-8. Each has to read as no record instead of
  // throwing.
  for (const char* bad : {R"({"origin": "http://127.0.0.1:5111", "app_id": "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"})",
                          R"({"origin": "http://127.0.0.1:5111", "app_id": "abcdefghijklmnopabcdefghijklmno"})",
                          R"({"origin": "http://127.0.0.1:5111", "app_id": 12})", R"({"origin": "", "app_id": "abcdefghijklmnopabcdefghijklmnop"})",
                          R"(["http://127.0.0.1:5111"])", "{not json", "\xff\xfe"}) {
    write_file(profile() / APP_RECORD_NAME, bad);
    EXPECT_FALSE(read_app_record(*platform::local_file_system(), profile())) << bad;
  }
}

TEST_F(Profile, InstalledAppsAreFoldersNamedLikeAppIds) {
  EXPECT_TRUE(installed_app_ids(*platform::local_file_system(), profile()).empty());
  install(ID_A);
  install("ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP");
  // ID_B is a valid name, but as a plain file it must not count as an installed app.
  write_file(profile() / "Default/Web Applications/Manifest Resources" / ID_B, "a file");
  EXPECT_EQ(installed_app_ids(*platform::local_file_system(), profile()), (std::set<std::string>{ID_A}));
}

TEST_F(Profile, StartUrlsFromLogEntriesSkippingMalformedOnes) {
  // The key and length are well formed, but 0x0b stands where an entry has 0x0a, so the scan has
  // to drop it and still find the entry that follows.
  std::string bad_shape = "web_apps-dt-" + ID_B + varint(40) + "\x0b" + "rest";
  std::string bad_utf8 = entry(ID_B, "http://127.0.0.1:1/\xff");
  // The upper-case extension must be accepted too, and the leading "xx" shows that a key need not
  // start the file.
  log("000002.LOG", "xx" + entry(ID_A, "http://127.0.0.1:5111/") + bad_shape + entry(ID_B, "http://10.0.0.5:5111/"));
  log("000001.log", entry(ID_A, "http://localhost:5112/jobs") + bad_utf8);
  log("000003.ldb", entry(ID_B, "http://127.0.0.1:9/"));  // table files are not read
  // The last entry's length runs past the end of the file: taken as far as it goes.
  log("000004.log", "web_apps-dt-" + ID_B + varint(90) + "\x0a" + varint(50) + "\x0a" + varint(40) + "http://127.0.0.1:7/");
  auto urls = web_app_start_urls(*platform::local_file_system(), profile());
  using P = std::pair<std::string, std::string>;
  // Results follow file names and then position in the file: 000001 comes first although it was
  // written second. The last URL has 19 bytes where its length says 40.
  EXPECT_EQ(urls, (std::vector<P>{{ID_A, "http://localhost:5112/jobs"},
                                  {ID_A, "http://127.0.0.1:5111/"},
                                  {ID_B, "http://10.0.0.5:5111/"},
                                  {ID_B, "http://127.0.0.1:7/"}}));
}

TEST_F(Profile, EntriesAcrossReadBlocksAreFound) {
  // Entries cut by the scan's block boundary at every offset of their key and their URL.
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> want;
  const std::string e = entry(ID_A, "http://127.0.0.1:5111/");
  // An entry here is 72 bytes long, so steps of seven give eleven cuts, from 0 (the entry starts
  // right on the boundary) to 70 (two bytes are left for the next block).
  for (size_t cut = 0; cut <= e.size(); cut += 7) {
    size_t block_end = START_URL_SCAN_BLOCK_BYTES * (want.size() + 1);
    // Pads so that the entry starts `cut` bytes before the block's end. This needs blocks of at
    // least 79 bytes; with smaller ones resize would shorten the string and cut off the previous
    // entry. The filler z occurs in neither the key nor the URL.
    bytes.resize(block_end - cut, 'z');
    bytes += e;
    want.emplace_back(ID_A, "http://127.0.0.1:5111/");
  }
  log("000001.log", bytes);
  EXPECT_EQ(web_app_start_urls(*platform::local_file_system(), profile()), want);
}

TEST_F(Profile, AppForAnOriginIsTheOneInstalledAppWithThatOrigin) {
  EXPECT_FALSE(app_id_from_database(*platform::local_file_system(), profile(), "http://127.0.0.1:5111"));
  // ID_A appears three times, once with another path. Repeats of one app must count as one, or the
  // lookup after install(ID_A) would see several candidates.
  log("000001.log", entry(ID_A, "http://127.0.0.1:5111/") + entry(ID_A, "http://127.0.0.1:5111/x") +
                        entry(ID_A, "http://127.0.0.1:5111/") + entry(ID_B, "http://127.0.0.1:5111/"));
  EXPECT_FALSE(app_id_from_database(*platform::local_file_system(), profile(), "http://127.0.0.1:5111"));  // in the log, not installed
  install(ID_A);
  EXPECT_EQ(app_id_from_database(*platform::local_file_system(), profile(), "http://127.0.0.1:5111"), ID_A);
  install(ID_B);
  EXPECT_FALSE(app_id_from_database(*platform::local_file_system(), profile(), "http://127.0.0.1:5111"));  // two apps: none
}

TEST_F(Profile, DefaultPortOriginsMatchTheBrowsersAddress) {
  install(ID_A);
  // Port 80 is the default for http, so the logged URL leaves it out while the caller's origin
  // spells it out; both have to compare equal.
  log("000001.log", entry(ID_A, "http://127.0.0.1/"));
  EXPECT_EQ(app_id_from_database(*platform::local_file_system(), profile(), "http://127.0.0.1:80"), ID_A);
}

TEST_F(Profile, LoopbackOriginsOfInstalledApps) {
  install(ID_A);
  install(ID_B);
  log("000001.log", entry(ID_A, "http://localhost:5112/") + entry(ID_B, "http://192.168.1.20:5111/") +
                        entry(ID_B, "http://[::1]:5113/") + entry("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "http://127.0.0.1:5114/"));
  // The private-network address is dropped, and so is the last entry, whose id is well formed but
  // has no folder. The IPv6 origin comes back without its brackets.
  EXPECT_EQ(loopback_app_origins(*platform::local_file_system(), profile()), (std::set<std::string>{"http://::1:5113", "http://localhost:5112"}));
}

TEST_F(Profile, InUseWhileTheLockNamesARunningProcess) {
  EXPECT_FALSE(profile_in_use(profile()));
  // The link points at no file: host and pid are in its target text, so the check has to read the
  // link and not follow it. The test's own pid is sure to be running.
  fs::create_symlink("somehost-" + std::to_string(::getpid()), profile() / "SingletonLock");
  EXPECT_TRUE(profile_in_use(profile()));
  fs::remove(profile() / "SingletonLock");
  // This is the largest 32-bit signed value, far above the pids Linux hands out, so no process can
  // have it.
  fs::create_symlink("somehost-2147483647", profile() / "SingletonLock");
  EXPECT_FALSE(profile_in_use(profile()));
  fs::remove(profile() / "SingletonLock");
  fs::create_symlink("garbage", profile() / "SingletonLock");
  EXPECT_FALSE(profile_in_use(profile()));
}

}  // namespace
}  // namespace tollmark::setup

namespace tollmark::setup {
namespace {

// A file whose bytes are a string; reads past `fail_at` fail as a failing disk's do.
class StringFile : public platform::ReadableFile {
 public:
  explicit StringFile(std::string bytes, uint64_t fail_at = UINT64_MAX) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  std::error_code read(char* data, size_t size, uint64_t offset, size_t& done) override {
    done = 0;
    // Judges the requested range, not the bytes present, so a read that only touches the limit's
    // far side fails as a whole, with `done` already 0.
    if (offset + size > fail_at_) return std::error_code(EIO, std::generic_category());
    // End of file is success with no bytes. It has to be ruled out before the subtraction below,
    // which would wrap for an offset past the end.
    if (offset >= bytes_.size()) return {};
    done = std::min<size_t>(size, bytes_.size() - offset);
    std::memcpy(data, bytes_.data() + offset, done);
    return {};
  }

 private:
  std::string bytes_;
  uint64_t fail_at_;
};

TEST(WebAppLogScan, BlockByBlockFindsWhatOneReadFinds) {
  // The lengths are 26, 24 and 22. The last hex escape ends at the h of the URL, which is not a
  // hex digit; a URL starting with a to f would be swallowed by it.
  const std::string e1 = "web_apps-dt-abcdefghijklmnopabcdefghijklmnop\x1a\x0a\x18\x0a\x16http://127.0.0.1:5111/";
  // Between the good entries lie a key prefix cut short by a real key, an upper-case id and two
  // stray continuation bytes. The last entry claims 64 URL bytes but has 19, which leaves four
  // results.
  const std::string bytes = "web_apps-dt-" + e1 + "web_apps-dt-ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\x01\x0a" + e1 + "\x80\x80" + e1 +
                            "web_apps-dt-abcdefghijklmnopabcdefghijklmnop\x1a\x0a\x18\x0a\x40http://127.0.0.1:7/";
  std::vector<std::pair<std::string, std::string>> whole;
  StringFile one(bytes);
  EXPECT_FALSE(scan_web_app_log(one, bytes.size() + 1, whole));
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole.back().second, "http://127.0.0.1:7/");
  // Runs every block size from one byte to the whole file, so each byte position serves as a
  // boundary at least once.
  for (size_t block = 1; block <= bytes.size(); ++block) {
    std::vector<std::pair<std::string, std::string>> parts;
    StringFile in(bytes);
    EXPECT_FALSE(scan_web_app_log(in, block, parts));
    EXPECT_EQ(parts, whole) << "block of " << block << " bytes";
  }
  std::vector<std::pair<std::string, std::string>> cut;
  // Half of the 341 bytes is 170, which lies inside the second good entry. The third and fourth
  // start later, so they can't be found before the error is returned.
  StringFile failing(bytes, bytes.size() / 2);
  EXPECT_EQ(scan_web_app_log(failing, 16, cut), std::error_code(EIO, std::generic_category()));
  EXPECT_LT(cut.size(), whole.size());
}

}  // namespace
}  // namespace tollmark::setup
