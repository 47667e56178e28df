/*
 * Tests the HTTP side of the page against a running app: the feature switch, the front-end assets,
 * the download route with its file names, and the part list read from a folder of part files.
 * Requests go through the test client or call_json; raw_head opens its own socket where the header
 * bytes themselves matter. The part library tests write folders into the scratch folder and must
 * each point the autoprep_parts_root setting there themselves. Settings are changed while the app
 * runs and count from the next request.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "autoprep_fixture.hpp"
#include "prep/parts_root.hpp"
#include "support/resource_folder.hpp"
#include "util/text.hpp"
#include "web/attachment.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

// The reply's head as it came over the wire (the HTTP client decodes header values).
std::string raw_head(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Connection: close makes the server end the stream, which is what ends the read loop below;
    // on a connection kept open recv would wait for more. The target goes out as written, so
    // percent escapes reach the server unchanged.
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // A failed connection or a short send gives an empty string. The cut also takes the line break
  // of the last header, so a search that ends in one needs another header after it.
  return reply.substr(0, reply.find("\r\n\r\n"));
}

TEST_F(AutoprepTest, TheRoutesAnswerOnlyWithPrepressOn) {
  auto c = t_.client();
  EXPECT_EQ(c->Get("/api/autoprep/parts")->status, 200);
  // An empty request may be refused for its content; only 501 would mean that no handler stands
  // behind the route.
  for (const char* path : {"/api/autoprep/upload", "/api/autoprep/mask", "/api/autoprep/prep"})
    EXPECT_NE(post(path, Json::object()).status, 501) << path;
  EXPECT_EQ(c->Get("/api/autoprep/download/abc")->status, 404);

  // The setting is read while requests are served, so emptying the list closes the routes without
  // a restart.
  app().settings.set("dev_features", Json::array());
  auto off = test::call_json(t_, "GET", "/api/autoprep/parts");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.body["error"], util::replace_all(t("err_feature_not_enabled"), "{feature}", "prepress"));
  EXPECT_EQ(post("/api/autoprep/mask", Json{{"layer", "white"}}).status, 404);
}

TEST_F(AutoprepTest, TheShippedFrontEndLoadsWithItsAssetsTyped) {
  auto c = t_.client();
  auto page = c->Get("/autoprep");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("/autoprep/assets/autoprep.js?v="), std::string::npos);
  EXPECT_NE(page->body.find("/autoprep/assets/autoprep.css?v="), std::string::npos);
  EXPECT_NE(page->body.find("window.__AUTOPREP_ASSET_VERSION__"), std::string::npos);
  auto js = c->Get("/autoprep/assets/autoprep.js");
  ASSERT_EQ(js->status, 200);
  EXPECT_EQ(js->get_header_value("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_NE(js->body.find("/api/autoprep/upload"), std::string::npos);
}

// A program folder that is its own resource folder: the front end is read from it.
class OwnFrontEnd : public AutoprepTest {
 protected:
  void prepare(core::App& a) override { test::own_resource_folder(a); }
};

TEST_F(OwnFrontEnd, AssetsTakeTheTypeTableAndUnknownNamesATextNotFound) {
  const fs::path root = base_dir() / "autoprep_module" / "frontend";
  for (const char* name : {"autoprep.html", "autoprep.css", "autoprep.js", "app/Logo.PNG", "scripts/extra.js",
                           "other.css", "data.json", "font.woff2", "blob.xyz", "sub/inner.txt"})
    test::write_file(root / name, "x");
  test::write_file(base_dir() / "x", "outside");
  auto c = t_.client();
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is matched whatever its case (Logo.PNG), subfolders are served, and an extension
  // outside the table gets application/octet-stream.
  for (const auto& k : std::vector<Case>{{"autoprep.css", "text/css; charset=utf-8"},
                                         {"autoprep.js", "application/javascript; charset=utf-8"},
                                         {"app/Logo.PNG", "image/png"},
                                         {"scripts/extra.js", "application/javascript; charset=utf-8"},
                                         {"other.css", "text/css; charset=utf-8"},
                                         {"data.json", "application/json; charset=utf-8"},
                                         {"font.woff2", "font/woff2"},
                                         {"blob.xyz", "application/octet-stream"}}) {
    SCOPED_TRACE(k.path);
    auto r = c->Get(std::string("/autoprep/assets/") + k.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type);
    EXPECT_EQ(r->get_header_value("Content-Disposition"), "");
  }
  // %2F and %2E decode to a slash and a dot, so three of these names climb out of the folder once
  // decoded. A folder and a missing file get the very same answer.
  for (const char* bad : {"..%2Fx", "a/..%2F..%2Fx", "sub", "missing.js", "%2E%2E/x"}) {
    SCOPED_TRACE(bad);
    auto r = c->Get(std::string("/autoprep/assets/") + bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "AutoPrep asset not found");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  }
}

TEST_F(AutoprepTest, DownloadFindsTheSafeIdAndNamesTheFileAsAsked) {
  test::write_file(work_dir() / "AbC1_prepped.pdf", "%PDF-1.4 prepared");
  // The id a.b_c below reduces to abc. Only a source exists for it, which the download route must
  // not hand out.
  test::write_file(work_dir() / "abc_source.pdf", "%PDF-1.4 source only");
  auto c = t_.client();
  struct Case {
    const char* path;
    const char* disposition;
  };
  // All three ids reduce to AbC1 and find the same file, while the offered name follows the id as
  // asked. In the plain filename a quote or an accented letter becomes one underscore, even though
  // the letter takes two UTF-8 bytes; filename* then carries the exact name in percent encoding.
  // AbC-1 needs no replacement and gets no filename*.
  for (const auto& k : std::vector<Case>{
           {"AbC-1", "attachment; filename=\"autoprep_AbC-1.pdf\""},
           {"AbC%22%3B1", "attachment; filename=\"autoprep_AbC_;1.pdf\"; filename*=UTF-8''autoprep_AbC%22%3B1.pdf"},
           {"AbC%C3%A91", "attachment; filename=\"autoprep_AbC_1.pdf\"; filename*=UTF-8''autoprep_AbC%C3%A91.pdf"}}) {
    SCOPED_TRACE(k.path);
    auto r = c->Get(std::string("/api/autoprep/download/") + k.path);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, "%PDF-1.4 prepared");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    const std::string head = raw_head(t_.port(), std::string("/api/autoprep/download/") + k.path);
    EXPECT_NE(head.find("\r\nContent-Disposition: " + std::string(k.disposition) + "\r\n"), std::string::npos) << head;
  }
  // Line breaks in the id never reach a header as they stand: the transport may refuse such a
  // path, and when it is served the name is encoded.
  const std::string broken = raw_head(t_.port(), "/api/autoprep/download/AbC%0D%0A1");
  ASSERT_EQ(broken.rfind("HTTP/1.1 ", 0), 0u) << broken;
  if (broken.rfind("HTTP/1.1 200", 0) == 0) {
    EXPECT_NE(broken.find("\r\nContent-Disposition: attachment; filename=\"autoprep_AbC__1.pdf\"; "
                          "filename*=UTF-8''autoprep_AbC%0D%0A1.pdf\r\n"),
              std::string::npos)
        << broken;
  } else {
    EXPECT_EQ(broken.rfind("HTTP/1.1 404", 0), 0u) << broken;
  }
  EXPECT_EQ(web::attachment_disposition("autoprep_AbC\r\n1.pdf"),
            "attachment; filename=\"autoprep_AbC__1.pdf\"; filename*=UTF-8''autoprep_AbC%0D%0A1.pdf");
  EXPECT_EQ(web::attachment_disposition("a b/c.pdf"), "attachment; filename=\"a b/c.pdf\"");

  for (const char* missing : {"a.b_c", "never", "-"}) {
    auto r = test::call_json(t_, "GET", std::string("/api/autoprep/download/") + missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(r.body["error"], t("err_not_found")) << missing;
  }
}

TEST(AutoprepSafeId, OnlyLettersAndDigitsUpToSixteen) {
  EXPECT_EQ(autoprep_safe_id("AbC-1"), "AbC1");
  EXPECT_EQ(autoprep_safe_id("a.b_c"), "abc");
  EXPECT_EQ(autoprep_safe_id("abcdefghijklmnopqrst"), "abcdefghijklmnop");
  // When no letter or digit is left the result is x, so the id put into a file name is never
  // empty.
  EXPECT_EQ(autoprep_safe_id("-"), "x");
  EXPECT_EQ(autoprep_safe_id("\xC3\xA9"), "x");
  // Dots and slashes go, so the result is a single name and cannot lead into another folder.
  EXPECT_EQ(autoprep_safe_id("../../etc/passwd"), "etcpasswd");
}

class PartLibrary : public AutoprepTest {
 protected:
  fs::path root() { return scratch_.path() / "parts"; }
  void part(const std::string& rel, const std::string& first_line) { test::write_file(root() / rel, first_line + "\n"); }
  Json list() { return test::call_json(t_, "GET", "/api/autoprep/parts").body; }
};

TEST_F(PartLibrary, ListsVisibleFoldersByTheirChosenPartFileInNameOrder) {
  // The file named after its folder is preferred, so zz.ksj beside it has no say in the result.
  part("Cup12/Cup12.KSJ", "KSJ,ABC-123,,100,50");
  part("Cup12/zz.ksj", "KSJ,OTHER,,1,1");
  // Spaces around the fields and the case of the first one do not matter. The length is the fourth
  // field and the diameter the fifth, here 80 and 60.
  part("A/A.KSJ", "ksj , P7 , 5 , 80 , 60 , 15");
  part("b/x.ksj", "KSJ,P9,,10,20");
  part("c/c.KSJ", "KSJ,P7,0,80");  // invalid preferred file hides a valid other one
  part("c/other.KSJ", "KSJ,P7,0,80,60");
  // The byte order mark becomes part of the first field, which then no longer reads KSJ, and the
  // folder is left out. The blank first line below has the same effect, as later lines are not
  // consulted.
  part("bom/bom.KSJ", "\xEF\xBB\xBFKSJ,P1,,10,10");
  part("blank/blank.KSJ", "\nKSJ,P1,,10,10");
  part("inf/inf.KSJ", "KSJ,P1,,inf,10");
  part(".git/.git.KSJ", "KSJ,G,,10,10");
  part("$RECYCLE.BIN/$RECYCLE.BIN.KSJ", "KSJ,R,,10,10");
  part("System Volume Information/x.KSJ", "KSJ,S,,10,10");
  part("loose.KSJ", "KSJ,L,,10,10");
  fs::create_directories(root() / "empty");
  app().settings.set("autoprep_parts_root", "  " + root().string() + "  ");

  const Json body = list();
  EXPECT_EQ(body["parts_root"], root().string());
  // The width is the circumference: 60 * pi = 188.496 mm, given as 188.5, and divided by 25.4 it
  // is 7.421 in. The height is the length. Names sort whatever their case; byte order would put
  // Cup12 before b.
  const Json expected = Json::array({
      Json{{"name", "A"}, {"media", "P7"}, {"length_mm", 80.0}, {"max_diameter_mm", 60.0}, {"width_mm", 188.5},
           {"height_mm", 80.0}, {"width_in", 7.421}, {"height_in", 3.15}},
      Json{{"name", "b"}, {"media", "P9"}, {"length_mm", 10.0}, {"max_diameter_mm", 20.0}, {"width_mm", 62.83},
           {"height_mm", 10.0}, {"width_in", 2.474}, {"height_in", 0.394}},
      Json{{"name", "Cup12"}, {"media", "ABC-123"}, {"length_mm", 100.0}, {"max_diameter_mm", 50.0},
           {"width_mm", 157.08}, {"height_mm", 100.0}, {"width_in", 6.184}, {"height_in", 3.937}},
  });
  EXPECT_EQ(body["parts"], expected) << body.dump(1);
}

// A part file the App's file system cannot read, or whose first line runs past its bound, leaves
// its folder out; the others stay listed, and one that cannot be read (its folder or its file) is
// named with the reason.
TEST_F(PartLibrary, APartFileThatCannotBeReadLeavesItsFolderOutAndIsNamed) {
  part("A/A.KSJ", "KSJ,P7,,80,60");
  part("b/b.KSJ", "KSJ,P9,,10,20");
  part("c/c.KSJ", "KSJ,P9,,10,20");
  // The line is valid but for 70000 trailing spaces, which take it past the bound. Such a folder
  // is left out without being named as unreadable, hence the empty list below.
  part("long/long.KSJ", "KSJ,P1,,10,10" + std::string(70000, ' '));
  app().settings.set("autoprep_parts_root", root().string());
  const auto names = [](const Json& body) {
    std::vector<std::string> out;
    for (const auto& p : body["parts"]) out.push_back(p["name"].get<std::string>());
    return out;
  };
  Json body = list();
  EXPECT_EQ(names(body), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(body["unreadable"], Json::array());
  // When the folder itself cannot be read there is no file to name and that field is empty; when
  // the folder can be listed but the file does not open, the chosen file is named.
  const struct {
    const char* name;
    int error;
    bool opens_only;  // the file may be looked at, not read (no permission)
    Json unreadable;
  } cases[] = {
      {"its folder", EIO, false, Json{{"name", "b"}, {"file", ""}, {"reason", std::strerror(EIO)}}},
      {"its file", EACCES, true, Json{{"name", "b"}, {"file", "b.KSJ"}, {"reason", std::strerror(EACCES)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.opens_only) t_.faults().fail_opens_under(root() / "b", c.error);
    else t_.faults().fail_reads_under(root() / "b", c.error);
    body = list();
    EXPECT_EQ(names(body), (std::vector<std::string>{"A", "c"}));
    EXPECT_EQ(body["unreadable"], Json::array({c.unreadable})) << body.dump();
    t_.faults().stop_failing();
  }
  EXPECT_EQ(names(list()), (std::vector<std::string>{"A", "b", "c"}));
}

TEST_F(PartLibrary, NoRootOrAnEmptyRoot) {
  app().settings.set("autoprep_parts_root", (scratch_.path() / "none").string());
  app().settings.set("machine", "");
  Json body = list();
  // No folder found gives null, whereas a folder that exists but holds no parts is still reported
  // below, so a caller can tell the two apart.
  EXPECT_TRUE(body["parts_root"].is_null());
  EXPECT_EQ(body["parts"], Json::array());
  fs::create_directories(root());
  app().settings.set("autoprep_parts_root", root().string());
  body = list();
  EXPECT_EQ(body["parts_root"], root().string());
  EXPECT_EQ(body["parts"], Json::array());
}

TEST_F(PartLibrary, CandidatesDropFoldersNamedAgainInOtherLettersOrSlashes) {
  struct Case {
    const char* machine;
    const char* override_root;
    std::vector<std::string> expected;
  };
  // The override comes first, then the folder of the machine in the settings, then the rest. Names
  // that differ only in case, slash direction or a trailing slash count as one folder, and the
  // earlier spelling is kept: the override stands with its own slashes and loses only its outer
  // spaces.
  for (const auto& k : std::vector<Case>{
           {"Tarnel", "", {"C:\\TarnelPart", "C:\\OsvikPart", "C:\\Brenmar360MPart"}},
           {"Tarnel", " c:/tarnelpart/ ", {"c:/tarnelpart/", "C:\\OsvikPart", "C:\\Brenmar360MPart"}},
           {"Osvik 360", "D:\\Parts", {"D:\\Parts", "C:\\OsvikPart", "C:\\TarnelPart", "C:\\Brenmar360MPart"}},
           {"unknown", "C:/OSVIKPART", {"C:/OSVIKPART", "C:\\TarnelPart", "C:\\Brenmar360MPart"}}}) {
    SCOPED_TRACE(std::string(k.machine) + " / " + k.override_root);
    app().settings.set("machine", k.machine);
    app().settings.set("autoprep_parts_root", k.override_root);
    EXPECT_EQ(parts_root_candidates(app()), k.expected);
  }
}

}  // namespace
}  // namespace tollmark::prep
