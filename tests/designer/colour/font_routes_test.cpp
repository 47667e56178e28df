// The font routes over HTTP: the catalogue of the designer's fonts folder and a fixture Windows font
// folder (depth, names, order, sources), font files by id, and uploads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>

#include "../designer_fixture.hpp"
#include "designer/colour/font_catalogue.hpp"
#include "font_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/digest.hpp"

namespace tollmark::test {
namespace {

// Builds a font whose listed fields the caller picks; an empty "ps" stands for a font without a
// PostScript name. Tests call it again with the same arguments to compare served bytes or compute
// a digest, so equal arguments must give equal bytes.
std::string named_font(const std::string& family, const std::string& style, const std::string& ps,
                       uint16_t weight = 400, bool italic = false, uint16_t fs_type = 0) {
  FontSpec f;
  f.family = family;
  f.style = style;
  f.postscript = ps;
  f.os2.weight = weight;
  f.os2.fs_selection = italic ? 1 : 0;
  f.os2.fs_type = fs_type;
  return font_file(f);
}

// Gives each test its own Windows folder beside the designer's data folder, so that the catalogue
// holds just what the test wrote. Tests lay out files, then call start(), then talk to the routes
// over HTTP through the helpers below.
class FontRoutesTest : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    windows_ = windir_.path() / "Windows";
    fs::create_directories(windows_ / "Fonts");
    setenv("WINDIR", windows_.c_str(), 1);
    // A per-user font folder of the account running the tests would otherwise add its fonts to the
    // system ones.
    unsetenv("LOCALAPPDATA");
  }
  // The environment belongs to the whole process, so both variables are removed before the next
  // test runs.
  void TearDown() override {
    unsetenv("WINDIR");
    unsetenv("LOCALAPPDATA");
  }

  fs::path fonts() { return data_root() / "fonts"; }
  fs::path system_fonts() { return windows_ / "Fonts"; }

  // Returns the catalogue's entries in the order the server sent them, which the sorting test
  // relies on. A reply that is not a JSON object records the failure and gives an empty list, so
  // that indexing it cannot throw.
  std::vector<Json> list(const std::string& query = "") {
    auto r = call("GET", "/api/designer/fonts" + query);
    EXPECT_EQ(r.status, 200) << r.raw;
    if (!r.body.is_object()) return {};
    return r.body["fonts"].get<std::vector<Json>>();
  }
  // Shortens each entry to "family/source", for example "Upper/folder", keeping the list's order.
  std::vector<std::string> families(const std::string& query = "") {
    std::vector<std::string> out;
    for (auto& e : list(query)) out.push_back(e["family"].get<std::string>() + "/" + e["source"].get<std::string>());
    return out;
  }
  // Sends the font as the bare request body, not as a form; UploadRefusals shows that a form
  // envelope is turned down.
  JsonReply upload(const std::string& bytes) {
    return call("POST", "/api/designer/fonts", bytes, {}, "application/octet-stream");
  }

  // Also holds the folders that some tests put next to "Windows", such as "Local".
  TempDir windir_;
  fs::path windows_;
};

TEST_F(FontRoutesTest, CatalogueWalksFoldersToThreeLevelsAndKeepsOnlyFontNames) {
  // "a/b/c" is three folders below the root and is still walked; the next file lies one folder
  // deeper and must be missing from the list.
  write_file(fonts() / "a" / "b" / "c" / "Deep3.ttf", named_font("Three", "Regular", "Three"));
  write_file(fonts() / "a" / "b" / "c" / "d" / "Deep4.ttf", named_font("Four", "Regular", "Four"));
  write_file(fonts() / "UPPER.TTF", named_font("Upper", "Regular", "Upper"));
  // This file and the three after it hold valid fonts, so it is the name alone that keeps them
  // out: a leading dot or an extension that is not a font's.
  write_file(fonts() / ".hidden.ttf", named_font("Hidden", "Regular", "Hidden"));
  for (const char* name : {"x.ttf.part", "x.woff", "x.fon"}) write_file(fonts() / name, named_font("Skipped", "R", "S"));
  // The opposite case: the name is accepted, but the content yields no face and so no entry.
  write_file(fonts() / "junk.otf", "not a font at all");
  write_file(system_fonts() / "Sys.otf", named_font("System", "Regular", "Sys"));
  start();
  EXPECT_EQ(families(), (std::vector<std::string>{"System/system", "Three/folder", "Upper/folder"}));
  EXPECT_EQ(families("?source=system"), std::vector<std::string>{"System/system"});
  // An empty source filter counts as no filter.
  EXPECT_EQ(families("?source="), families());
  // "uploaded" is a folder name and not a source, so this filter matches nothing; uploaded fonts
  // carry the source "folder".
  EXPECT_TRUE(families("?source=uploaded").empty());
  for (const auto& e : list()) {
    EXPECT_EQ(e["id"].get<std::string>().size(), 16u);
    EXPECT_FALSE(e.contains("path"));
    // The id is the handle a client gets; neither a "path" key nor the folder's name may appear
    // anywhere in an entry.
    EXPECT_EQ(e.dump().find(fonts().string()), std::string::npos);
  }
  // System fonts off only with the boolean false.
  for (const Json& v : {Json(0), Json(nullptr), Json("no")}) {
    // Zero, null and a string leave system fonts on. The setting is changed while the server runs
    // and counts from the next request.
    app().settings.set("designer_system_fonts", v);
    EXPECT_EQ(families("?source=system").size(), 1u) << v.dump();
  }
  app().settings.set("designer_system_fonts", false);
  EXPECT_EQ(families(), (std::vector<std::string>{"Three/folder", "Upper/folder"}));
}

TEST_F(FontRoutesTest, ListSortsByFamilyWeightItalicStyleAndCopiesGetTheirOwnIds) {
  // The file names run against the expected order, so a list left in folder order would fail.
  write_file(fonts() / "z1.ttf", named_font("beta", "Bold", "Beta-Bold", 700));
  write_file(fonts() / "z2.ttf", named_font("Beta", "Italic", "Beta-Italic", 400, true));
  write_file(fonts() / "z3.ttf", named_font("Beta", "Regular", "Beta-Regular", 400));
  write_file(fonts() / "z4.ttf", named_font("Alpha", "Regular", "Alpha", 900));
  write_file(fonts() / "z5.ttf", named_font("Beta", "Book", "Beta-Book", 400));
  const std::string shared = named_font("Copy", "Regular", "Copy");
  write_file(fonts() / "copy.ttf", shared);
  write_file(system_fonts() / "copy.ttf", shared);
  start();
  std::vector<std::string> styles;
  for (auto& e : list()) styles.push_back(e["family"].get<std::string>() + " " + e["style"].get<std::string>());
  ASSERT_EQ(styles.size(), 7u);
  // Family is compared without regard to case, then weight, then upright before italic, then
  // style. "Alpha" leads despite its weight of 900; the two upright 400s follow as "Book" and
  // "Regular", then the italic 400, and "beta" with 700 comes last.
  EXPECT_EQ(std::vector<std::string>(styles.begin(), styles.begin() + 5),
            (std::vector<std::string>{"Alpha Regular", "Beta Book", "Beta Regular", "Beta Italic", "beta Bold"}));
  auto all = list();
  // Entries 5 and 6 are the two copies of one font. Their bytes are equal, but source and path go
  // into the id, so both stay listed and can be asked for separately. Which of them comes first is
  // left open.
  EXPECT_NE(all[5]["id"], all[6]["id"]);
  EXPECT_NE(all[5]["source"], all[6]["source"]);
}

TEST_F(FontRoutesTest, WithoutFoldersTheListIsEmpty) {
  // SetUp made the Windows font folder, so the variable is moved to a path that does not exist.
  // list() still expects status 200: missing folders are no error.
  setenv("WINDIR", (windir_.path() / "absent").c_str(), 1);
  start();
  EXPECT_TRUE(list().empty());
}

TEST_F(FontRoutesTest, PerUserFontFolderIsListedAsSystemFonts) {
  const fs::path local = windir_.path() / "Local";
  write_file(local / "Microsoft" / "Windows" / "Fonts" / "Mine.ttf", named_font("Mine", "Regular", "Mine"));
  write_file(system_fonts() / "Sys.otf", named_font("System", "Regular", "Sys"));
  setenv("LOCALAPPDATA", local.c_str(), 1);
  start();
  // Both system folders share the source "system" and are sorted together by family, not folder by
  // folder.
  EXPECT_EQ(families(), (std::vector<std::string>{"Mine/system", "System/system"}));
}

// The Windows folder first, then the per-user one when LOCALAPPDATA names one that exists.
TEST_F(FontRoutesTest, SystemFontFoldersFromTheEnvironment) {
  const fs::path local = windir_.path() / "Local";
  fs::create_directories(local / "Microsoft" / "Windows" / "Fonts");
  struct Case {
    const char* name;
    // Unset and set to an empty string are separate cases here, and both must leave just the
    // Windows folder.
    std::optional<std::string> local_app_data;
    std::vector<fs::path> dirs;
  } cases[] = {
      {"unset", std::nullopt, {system_fonts()}},
      {"empty", "", {system_fonts()}},
      {"set", local.string(), {system_fonts(), local / "Microsoft" / "Windows" / "Fonts"}},
      {"set, its font folder missing", (windir_.path() / "Other").string(), {system_fonts()}},
  };
  for (const auto& c : cases) {
    // The variable changes between cases within one process, so the folders have to be worked out
    // afresh on each call.
    if (c.local_app_data) setenv("LOCALAPPDATA", c.local_app_data->c_str(), 1);
    else unsetenv("LOCALAPPDATA");
    std::vector<fs::path> dirs;
    // Normalised, so that a difference in how a path is spelled does not count as a different
    // folder.
    for (const auto& d : designer::font_system_dirs(app().files())) dirs.push_back(d.lexically_normal());
    EXPECT_EQ(dirs, c.dirs) << c.name;
  }
}

TEST_F(FontRoutesTest, FontFileByIdWithRevalidationAndRefusals) {
  write_file(fonts() / "Open.ttf", named_font("Open", "Regular", "Open"));
  write_file(fonts() / "Locked.ttf", named_font("Locked", "Regular", "Locked", 400, false, 0x0002));
  // The three members are built alike, so nothing but the face index can tell their ids apart.
  write_file(fonts() / "Family.ttc", collection({{"OTTO", font_tables({})}, {"OTTO", font_tables({})}, {"OTTO", font_tables({})}}));
  start();
  std::map<std::string, Json> by_family;
  std::vector<Json> collection_faces;
  for (auto& e : list()) {
    by_family[e["family"]] = e;
    // The members share one family name and overwrite each other in the map, so they are gathered
    // in a list as well.
    if (e["format"] == "ttc") collection_faces.push_back(e);
  }
  ASSERT_EQ(collection_faces.size(), 3u);
  std::set<std::string> ids;
  for (auto& e : collection_faces) ids.insert(e["id"]);
  EXPECT_EQ(ids.size(), 3u);

  auto r = call("GET", "/designer/font/" + by_family["Open"]["id"].get<std::string>());
  ASSERT_EQ(r.status, 200);
  // The route must send the file's bytes unchanged.
  EXPECT_EQ(r.raw, named_font("Open", "Regular", "Open"));
  EXPECT_EQ(r.headers.find("Content-Type")->second, "font/ttf");
  // "no-cache" lets a browser keep the font but makes it ask again before use; the ETag then turns
  // that request into a 304 without a body.
  EXPECT_EQ(r.headers.find("Cache-Control")->second, "no-cache");
  const std::string etag = r.headers.find("ETag")->second;
  auto again = call("GET", "/designer/font/" + by_family["Open"]["id"].get<std::string>(), "", {{"If-None-Match", etag}});
  EXPECT_EQ(again.status, 304);

  // A collection member's id answers with the collection's media type, not that of a single font.
  auto ttc = call("GET", "/designer/font/" + collection_faces[1]["id"].get<std::string>());
  EXPECT_EQ(ttc.status, 200);
  EXPECT_EQ(ttc.headers.find("Content-Type")->second, "font/collection");

  // The font is in the list and its id is known, but a restricted font is refused with 403, and
  // the reply names its embedding class.
  auto locked = call("GET", "/designer/font/" + by_family["Locked"]["id"].get<std::string>());
  EXPECT_EQ(locked.status, 403);
  EXPECT_EQ(locked.body["code"], "not_embeddable");
  EXPECT_EQ(locked.body["embedding"], "restricted");

  std::string upper = by_family["Open"]["id"];
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // One character too few, one too many, capital letters, and a well-formed id that belongs to no
  // font all get the same 404.
  for (const std::string& bad : {std::string(15, 'a'), std::string(17, 'a'), upper, std::string(16, '0')}) {
    auto nf = call("GET", "/designer/font/" + bad);
    EXPECT_EQ(nf.status, 404) << bad;
    EXPECT_TRUE(nf.body.is_null()) << bad;  // the plain page, not JSON
  }
}

TEST_F(FontRoutesTest, UploadStoresOnceAndFindsDuplicates) {
  start();
  const std::string font = named_font("Upload", "Regular", "Upload-Regular");
  auto first = upload(font);
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["stored"], true);
  EXPECT_EQ(first.body["font"]["source"], "folder");
  auto second = upload(font);
  ASSERT_EQ(second.status, 200);
  // The second upload finds the font in the catalogue and returns that entry, so "stored" is
  // false.
  EXPECT_EQ(second.body["stored"], false);
  EXPECT_EQ(second.body["font"], first.body["font"]);
  const fs::path uploaded = fonts() / "uploaded";
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(uploaded)) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 1u);
  // The stored name is the PostScript name, a dash, the first 8 hex digits of the content's
  // SHA-256 and the extension of the format. Different fonts with one PostScript name therefore
  // get different files.
  EXPECT_EQ(names[0], "Upload-Regular-" + util::sha256_hex(font).substr(0, 8) + ".ttf");

  // Without a PostScript name: stored under the full name, twice the same entry, written once.
  const std::string nameless = named_font("No Name", "Bold", "");
  auto a = upload(nameless);
  auto b = upload(nameless);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["stored"], true);
  // Without a PostScript name the second upload is not reported as a duplicate. It arrives at the
  // same file name, since that depends on names and content alone, so "stored" does not prove that
  // a new file was written.
  EXPECT_EQ(b.body["stored"], true);
  EXPECT_EQ(a.body["font"], b.body["font"]);
  // The spaces of the full name "No Name Bold" become underscores.
  EXPECT_TRUE(fs::exists(uploaded / ("No_Name_Bold-" + util::sha256_hex(nameless).substr(0, 8) + ".ttf")));

  // Stems: characters outside the safe set become "_", long names are cut to 64.
  const std::string long_ps(80, 'P');
  const std::string otf = [&] {
    FontSpec f;
    f.postscript = long_ps;
    f.version = "OTTO";
    return font_file(f);
  }();
  // The 80 letters are cut to 64 before dash and digest are added, so the digest part is never
  // lost. The "OTTO" tag gives the extension ".otf".
  ASSERT_EQ(upload(otf).status, 200);
  EXPECT_TRUE(fs::exists(uploaded / (std::string(64, 'P') + "-" + util::sha256_hex(otf).substr(0, 8) + ".otf")));
  const std::string odd = named_font("Odd", "R", "\xE4\xE4.");  // two a-diaeresis and a dot
  ASSERT_EQ(upload(odd).status, 200);
  // Three characters give three underscores. Replacing byte by byte in UTF-8, where each
  // a-diaeresis takes two bytes, would give five.
  EXPECT_TRUE(fs::exists(uploaded / ("___-" + util::sha256_hex(odd).substr(0, 8) + ".ttf")));
}

// An upload while the disk cannot read the font folder is told as a read that failed (503
// file_unreadable), never as a font that is not valid, and leaves nothing it stored; once the
// folder reads again the same font is stored.
TEST_F(FontRoutesTest, AnUploadTheDiskCannotReadBackIsToldAndLeavesNothing) {
  start();
  const std::string font = named_font("Unread", "Regular", "Unread-Regular");
  const fs::path uploaded = fonts() / "uploaded";
  // Counts what is in the upload folder. The error code forms of the iterator are used because the
  // folder may not exist, which then counts as no files.
  const auto files_there = [&] {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(uploaded, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  // Opening a file anywhere below the fonts folder now fails with EIO, while the uploaded bytes
  // themselves are a valid font.
  ta_.faults().fail_opens_under(fonts(), EIO);
  auto refused = upload(font);
  // The fault is lifted before the checks, so that neither the count nor the next upload runs into
  // it.
  ta_.faults().stop_failing();
  EXPECT_EQ(refused.status, 503) << refused.raw;
  EXPECT_EQ(refused.body.value("code", ""), "file_unreadable") << refused.raw;
  EXPECT_EQ(files_there(), 0u);
  // The failure must leave no trace: the same bytes are accepted as a first upload, with "stored"
  // true and one file.
  auto taken = upload(font);
  ASSERT_EQ(taken.status, 200) << taken.raw;
  EXPECT_EQ(taken.body["stored"], true);
  EXPECT_EQ(files_there(), 1u);
}

TEST_F(FontRoutesTest, UploadPrefersAnInstalledSystemFontWhileSystemFontsAreOn) {
  const std::string font = named_font("Installed", "Regular", "Installed");
  write_file(system_fonts() / "installed.ttf", font);
  start();
  // The same font under the Windows folder counts as a duplicate, so nothing is written and the
  // reply carries the system entry.
  auto r = upload(font);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["stored"], false);
  EXPECT_EQ(r.body["font"]["source"], "system");
  // With system fonts off that copy is no longer in the catalogue. Answering with it would name a
  // font the list does not show, so the upload is stored.
  app().settings.set("designer_system_fonts", false);
  auto stored = upload(font);
  EXPECT_EQ(stored.body["stored"], true);
  EXPECT_EQ(stored.body["font"]["source"], "folder");
}

TEST_F(FontRoutesTest, UploadRefusals) {
  start();
  const std::string font = named_font("Refused", "Regular", "Refused");
  // A collection is refused even with a single member. The web font and form cases carry a valid
  // font behind a wrong beginning. The cut one ends at byte 20, inside the first directory entry,
  // which runs from byte 12 to 28. Embedding value 0x0004 allows preview and print only, which is
  // not enough, and gets 403 instead of 400.
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {"collection", collection({{"OTTO", font_tables({})}}), 400, "invalid"},
      {"web font", "wOFF" + font.substr(4), 400, "invalid"},
      {"form", "--b\r\nContent-Disposition: form-data; name=\"font\"\r\n\r\n" + font + "\r\n--b--\r\n", 400, "invalid"},
      {"cut directory", font.substr(0, 20), 400, "invalid"},
      {"empty", "", 400, "invalid"},
      {"not embeddable", named_font("Refused", "Regular", "Refused", 400, false, 0x0004), 403, "not_embeddable"},
  };
  for (const auto& c : cases) {
    auto r = upload(c.body);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.raw;
    EXPECT_EQ(r.body.value("code", ""), c.code) << c.name;
  }
  // Refusals must come before anything touches the disk: not even the upload folder has been made.
  EXPECT_FALSE(fs::exists(fonts() / "uploaded"));
}

TEST_F(FontRoutesTest, UploadSizeLimitDeclaredAndChunked) {
  start();
  // Exactly the limit passes the size checks (and is then judged as a font).
  std::string at_limit = named_font("Big", "Regular", "Big");
  // The zero bytes are added behind the font's tables, which are found by their offsets, so the
  // padded file still reads as a font and is accepted.
  at_limit.resize(designer::FONT_UPLOAD_MAX, '\0');
  auto ok = upload(at_limit);
  EXPECT_EQ(ok.status, 200) << ok.raw.substr(0, 200);
  // One byte more than the limit is enough for 413.
  auto over = upload(at_limit + "x");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body.value("code", ""), "too_large");
  // A chunked request declares no total length, so the limit has to be applied to the bytes as
  // they arrive. One byte over it must give the same code as the declared case.
  auto [status, body] =
      raw_request(ta_.port(),
                  "POST /api/designer/fonts HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                  designer::FONT_UPLOAD_MAX + 1);
  EXPECT_EQ(status, 413);
  EXPECT_NE(body.find("too_large"), std::string::npos);
}

// A file already under the stored name stays as it is; the reply is about that file.
TEST_F(FontRoutesTest, UploadNeverReplacesAFileUnderItsName) {
  start();
  const std::string font = named_font("Upload", "Regular", "Upload-Regular");
  // Works out the name the upload will get and puts other content there first, a clash that real
  // uploads reach only when name and digest prefix both agree.
  const fs::path target = fonts() / "uploaded" / ("Upload-Regular-" + util::sha256_hex(font).substr(0, 8) + ".ttf");
  struct Case {
    const char* name;
    std::string existing;
    int status;
  } cases[] = {
      {"another font", named_font("Squatter", "Regular", "Squatter"), 200},
      {"not a font", "not a font at all", 400},
  };
  for (const auto& c : cases) {
    // Replaces what the case before left, so each case starts with its own content under the name.
    write_file(target, c.existing);
    auto r = upload(font);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.raw;
    // The reply describes what lies under the name, not what was sent: the font found there is
    // reported as "Squatter", and a file that is no font gives 400.
    if (c.status == 200) {
      EXPECT_EQ(r.body["stored"], true) << c.name;
      EXPECT_EQ(r.body["font"]["family"], "Squatter") << c.name;
    }
    // Whatever the status, the bytes that were there first must be untouched.
    EXPECT_EQ(read_text(target), c.existing) << c.name;
    size_t files = 0;
    for (auto& e : fs::directory_iterator(target.parent_path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << c.name;  // no temporary file left, nothing stored beside it
  }
}

TEST_F(FontRoutesTest, ConcurrentUploadsOfOneFontStoreOneWholeFile) {
  start();
  // With no PostScript name the uploads are not matched as duplicates, so each of the six expects
  // "stored" true regardless of which one finishes first.
  const std::string font = named_font("Racing", "Regular", "");
  std::vector<JsonReply> replies(6);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that already has its full size, so the replies
  // need no lock.
  for (auto& r : replies) threads.emplace_back([&] { r = upload(font); });
  // The replies may be read only after the joins; until then the threads may still be writing
  // them.
  for (auto& t : threads) t.join();
  for (auto& r : replies) {
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["stored"], true);
    EXPECT_EQ(r.body["font"], replies[0].body["font"]);
  }
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(fonts() / "uploaded")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);  // no temporary file left
  std::ifstream in(files[0], std::ios::binary);
  // Comparing the whole content rules out a file that is cut short or mixed from several writers.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), font);
}

TEST_F(FontRoutesTest, ClosedGateHidesTheRoutes) {
  // An empty feature list closes the gate. List, upload and file route then answer 404, as if they
  // did not exist, instead of a refusal that would reveal them.
  app().settings.set("dev_features", Json::array());
  start();
  EXPECT_EQ(call("GET", "/api/designer/fonts").status, 404);
  EXPECT_EQ(upload(named_font("X", "R", "X")).status, 404);
  EXPECT_EQ(call("GET", "/designer/font/0123456789abcdef").status, 404);
}

// A font file or folder the disk cannot read is named in the list (below its source, never its
// path) and its id answers the read's failure, never "not found"; a failed read is not kept, so
// the font is back once the disk reads again.
TEST_F(FontRoutesTest, FontsTheDiskCannotReadAreNamedAndComeBack) {
  write_file(fonts() / "Read.ttf", named_font("Read", "Regular", "Read"));
  write_file(fonts() / "sub" / "Deeper.ttf", named_font("Deeper", "Regular", "Deeper"));
  start();
  // Looks a font up in a fresh list and gives an empty string when it is absent; an empty id
  // therefore also means "not listed".
  const auto id_of = [&](const std::string& family) {
    for (const auto& e : list()) if (e["family"] == family) return e["id"].get<std::string>();
    return std::string();
  };
  const struct {
    const char* name;
    // Held as a function so that the fault starts within the loop, after the file is written and
    // its id fetched, and not when the table is built.
    std::function<void()> fault;
    const char* family;  // the font that cannot be read
    // The exact value of the reply's "unreadable" array. Names are relative to the source folder,
    // such as "sub/Deeper.ttf"; when a folder cannot be listed, the folder itself is named and not
    // the fonts in it.
    Json unreadable;
    bool seen_before;  // the font was read once before the fault
  } cases[] = {
      {"the disk fails the file's reads", [&] { ta_.faults().fail_reads_under(fonts() / "Read.ttf", EIO); }, "Read",
       Json::array({Json{{"name", "Read.ttf"}, {"reason", "Input/output error"}, {"source", "folder"}}}), true},
      {"no permission to open a file not read yet", [&] { ta_.faults().fail_opens_under(fonts() / "sub", EACCES); }, "Deeper",
       Json::array({Json{{"name", "sub/Deeper.ttf"}, {"reason", "Permission denied"}, {"source", "folder"}}}), false},
      {"a folder that cannot be listed", [&] { ta_.faults().fail_listings_under(fonts() / "sub", EACCES); }, "Deeper",
       Json::array({Json{{"name", "sub"}, {"reason", "Permission denied"}, {"source", "folder"}}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changed, so that no earlier read of it counts.
    const std::string file = std::string(c.family) == "Read" ? "Read.ttf" : "sub/Deeper.ttf";
    // The weight grows with the case, 400, 500 and 600, so the content differs each time as well
    // as the file's time.
    write_file(fonts() / file, named_font(c.family, "Regular", c.family, 400 + 100 * (&c - cases)));
    const fs::path path = fonts() / file;
    // Moves the time forward by 1, 2 or 3 seconds, so that the change shows even where file times
    // are coarse.
    const auto later = fs::last_write_time(path) + std::chrono::seconds(&c - cases + 1);
    fs::last_write_time(path, later);
    std::string id;
    // The id has to be fetched before the fault, since the font is missing from the list while it
    // lasts.
    if (c.seen_before) id = id_of(c.family);
    c.fault();
    auto r = call("GET", "/api/designer/fonts");
    // One unreadable file or folder must not fail the whole list; the rest is still served with
    // 200.
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["unreadable"], c.unreadable) << r.raw;
    EXPECT_EQ(r.raw.find(ta_.base_dir().string()), std::string::npos) << r.raw;
    for (const auto& e : r.body["fonts"]) EXPECT_NE(e["family"], c.family);
    // Only the first case goes on to ask for the file. The second has no id, because its font was
    // not listed before the fault, and the folder case is left out by name.
    if (!id.empty() && std::string(c.name) != "a folder that cannot be listed") {
      auto font = call("GET", "/designer/font/" + id);
      // A failed read is a server error with its own code, so a client can tell it from a font
      // that is gone.
      EXPECT_EQ(font.status, 500) << font.raw;
      EXPECT_TRUE(font.body.is_object() && font.body.value("code", "") == "file_unreadable") << font.raw;
      EXPECT_EQ(font.raw.find(ta_.base_dir().string()), std::string::npos) << font.raw;
    }
    ta_.faults().stop_failing();
    // The font is listed again without being rewritten, so the failure was not remembered as the
    // file's state.
    EXPECT_FALSE(id_of(c.family).empty());
    // With nothing to report the key is left out altogether; it is not sent as an empty array.
    EXPECT_FALSE(call("GET", "/api/designer/fonts").body.contains("unreadable"));
  }
}

}  // namespace
}  // namespace tollmark::test
