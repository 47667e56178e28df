// The art-drop inbox through HTTP: drops, listings and deletes of two devices told apart by their
// signed device cookies, forged cookies, reverse names, and the store's naming rules.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/app.hpp"
#include "core/http.hpp"
#include "db/file_library.hpp"
#include "db/schema.hpp"
#include "platform/atomic_file.hpp"
#include "rip/submit/art_drop_store.hpp"
#include "web/form_upload.hpp"
#include "rip/submit/device_names.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "web/session.hpp"

using namespace tollmark;
namespace fs = std::filesystem;

namespace {

const char* DROP_URL = "/api/art-drop?ra=drop-test-code";

class ArtDrop : public ::testing::Test {
 protected:
  test::TestApp t;
  std::atomic<int> lookups{0};

  void SetUp() override {
    db::init_db(app());
    app().settings.set("onyx_root", (t.base_dir() / "rip").string());
    // Callers from other devices come through a forwarding proxy and bring the remote-access code.
    app().settings.set("remote_access_token", "drop-test-code");
    auto names = app().service<rip::DeviceNames>();
    names->resolver = [this](const std::string& ip) -> std::optional<std::string> {
      ++lookups;
      if (ip == "10.0.0.8") return "tablet-3.shop.lan";
      if (ip == "10.0.0.9") return "localhost";
      if (ip == "10.0.0.10") return "10.0.0.10";
      return std::nullopt;
    };
    t.start();
  }
  core::App& app() { return t.app(); }

  std::string pdf(const std::string& tag) {
    test::PageDef page;
    page.media = test::Rect{0, 0, 144, 72};
    page.content = test::fill_rect_gray(0, 0, 10, 10) + "% " + tag + "\n";
    const fs::path p = t.base_dir() / ("src-" + tag + ".pdf");
    test::one_page_pdf(p, page);
    return *test::read_file(p);
  }
  static httplib::Headers from(const std::string& ip, const std::string& cookie = "") {
    httplib::Headers h{{"X-Forwarded-For", ip + ", 10.9.9.9"}};
    if (!cookie.empty()) h.emplace("Cookie", std::string(rip::DEVICE_COOKIE) + "=" + cookie);
    return h;
  }
  test::JsonReply drop(const std::vector<test::FilePart>& files, const httplib::Headers& h) {
    return test::post_multipart(t, DROP_URL, files, {}, h);
  }
  test::JsonReply list(const httplib::Headers& h) { return test::call_json(t, "GET", DROP_URL, "", h); }
  test::JsonReply remove(const std::string& id, const httplib::Headers& h) {
    return test::call_json(t, "DELETE", DROP_URL, Json{{"id", id}}.dump(), h);
  }
};

TEST_F(ArtDrop, TwoDevicesKeepTheirOwnDrops) {
  const std::string a = pdf("a"), b = pdf("b");
  // Tablet: reverse name, one PDF and one text file.
  auto r = drop({{"file", "Label.pdf", a}, {"file", "notes.txt", "plain"}}, from("10.0.0.8"));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["device"], "tablet-3");
  ASSERT_EQ(r.body["files"].size(), 1u);
  EXPECT_EQ(r.body["files"][0]["name"], "Label.pdf");
  EXPECT_EQ(r.body["files"][0]["page_w_in"], 2.0);
  EXPECT_EQ(r.body["files"][0]["page_h_in"], 1.0);
  ASSERT_EQ(r.body["rejected"].size(), 1u);
  EXPECT_EQ(r.body["rejected"][0]["code"], "not_pdf");
  EXPECT_FALSE(r.body.contains("error"));
  const Json group = r.body["group"];
  EXPECT_EQ(group["path"], "drop:tablet-3");
  EXPECT_EQ(group["drop"], true);
  EXPECT_EQ(group.size(), 11u);
  const std::string tablet = r.cookie(rip::DEVICE_COOKIE);
  ASSERT_FALSE(tablet.empty());
  const std::string tablet_drop = r.body["files"][0]["drop_id"];

  // A device without a reverse name is known by its address; the same content twice in one request.
  r = drop({{"file", "x.pdf", b}, {"file", "y.pdf", b}}, from("192.168.1.40"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["device"], "192.168.1.40");
  EXPECT_EQ(r.body["files"].size(), 2u);
  EXPECT_EQ(r.body["group"]["files"].size(), 1u);
  const std::string other = r.cookie(rip::DEVICE_COOKIE);
  // The same content as the tablet's drop: one library object, two rows.
  r = drop({{"file", "copy.pdf", a}}, from("192.168.1.40", other));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["files"][0]["path"], list(from("10.0.0.8", tablet)).body["group"]["files"][0]["path"]);
  const std::string other_copy = r.body["files"][0]["drop_id"];

  // The cookie, not the address, names the device.
  r = list(from("172.16.0.5", tablet));
  EXPECT_EQ(r.body["device"], "tablet-3");
  EXPECT_EQ(r.body["group"]["files"].size(), 1u);
  // Another device cannot delete the tablet's drop.
  r = remove(tablet_drop, from("192.168.1.40", other));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["code"], "not_found");
  EXPECT_EQ(list(from("10.0.0.8", tablet)).body["group"]["files"].size(), 1u);
  // The other device deletes its copy: the library file stays for the tablet.
  const std::string shared = list(from("10.0.0.8", tablet)).body["group"]["files"][0]["path"];
  r = remove(other_copy, from("192.168.1.40", other));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["group"]["files"].size(), 1u);
  EXPECT_TRUE(fs::exists(shared));
  r = remove(tablet_drop, from("10.0.0.8", tablet));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body["group"]["files"].empty());
  // Nothing is left behind in _temp.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(t.base_dir() / "_temp", ec));
}

TEST_F(ArtDrop, ForgedOrUnsignedCookiesAreIgnored) {
  auto r = drop({{"file", "mine.pdf", pdf("mine")}}, from("10.0.0.8"));
  ASSERT_EQ(r.status, 200);
  const std::string forged_key = web::sign_session("not-the-key", Json{{"device", "tablet-3"}}, std::nullopt);
  struct Case {
    const char* name;
    std::string cookie;
  } cases[] = {{"plain name", "tablet-3"}, {"other key", forged_key}, {"tampered", r.cookie(rip::DEVICE_COOKIE) + "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = list(from("192.168.1.77", c.cookie));
    EXPECT_EQ(l.status, 200);
    EXPECT_EQ(l.body["device"], "192.168.1.77");
    EXPECT_TRUE(l.body["group"]["files"].empty());
    // The answer replaces the cookie with a signed one of the derived name.
    EXPECT_EQ(rip::device_from_cookie(app(), l.cookie(rip::DEVICE_COOKIE)), "192.168.1.77");
  }
}

TEST_F(ArtDrop, RefusedPostsAndDeletes) {
  auto r = test::post_multipart(t, DROP_URL, {}, {{"note", "no file here"}}, from("10.0.0.8"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["code"], "no_file");
  r = drop({{"file", "", pdf("nameless")}}, from("10.0.0.8"));
  EXPECT_EQ(r.body["code"], "no_file");
  r = drop({{"file", "notes.txt", "text"}}, from("10.0.0.8"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["ok"], false);
  EXPECT_EQ(r.body["code"], "not_pdf");
  EXPECT_TRUE(r.body["files"].empty());
  r = drop({{"file", "x.pdf", "not a pdf at all"}}, from("10.0.0.8"));
  EXPECT_EQ(r.body["code"], "not_pdf");
  EXPECT_FALSE(r.cookie(rip::DEVICE_COOKIE).empty());
  // A name past the bound is refused, not kept cut; beside a good file, only it is refused.
  const std::string long_name = std::string(web::MAX_UPLOAD_NAME_BYTES, 'n') + ".pdf";
  r = drop({{"file", long_name, pdf("long")}}, from("10.0.0.8"));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["code"], "file_name_too_long");
  EXPECT_EQ(r.body["max"], web::MAX_UPLOAD_NAME_BYTES);
  EXPECT_EQ(list(from("10.0.0.8")).body["group"]["files"].size(), 0u);
  r = drop({{"file", long_name, pdf("long")}, {"file", "short.pdf", pdf("short")}}, from("10.0.0.8"));
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.body["rejected"].size(), 1u);
  EXPECT_EQ(r.body["rejected"][0]["code"], "file_name_too_long");
  EXPECT_EQ(r.body["files"].size(), 1u);
  r = test::call_json(t, "DELETE", DROP_URL, "", from("10.0.0.8"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["code"], "not_found");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(t.base_dir() / "_temp", ec));
}

// A drop whose record the job database refuses (a disk that has just filled) is refused, and its
// new library copy goes with it: the library holds what it held.
TEST_F(ArtDrop, ADropWhoseRecordIsRefusedTakesItsLibraryCopyBack) {
  const auto files_in_library = [&] {
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(db::library_root(app()), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  };
  const std::string bytes = pdf("refused");
  const size_t before = files_in_library();
  t.faults().before_database_change([](platform::DatabaseChange) { return ENOSPC; });
  auto r = drop({{"file", "refused.pdf", bytes}}, from("10.0.0.8"));
  t.faults().stop_failing();
  EXPECT_GE(r.status, 500) << r.raw;
  EXPECT_EQ(files_in_library(), before);
  // With room again the same drop is taken and kept.
  r = drop({{"file", "refused.pdf", bytes}}, from("10.0.0.8"));
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(files_in_library(), before + 1);
}

TEST_F(ArtDrop, StoredNamesFollowTheSafeNameRule) {
  struct Case {
    const char* client;
    const char* stored;
  } cases[] = {{"con.pdf", "con_.pdf"},
               {"..hidden.pdf", "hidden.pdf"},
               {"   .pdf", "upload.pdf"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    auto r = drop({{"file", c.client, pdf("n" + std::to_string(n++))}}, from("10.0.0.8"));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["files"][0]["name"], c.stored);
  }
  // The same content again under another name keeps the first drop's row.
  const std::string same = pdf("same");
  auto first = drop({{"file", "A.pdf", same}}, from("10.0.0.8"));
  auto again = drop({{"file", "B.pdf", same}}, from("10.0.0.8"));
  EXPECT_EQ(again.body["files"][0]["name"], "A.pdf");
  EXPECT_EQ(again.body["files"][0]["drop_id"], first.body["files"][0]["drop_id"]);
  EXPECT_EQ(again.body["files"][0]["modified"], first.body["files"][0]["modified"]);
  const std::string path = first.body["files"][0]["path"];
  EXPECT_EQ(rip::art_drop_name_for(app(), path), "A.pdf");
  EXPECT_EQ(rip::art_drop_name_for(app(), ""), "");
  EXPECT_EQ(rip::art_drop_name_for(app(), "/elsewhere/A.pdf"), "");
  EXPECT_EQ(rip::art_drop_library_refs(app()).size(), 4u);
  // A drop whose library file is gone is not listed; its row can still be deleted.
  fs::remove_all(fs::path(path).parent_path());
  auto l = list(from("10.0.0.8"));
  EXPECT_EQ(l.body["group"]["files"].size(), 3u);
  EXPECT_EQ(remove(first.body["files"][0]["drop_id"], from("10.0.0.8")).status, 200);
}

TEST_F(ArtDrop, StoreTakesTheLastComponentOfAWindowsClientPath) {
  // The HTTP layer flattens slashes in part names, so the path form is handed to the store itself.
  fs::create_directories(t.base_dir() / "_temp");
  auto part = [&](const std::string& client, const std::string& content) {
    core::UploadedFile up;
    up.field = "file";
    up.filename = client;
    up.temp_path = t.base_dir() / "_temp" / ("upload-" + std::to_string(content.size()) + ".part");
    platform::write_file_atomic(t.app().files(), up.temp_path, content);
    up.written_through = &t.app().files();
    return up;
  };
  const Json row = rip::art_drop_store(app(), part("C:\\Art\\Proofs\\Label.PDF", pdf("path")), "PC");
  EXPECT_EQ(row["name"], "Label.pdf");
  EXPECT_EQ(row["device"], "PC");
  EXPECT_EQ(row["sha256"], fs::path(row["library_path"].get<std::string>()).parent_path().filename().string());
  for (const char* refused : {"notes.txt", ".pdf", "file.pdf "}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(rip::art_drop_store(app(), part(refused, pdf("path")), "PC"), rip::ArtDropNotPdf);
  }
  EXPECT_THROW(rip::art_drop_store(app(), part("x.pdf", "plain text"), "PC"), rip::ArtDropNotPdf);
  for (const auto& e : fs::directory_iterator(t.base_dir() / "_temp"))
    EXPECT_NE(e.path().filename().string().rfind(rip::ART_DROP_TEMP_PREFIX, 0), 0u) << e.path();
}

TEST_F(ArtDrop, ReverseNamesAreShortCachedAndBounded) {
  auto names = app().service<rip::DeviceNames>();
  EXPECT_EQ(names->reverse_name("10.0.0.8"), "tablet-3");
  EXPECT_EQ(names->reverse_name("10.0.0.8"), "tablet-3");
  EXPECT_EQ(lookups.load(), 1);
  EXPECT_EQ(names->reverse_name("10.0.0.9"), "");   // localhost counts as no answer
  EXPECT_EQ(names->reverse_name("10.0.0.10"), "");  // so does an address
  EXPECT_EQ(list(from("fe80::1")).body["device"], "fe80--1");
  // A resolver slower than the wait gives no name, and a second request waits on the same lookup.
  std::atomic<bool> release{false};
  names->lookup_wait_s = 0.05;
  names->resolver = [&](const std::string&) -> std::optional<std::string> {
    ++lookups;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return "late.shop.lan";
  };
  const int before = lookups;
  EXPECT_EQ(names->reverse_name("10.1.1.1"), "");
  EXPECT_EQ(names->reverse_name("10.1.1.1"), "");
  release = true;
  for (int i = 0; i < 200 && names->reverse_name("10.1.1.1").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(names->reverse_name("10.1.1.1"), "late");
  EXPECT_EQ(lookups - before, 1);
}

TEST(WinSafeName, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"reserved characters", "a:b?c", "a-b-c"},
      {"leading tab", "\tx", "-x"},
      {"dots and blanks", " ..name.. ", "name"},
      {"only dots", "....", ""},
      {"CON", "CON", "CON_"},
      {"con", "con", "con_"},
      {"Com1", "Com1", "Com1_"},
      {"aux.notes", "aux.notes", "aux.notes_"},
      {"COM10", "COM10", "COM10"},
      {"LPT0", "LPT0", "LPT0_"},  // Windows keeps COM0 and LPT0 too
      {"CONSOLE", "CONSOLE", "CONSOLE"},
      {"long", std::string(130, 'x'), std::string(120, 'x')},
      {"unicode kept", "Bécher ü", "Bécher ü"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rip::win_safe_name(c.in), c.out);
  }
  EXPECT_EQ(rip::win_safe_name(Json(nullptr)), "");
  const std::string nul_dot = "NUL." + std::string(116, 'a');
  EXPECT_EQ(rip::win_safe_name(nul_dot), nul_dot + "_");
  EXPECT_EQ(rip::win_safe_name(std::string(3, 'e') + "\xc3\xa9\xc3\xa9", 4), "eee\xc3\xa9");
}

}  // namespace
