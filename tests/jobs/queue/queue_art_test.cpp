// An item's art by version, uploads of new versions and the job page.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>

#include "jobs/queue/queue_fixture.hpp"
#include "web/form_upload.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Default upload content. It passes the content checks: the refused cases below swap it for
// "GIF89a....", which has no PDF header, and for "%P", which is too short.
const std::string PDF = "%PDF-1.7\nbody\n%%EOF\n";

// Each test drives the served app over HTTP and then compares up to three views of the result: the
// reply, the files in a folder and the item's versions column. The fixture pins art_ as the sole
// art folder, so a file made in any other temp folder counts as outside it.
class QueueArt : public test::QueueTest {
 protected:
  // Returns the whole reply without checking it, so the same helper serves accepted and refused
  // uploads. Several threads call it at once in ConcurrentUploadsAreAllKept, so it must keep no
  // state in the fixture.
  test::JsonReply upload(int64_t id, const std::string& name, const std::string& content = PDF) {
    return test::post_multipart(ta_, "/api/queue/" + std::to_string(id) + "/upload-version", {{"file", name, content}});
  }
  // Lists one level only, names of subfolders included. The set makes comparisons independent of
  // directory order, and a folder that does not exist throws instead of giving an empty set.
  std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  // The column holds a JSON array as text, or empty text for an item that has had no version yet.
  // Both are returned as an array, so callers can compare sizes and contents without a special
  // case.
  Json versions_of(int64_t id) {
    const Json v = item_row(id)["versions"];
    return v.get<std::string>().empty() ? Json::array() : Json::parse(v.get<std::string>());
  }
};

// Version 1 is the source path and the versions list starts at 2. For the first item here 1 is
// Src.pdf, 2 is V2.pdf, 3 is the listed file that was never written, and 4 is past the end of the
// list.
TEST_F(QueueArt, ServesEachVersionByNumber) {
  const std::string src = test::write_file(art_.path() / "Src.pdf", "%PDF-src").string();
  const std::string v2 = test::write_file(art_.path() / "V2.pdf", "%PDF-v2").string();
  const std::string deleted = (art_.path() / "gone.pdf").string();
  const auto id = item({{"source_path", src}, {"versions", Json::array({v2, deleted}).dump()}});
  // An empty source still holds number 1: v=1 answers 404, and V2.pdf stays number 2 instead of
  // moving up.
  const auto no_source = item({{"source_path", ""}, {"versions", Json::array({v2}).dump()}});
  // The stray file does exist, so its 403 below comes from where it lies and not from a failed
  // lookup.
  test::TempDir outside;
  const std::string stray = test::write_file(outside.path() / "secret.pdf", "%PDF-secret").string();
  const auto escaped = item({{"source_path", stray}});

  auto c = ta_.client();
  struct Case {
    std::string url;
    int status;
    std::string body;
  };
  const std::string base = "/api/queue/" + std::to_string(id) + "/art";
  // A version that is not a number falls back to the source, while a number outside the list is
  // 404. The two must stay apart: "x" serves Src.pdf, "0" serves nothing.
  for (const auto& k : std::vector<Case>{{base, 200, "%PDF-src"},
                                         {base + "?v=x", 200, "%PDF-src"},
                                         {base + "?v=2", 200, "%PDF-v2"},
                                         {base + "?v=0", 404, ""},
                                         {base + "?v=3", 404, ""},
                                         {base + "?v=4", 404, ""},
                                         {"/api/queue/" + std::to_string(no_source) + "/art?v=1", 404, ""},
                                         {"/api/queue/" + std::to_string(no_source) + "/art?v=2", 200, "%PDF-v2"},
                                         {"/api/queue/" + std::to_string(escaped) + "/art", 403, ""},
                                         {"/api/queue/999/art", 404, ""}}) {
    auto r = c->Get(k.url);
    ASSERT_TRUE(r) << k.url;
    EXPECT_EQ(r->status, k.status) << k.url;
    if (k.status == 200) {
      EXPECT_EQ(r->body, k.body) << k.url;
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
      EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment; filename=\""), std::string::npos);
    }
  }
  // Both replies are 404, so only the error text tells a missing version file from a missing item.
  EXPECT_EQ(call("GET", base + "?v=3").body["error"], t("err_version_file_not_found"));
  EXPECT_EQ(call("GET", "/api/queue/999/art").body["error"], t("err_item_not_found"));
  EXPECT_EQ(c->Get(base + "?v=2")->get_header_value("Content-Disposition"), "attachment; filename=\"V2.pdf\"");
}

TEST_F(QueueArt, UploadsTakeFreeSafeNamesBesideTheSource) {
  // The source sits in a subfolder, so a version saved in the art folder's root instead of beside
  // the source would fail the path check.
  const std::string src = art_file("jobs/Card.pdf");
  const auto id = item({{"source_path", src}});
  const fs::path dir = art_.path() / "jobs";

  struct Case {
    std::string name;
    std::string saved;
    int version;
  };
  int n = 0;
  // The rows run in order against one item and build on each other. My_proof.pdf is free the first
  // time, then taken, so the next two uploads get _1 and _2; Card.pdf meets the source itself and
  // gets _1. A Windows device name gets a leading underscore, accents are dropped, each slash or
  // backslash becomes an underscore, and the leading dot of ".pdf" goes.
  for (const auto& k : std::vector<Case>{{"My proof.pdf", "My_proof.pdf", 2},
                                         {"My proof.pdf", "My_proof_1.pdf", 3},
                                         {"My proof.pdf", "My_proof_2.pdf", 4},
                                         {"con.pdf", "_con.pdf", 5},
                                         {"PROOF.PDF", "PROOF.PDF", 6},
                                         {"Card.pdf", "Card_1.pdf", 7},
                                         {"\xC3\xA9t\xC3\xA9/..\\x.pdf", "ete_.._x.pdf", 8},
                                         {".pdf", "pdf", 9}}) {
    auto r = upload(id, k.name);
    ASSERT_EQ(r.status, 200) << k.name << " " << r.raw;
    EXPECT_EQ(r.body["version"], k.version) << k.name;
    EXPECT_EQ(r.body["path"], (dir / k.saved).string()) << k.name;
    EXPECT_TRUE(fs::is_regular_file(dir / k.saved)) << k.name;
    ++n;
  }
  // The source is not stored in the list: eight uploads make eight entries, though the last one is
  // version 9.
  EXPECT_EQ(versions_of(id).size(), static_cast<size_t>(n));
  EXPECT_EQ(versions_of(id)[0], (dir / "My_proof.pdf").string());
}

TEST_F(QueueArt, RefusedUploadsLeaveNothingBehind) {
  const std::string src = art_file("Card.pdf");
  const auto id = item({{"source_path", src}});
  const auto before = names_in(art_.path());

  struct Case {
    const char* label;
    std::string name, content;
    int status;
    std::string error;
  };
  // The long name is over the bound by the four bytes of ".pdf", and is the one row answered with
  // 422 instead of 400. The other rows each break one check on the name or the content.
  for (const auto& k : std::vector<Case>{
           {"not named pdf", "a.png", PDF, 400, t("err_pdf_files_only")},
           {"not a pdf", "fake.pdf", "GIF89a....", 400, t("err_pdf_no_header")},
           {"too small", "tiny.pdf", "%P", 400, t("err_pdf_too_small")},
           {"a name past the bound", std::string(web::MAX_UPLOAD_NAME_BYTES, 'n') + ".pdf", PDF, 422,
            core::fill(t("err_file_name_too_long"), Json{{"max", web::MAX_UPLOAD_NAME_BYTES}})},
       }) {
    auto r = upload(id, k.name, k.content);
    EXPECT_EQ(r.status, k.status) << k.label;
    EXPECT_EQ(r.body["error"], k.error) << k.label;
  }
  // The file arrives under a field other than "file", which counts as no upload at all even though
  // its name and content are fine.
  auto none = test::post_multipart(ta_, "/api/queue/" + std::to_string(id) + "/upload-version", {{"other", "a.pdf", PDF}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], t("error_no_file_uploaded"));
  auto missing = upload(999, "a.pdf");
  EXPECT_EQ(missing.status, 404);
  // One comparison after all the refusals is enough, since a file left by any of them would still
  // be in the folder.
  EXPECT_EQ(names_in(art_.path()), before);
  EXPECT_EQ(versions_of(id), Json::array());

  // A version the disk would not make durable (the art folder's sync fails once it is placed) is
  // taken back: refused with its code, nothing left, nothing listed.
  ta_.faults().before_folder_sync([&](const fs::path& dir) { return dir == art_.path() ? EIO : 0; });
  auto unsynced = upload(id, "unsynced.pdf");
  // The fault has to be cleared here, because the ten uploads below sync the same folder and must
  // succeed.
  ta_.faults().before_folder_sync({});
  EXPECT_GE(unsynced.status, 500) << unsynced.raw;
  EXPECT_FALSE(unsynced.body.value("code", "").empty()) << unsynced.raw;
  EXPECT_EQ(names_in(art_.path()), before);
  EXPECT_EQ(versions_of(id), Json::array());

  // Ten versions: the eleventh is refused before anything is written.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(upload(id, "v.pdf").status, 200);
  // The bound counts list entries alone: ten uploads are accepted although the source makes eleven
  // files for the item.
  const auto full = names_in(art_.path());
  auto eleventh = upload(id, "v.pdf");
  EXPECT_EQ(eleventh.status, 409);
  EXPECT_EQ(eleventh.body["error"], t("err_too_many_versions"));
  EXPECT_EQ(names_in(art_.path()), full);
  EXPECT_EQ(versions_of(id).size(), 10u);
}

// A source inside the app's own library folder is the exception to saving beside the source: the
// version goes to the pinned art folder and the library folder keeps its single file.
TEST_F(QueueArt, VersionsOfLibraryFilesGoToThePinnedFolder) {
  const fs::path lib = ta_.base_dir() / "ProcessedPDFs" / "Library" / "ab" / "abcd";
  const std::string src = art_file("Card.pdf", lib);
  const auto id = item({{"source_path", src}});
  auto r = upload(id, "New.pdf");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["path"], (art_.path() / "New.pdf").string());
  EXPECT_EQ(names_in(lib), (std::set<std::string>{"Card.pdf"}));

  // The only pinned folder now does not exist. The upload is refused rather than falling back to
  // the library folder of the source.
  app().settings.set("art_folders", Json::array({(art_.path() / "missing").string()}));
  auto refused = upload(id, "Other.pdf");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["error"], t("err_no_art_folder_available"));
}

TEST_F(QueueArt, ConcurrentUploadsAreAllKept) {
  const auto id = item({{"source_path", art_file("Card.pdf")}});
  std::vector<std::thread> threads;
  // Each thread writes its own element, so no lock is needed, and the vector must not be resized
  // while they run. The values are read only after every join.
  std::vector<int> status(6);
  for (size_t i = 0; i < status.size(); ++i)
    threads.emplace_back([&, i] { status[i] = upload(id, "Same.pdf").status; });
  for (auto& th : threads) th.join();
  for (int s : status) EXPECT_EQ(s, 200);
  const Json versions = versions_of(id);
  // Six replies of 200 with fewer than six entries would mean that one upload overwrote another's
  // change to the list.
  ASSERT_EQ(versions.size(), status.size());
  std::set<std::string> distinct;
  for (const auto& v : versions) {
    distinct.insert(v.get<std::string>());
    EXPECT_TRUE(fs::is_regular_file(v.get<std::string>()));
  }
  // Catches two uploads that were given the same free name: the list would still have six entries,
  // but fewer distinct paths.
  EXPECT_EQ(distinct.size(), status.size());
}

TEST_F(QueueArt, JobPageCarriesTheItemId) {
  // The ids must rise. The item() helper returns the highest id in the table, so inserting 7 after
  // 123456 would return 123456 and stop the test.
  for (int64_t wanted : {7, 123456}) {
    const int64_t id = item({{"id", wanted}});
    ASSERT_EQ(id, wanted);
    auto r = ta_.client()->Get("/job/" + std::to_string(id));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("data-item-id=\"" + std::to_string(id) + "\""), std::string::npos) << id;
    EXPECT_EQ(r->body.find("__QITEM_ID__"), std::string::npos);
    EXPECT_NE(r->body.find("id=\"job-box\""), std::string::npos);
  }
}

// The page of an item that is not in the queue (never made, removed, or a number too large for an
// id) is the 404 page, and no job page to fill.
TEST_F(QueueArt, JobPageOfAnItemNotInTheQueueIs404) {
  const int64_t removed = item({});
  {
    // The inner block drops the connection before the page requests start.
    auto conn = db::get_db(app());
    conn.execute("DELETE FROM queue_items WHERE id = ?", {removed});
  }
  // Kept as text because it has more digits than a 64-bit id can hold.
  const std::string too_large = "99999999999999999999999";
  for (const std::string& id : {std::string("999999"), std::to_string(removed), too_large}) {
    SCOPED_TRACE(id);
    auto r = ta_.client()->Get("/job/" + id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // A prefix match, so a charset after the type is accepted.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    EXPECT_EQ(r->body.find("id=\"job-box\""), std::string::npos);
    EXPECT_NE(r->body.find("<a href=\"/\">"), std::string::npos);
  }
}

}  // namespace
}  // namespace tollmark::jobs
