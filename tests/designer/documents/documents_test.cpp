// Creating, reading and replacing design documents: the row and doc.json, revisions and If-Match,
// the checks of a document body, and the body limits of the document routes.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>

#include "core/write_refusal.hpp"
#include "designer/document_gate.hpp"
#include "designer/documents/store.hpp"
#include "designer/documents/validation.hpp"
#include "designer/json_body.hpp"
#include "../designer_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

class DocumentsTest : public DesignerTest {};

TEST_F(DocumentsTest, CreateListReadAndReplace) {
  start();
  Json doc{{"schemaVersion", 2}, {"name", std::string(250, 'n')}, {"partId", std::string(100, 'p')}, {"über", "ß"}};
  auto created = call("POST", "/api/designer/docs", Json{{"doc", doc}, {"extra", 1}}.dump());
  ASSERT_EQ(created.status, 201) << created.raw;
  const Json& s = created.body;
  EXPECT_EQ(s["revision"], 1);
  EXPECT_EQ(s["versions"], 0);
  EXPECT_TRUE(s["lock"].is_null());
  EXPECT_EQ(s["created_at"], s["updated_at"]);
  EXPECT_EQ(s["name"].get<std::string>().size(), 200u);
  EXPECT_EQ(s["part_id"].get<std::string>().size(), 100u);
  // Replies: sorted members, compact, ASCII only, one final line break.
  EXPECT_EQ(created.raw.substr(0, 14), "{\"created_at\":");
  EXPECT_EQ(created.raw.back(), '\n');
  EXPECT_EQ(created.raw.find(": "), std::string::npos);

  // Names are cut by characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 250; ++i) umlauts += "\xC3\xA4";
  auto wide = call("POST", "/api/designer/docs", Json{{"doc", {{"schemaVersion", 1}, {"name", umlauts}}}}.dump());
  EXPECT_EQ(wide.body["name"], umlauts.substr(0, 400));
  const std::string id = s["id"];
  const fs::path file = data_root() / "docs" / id / "doc.json";
  auto stored = test::read_file(file);
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("\"über\":\"ß\""), std::string::npos);  // compact, non-ASCII as itself
  EXPECT_EQ(stored->find("extra"), std::string::npos);

  auto got = call("GET", "/api/designer/docs/" + id);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(nlohmann::json::parse(got.body["doc"].dump()), nlohmann::json::parse(doc.dump()));

  auto second = create();
  auto list = call("GET", "/api/designer/docs");
  ASSERT_EQ(list.body["docs"].size(), 3u);
  EXPECT_EQ(list.body["docs"][0]["id"], id);
  EXPECT_EQ(list.body["docs"][1]["id"], wide.body["id"]);
  EXPECT_EQ(list.body["docs"][2]["id"], second);

  auto put = call("PUT", "/api/designer/docs/" + id, Json{{"doc", {{"schemaVersion", 3}}}}.dump());
  ASSERT_EQ(put.status, 200) << put.raw;
  EXPECT_EQ(put.body["revision"], 2);
  EXPECT_EQ(put.body["name"], "");  // a replace without a name empties it
  EXPECT_FALSE(put.body.contains("doc"));
  EXPECT_EQ(call("GET", "/api/designer/docs/" + id).body["doc"], (Json{{"schemaVersion", 3}}));
  // No temporary file is left beside the document.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) entries += e.path().extension() == ".tmp";
  EXPECT_EQ(entries, 0u);
}

TEST_F(DocumentsTest, IfMatchRevisionChecks) {
  start();
  struct Case {
    const char* if_match;  // nullptr: no header
    int status;
  } cases[] = {
      {nullptr, 200}, {"", 200}, {"\"\"", 200}, {"  \"\"  ", 200}, {"\" \"", 409},
      {"W/\"1\"", 409}, {"*", 409}, {"01", 409}, {"1", 200}, {"\"1\"", 200}, {"2", 409},
  };
  for (const auto& c : cases) {
    const std::string id = create();
    httplib::Headers h;
    if (c.if_match) h.emplace("If-Match", c.if_match);
    auto r = call("PUT", "/api/designer/docs/" + id, Json{{"doc", {{"schemaVersion", 1}}}}.dump(), h);
    EXPECT_EQ(r.status, c.status) << (c.if_match ? c.if_match : "(none)");
    if (c.status == 409) {
      EXPECT_EQ(r.body["code"], "stale");
      EXPECT_EQ(r.body["revision"], 1);
      EXPECT_FALSE(r.body.contains("field"));
    }
  }
  // Two replaces sent with the same revision: the second is stale.
  const std::string id = create();
  const std::string body = Json{{"doc", {{"schemaVersion", 1}}}}.dump();
  EXPECT_EQ(call("PUT", "/api/designer/docs/" + id, body, {{"If-Match", "1"}}).status, 200);
  auto stale = call("PUT", "/api/designer/docs/" + id, body, {{"If-Match", "1"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body["revision"], 2);
}

TEST_F(DocumentsTest, MissingOrMalformedDesignsAnswerNotFoundNamingTheDesign) {
  start();
  const std::string id = create();
  const std::string body = Json{{"doc", {{"schemaVersion", 1}}}}.dump();
  for (std::string bad : {std::string(32, 'a'), std::string("ABCDEF0123456789ABCDEF0123456789"), id.substr(1), id + "0"}) {
    for (auto r : {call("GET", "/api/designer/docs/" + bad), call("PUT", "/api/designer/docs/" + bad, body)}) {
      EXPECT_EQ(r.status, 404) << bad;
      EXPECT_EQ(r.body.value("code", ""), "design_not_found") << bad << ": " << r.raw;
      EXPECT_FALSE(r.body.value("error", "").empty()) << bad;
    }
  }
  // A bad body is refused before the design is looked up.
  EXPECT_EQ(call("PUT", "/api/designer/docs/" + std::string(32, 'a'), "{}").status, 400);
  // A design whose doc.json has gone stays listed but cannot be opened.
  fs::remove(data_root() / "docs" / id / "doc.json");
  EXPECT_EQ(call("GET", "/api/designer/docs/" + id).status, 404);
  EXPECT_EQ(call("GET", "/api/designer/docs").body["docs"].size(), 1u);
}

// A design the list shows whose file cannot be read (no permission, a folder in its place, a damaged
// content): every road that opens it answers a JSON error with its code and the read's own reason,
// never a path, and the document stays listed and as it was.
TEST_F(DocumentsTest, ADesignWhoseFileCannotBeReadIsToldWithTheReason) {
  start();
  const std::string body = Json{{"doc", {{"schemaVersion", 1}, {"name", "Cup"}}}}.dump();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;  // nothing: reads of the design's folder are refused
    const char* reason;
    std::vector<std::pair<const char*, const char*>> roads;  // method, path after the design's
  } cases[] = {
      {"no permission", nullptr,
       "Permission denied", {{"GET", ""}, {"GET", "/versions/1"}}},
      {"a folder in its place",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "Is a directory", {{"GET", ""}, {"PUT", ""}, {"POST", "/versions"}}},
      {"a damaged content", [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << "{\"schemaVersion\": "; },
       "the file's content is damaged", {{"GET", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = create();
    ASSERT_EQ(call("POST", "/api/designer/docs/" + id + "/versions").status, 201);
    const fs::path file = data_root() / "docs" / id / "doc.json";
    if (c.spoil) c.spoil(file);
    else ta_.faults().fail_opens_under(file.parent_path(), EACCES);
    for (const auto& [method, rest] : c.roads) {
      SCOPED_TRACE(std::string(method) + " " + rest);
      auto r = call(method, "/api/designer/docs/" + id + rest, std::string(method) == "PUT" ? body : "");
      EXPECT_EQ(r.status, 500) << r.raw;
      ASSERT_TRUE(r.body.is_object()) << r.raw;
      EXPECT_EQ(r.body.value("code", ""), "file_unreadable") << r.raw;
      EXPECT_EQ(r.body.value("reason", ""), c.reason) << r.raw;
      EXPECT_NE(r.body.value("error", "").find(c.reason), std::string::npos) << r.raw;
      EXPECT_EQ(r.raw.find(ta_.base_dir().string()), std::string::npos) << r.raw;
    }
    ta_.faults().stop_failing();
  }
  EXPECT_EQ(call("GET", "/api/designer/docs").body["docs"].size(), 3u);
}

TEST_F(DocumentsTest, AFailedReplaceKeepsTheFormerDocumentAndRow) {
  start();
  const std::string id = create();
  const fs::path folder = data_root() / "docs" / id;
  const auto before = test::read_file(folder / "doc.json");
  {
    // Another writer holds the database past the busy time-out: the replace fails as a whole, and
    // the caller is told to try again.
    core::Connection blocker = app().db.connect();
    blocker.exec("BEGIN IMMEDIATE");
    auto r = call("PUT", "/api/designer/docs/" + id, Json{{"doc", {{"schemaVersion", 9}, {"name", "New"}}}}.dump());
    EXPECT_EQ(r.status, 503);
    blocker.exec("ROLLBACK");
  }
  EXPECT_EQ(test::read_file(folder / "doc.json"), before);
  auto now = call("GET", "/api/designer/docs/" + id).body;
  EXPECT_EQ(now["revision"], 1);
  EXPECT_EQ(now["name"], "Mug");
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// A full disk where a replace keeps the former content aside under a second name of its file: the
// disk-full answer, the former document and row kept, no name left beside them; the same replace
// goes through once there is room.
TEST_F(DocumentsTest, AFullDiskAtTheFormerContentsLinkIsA507AndLeavesNothing) {
  start();
  const std::string id = create();
  const fs::path folder = data_root() / "docs" / id;
  const auto before = test::read_file(folder / "doc.json");
  const auto names = [&folder] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  };
  const std::set<std::string> names_before = names();
  const std::string body = Json{{"doc", {{"schemaVersion", 9}, {"name", "New"}}}}.dump();
  ta_.faults().fail_links(ENOSPC);
  auto r = call("PUT", "/api/designer/docs/" + id, body);
  ta_.faults().stop_failing();
  EXPECT_EQ(r.status, 507) << r.raw;
  EXPECT_EQ(r.body["error"], app().i18n.t(core::DISK_FULL_KEY)) << r.raw;
  EXPECT_EQ(test::read_file(folder / "doc.json"), before);
  EXPECT_EQ(names(), names_before);
  auto now = call("GET", "/api/designer/docs/" + id).body;
  EXPECT_EQ(now["revision"], 1);
  EXPECT_EQ(now["name"], "Mug");
  auto again = call("PUT", "/api/designer/docs/" + id, body);
  EXPECT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body["revision"], 2);
  EXPECT_EQ(names(), names_before);
}

TEST(DesignDocumentChecks, FrameAndPathRefusals) {
  struct Case {
    const char* body;
    const char* field;  // nullptr: accepted
    const char* code;
  } cases[] = {
      {R"([])", "doc", "invalid"},
      {R"({"doc": []})", "doc", "invalid"},
      {R"({"doc": "x"})", "doc", "invalid"},
      {R"({"other": {}})", "doc", "invalid"},
      {R"({"doc": {}})", "doc.schemaVersion", "invalid"},
      {R"({"doc": {"schemaVersion": true}})", "doc.schemaVersion", "invalid"},
      {R"({"doc": {"schemaVersion": 1.0}})", "doc.schemaVersion", "invalid"},
      {R"({"doc": {"schemaVersion": 2e0}})", "doc.schemaVersion", "invalid"},
      {R"({"doc": {"schemaVersion": -3}})", nullptr, nullptr},
      {R"({"doc": {"schemaVersion": 1, "name": null}})", "doc.name", "invalid"},
      {R"({"doc": {"schemaVersion": 1, "partId": 5}})", "doc.partId", "invalid"},
      {R"({"doc": {"schemaVersion": 1, "text": "/etc", "name": "C:\\x"}})", nullptr, nullptr},
      {R"({"doc": {"schemaVersion": 1, "title": " /etc"}})", "doc.title", "path_refused"},
      {R"({"doc": {"schemaVersion": 1, "text": ["/etc"]}})", "doc.text[0]", "path_refused"},
      {R"({"doc": {"schemaVersion": 1, "name": ["/etc"]}})", "doc.name", "invalid"},
      {R"({"doc": {"schemaVersion": 1, "layers": [{"id": "a:b"}]}})", "doc.layers[0].id", "path_refused"},
      {R"({"doc": {"schemaVersion": 1, "layers": [{"id": "a.b"}]}})", nullptr, nullptr},
      {R"({"doc": {"schemaVersion": 1, "layers": [{"id": ".."}]}})", "doc.layers[0].id", "path_refused"},
      {R"({"doc": {"schemaVersion": 1, "layerName": "a:b"}})", nullptr, nullptr},
      {R"({"doc": {"schemaVersion": 1, "a": {"x": "/p"}, "b": "/q"}})", "doc.b", "path_refused"},
      {R"({"doc": {"schemaVersion": 1, "a": {"x": "/p"}, "b": {"y": "/q"}}})", "doc.b.y", "path_refused"},
      {R"({"doc": {"schemaVersion": 1, "../k": 1}})", "doc.../k", "path_refused"},
      {R"({"doc": {"schemaVersion": 1, "list": ["a\u0000b"]}})", "doc.list[0]", "path_refused"},
      {R"({"doc": {"schemaVersion": 1, "text": "a\u0000b"}})", nullptr, nullptr},
      {R"({"doc": {"schemaVersion": 1, "src": "file:abc", "d": "M 0 0 L 10 10"}})", "doc.src", "path_refused"},
  };
  for (const auto& c : cases) {
    auto refusal = designer::check_doc_body(util::parse_json(c.body));
    if (!c.field) {
      EXPECT_FALSE(refusal) << c.body;
      continue;
    }
    ASSERT_TRUE(refusal) << c.body;
    EXPECT_EQ(refusal->field, c.field) << c.body;
    EXPECT_EQ(refusal->code, c.code) << c.body;
  }
  const std::string id128(128, 'i');
  EXPECT_FALSE(designer::bad_field(Json{{"layerId", id128}}));
  EXPECT_EQ(designer::bad_field(Json{{"layerId", id128 + "i"}}), "layerId");
  EXPECT_FALSE(designer::bad_field(Json{{"layerName", id128 + "i"}}));
  for (const char* yes : {"  /art/x.png", "~", "C:/x", "FILE:abc", "a/../b", "x\\..", ".."})
    EXPECT_TRUE(designer::path_like(yes)) << yes;
  for (const char* no : {"a..b", "...", "C:", "M 0 0 L 10 10", "", "   "}) EXPECT_FALSE(designer::path_like(no)) << no;
  for (const char* yes : {"id", "parent", "layerId", "font_id", "Id"}) EXPECT_TRUE(designer::id_key(yes)) << yes;
  for (const char* no : {"ID", "uid", "identity"}) EXPECT_FALSE(designer::id_key(no)) << no;
  // Deep nesting is walked without recursion.
  Json deep = "/x";
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_TRUE(designer::bad_field(deep));
}

TEST_F(DocumentsTest, RefusalsOverHttpAreDesignerErrors) {
  start();
  auto r = call("POST", "/api/designer/docs", R"({"doc": {"schemaVersion": 1, "src": "C:\\art.png"}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["field"], "doc.src");
  EXPECT_EQ(r.body["code"], "path_refused");
  EXPECT_NE(r.body["error"].get<std::string>().find("doc.src"), std::string::npos);
  // A body not declared as JSON is no document.
  EXPECT_EQ(call("POST", "/api/designer/docs", R"({"doc": {"schemaVersion": 1}})", {}, "text/plain").body["field"], "doc");
  EXPECT_EQ(call("GET", "/api/designer/docs").body["docs"].size(), 0u);
  EXPECT_FALSE(fs::exists(data_root() / "docs") && !fs::is_empty(data_root() / "docs"));
}

// Numbers are kept as written or refused naming their field; a lone surrogate escape is refused
// naming its field, never taken for a body that is not JSON.
TEST_F(DocumentsTest, ValuesThatCannotBeKeptAsWrittenAreRefusedNamingTheirField) {
  start();
  struct Case {
    const char* value;
    const char* code;
  };
  for (const auto& c : {Case{"123456789012345678901234567890", "out_of_range"}, Case{"-9223372036854775809", "out_of_range"},
                        Case{"18446744073709551616", "out_of_range"}, Case{"1e400", "out_of_range"},
                        Case{"-1e400", "out_of_range"}, Case{R"("a\ud800b")", "invalid"}, Case{R"("\udc00")", "invalid"}}) {
    SCOPED_TRACE(c.value);
    const std::string body = std::string(R"({"doc": {"schemaVersion": 1, "layers": [{"x": 1}, {"x": )") + c.value + "}]}}";
    auto r = call("POST", "/api/designer/docs", body);
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_EQ(r.body["field"], "doc.layers[1].x") << r.raw;
    EXPECT_EQ(r.body["code"], c.code) << r.raw;
  }
  EXPECT_EQ(call("GET", "/api/designer/docs").body["docs"].size(), 0u);
  // The 64-bit extremes and a paired surrogate come back as they were written.
  const std::string kept = R"({"doc": {"schemaVersion": 1, "big": 18446744073709551615, "low": -9223372036854775808, "name": "\ud83d\ude00"}})";
  auto made = call("POST", "/api/designer/docs", kept);
  ASSERT_EQ(made.status, 201) << made.raw;
  auto back = call("GET", "/api/designer/docs/" + made.body["id"].get<std::string>());
  EXPECT_NE(back.raw.find(R"("big":18446744073709551615)"), std::string::npos) << back.raw;
  EXPECT_NE(back.raw.find(R"("low":-9223372036854775808)"), std::string::npos) << back.raw;
  EXPECT_EQ(back.body["doc"]["name"], "\xF0\x9F\x98\x80");
}

// The JSON library takes a NUL byte for the end of the text: a document followed by one (and by
// anything else) is no JSON, not the document before it.
TEST_F(DocumentsTest, ANulByteAfterTheDocumentIsRefused) {
  start();
  const std::string doc = R"({"doc": {"schemaVersion": 1, "name": "Mug"}})";
  for (const std::string& tail : {std::string(1, '\0'), std::string("\0", 1) + std::string(600, '['), std::string(" \0 x", 4)}) {
    SCOPED_TRACE(tail.size());
    auto r = call("POST", "/api/designer/docs", doc + tail);
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_EQ(r.body["field"], "doc") << r.raw;
    EXPECT_EQ(r.body["code"], "invalid") << r.raw;
  }
  EXPECT_EQ(call("GET", "/api/designer/docs").body["docs"].size(), 0u);
  // A NUL inside a string, written as its escape, is read as text (here in the free-text name).
  auto kept = call("POST", "/api/designer/docs", R"({"doc": {"schemaVersion": 1, "name": "a\u0000b"}})");
  EXPECT_EQ(kept.status, 201) << kept.raw;
}

// A document is read into a tree of its values; more values than the reader takes are refused as
// too large before the tree grows past them, however few bytes they take.
TEST_F(DocumentsTest, ADocumentOfMoreValuesThanTheReaderTakesIsTooLarge) {
  start();
  auto of_values = [](size_t n, const char* value) {
    std::string text = R"({"doc": {"schemaVersion": 1, "items": [)";
    text.reserve(text.size() + n * 3);
    for (size_t i = 0; i < n; ++i) (text += i ? "," : "") += value;
    return text + "]}}";
  };
  // The body, the document and its schemaVersion are three values; the list is the fourth.
  const size_t room = designer::DESIGNER_JSON_MAX_VALUES - 4;
  auto over = call("POST", "/api/designer/docs", of_values(room + 1, "{}"));
  EXPECT_EQ(over.status, 413) << over.raw.substr(0, 300);
  EXPECT_EQ(over.body["field"], "doc");
  EXPECT_EQ(over.body["code"], "too_large");
  EXPECT_EQ(call("GET", "/api/designer/docs").body["docs"].size(), 0u);
  auto within = call("POST", "/api/designer/docs", of_values(room, "0"));
  EXPECT_EQ(within.status, 201) << within.raw.substr(0, 300);
}

// Only a few document requests are read at once: one that finds every place taken waits a moment,
// then is told to come back, and is served once a place is free.
TEST_F(DocumentsTest, DocumentRequestsBeyondThoseReadAtOnceAreToldToComeBack) {
  start();
  auto gate = app().service<designer::DocumentGate>();
  for (size_t i = 0; i < designer::DESIGNER_DOCUMENTS_AT_ONCE; ++i) ASSERT_TRUE(gate->enter(std::chrono::milliseconds(0)));
  const std::string body = R"({"doc": {"schemaVersion": 1}})";
  auto busy = call("POST", "/api/designer/docs", body);
  EXPECT_EQ(busy.status, 503) << busy.raw;
  EXPECT_EQ(busy.body["code"], "busy");
  EXPECT_EQ(busy.headers.find("Retry-After") != busy.headers.end() ? busy.headers.find("Retry-After")->second : "", "1");
  EXPECT_EQ(call("GET", "/api/designer/docs").body["docs"].size(), 0u);  // other designer routes pass
  gate->leave();
  EXPECT_EQ(call("POST", "/api/designer/docs", body).status, 201);
  gate->leave();
}

TEST_F(DocumentsTest, DocumentsAboveTheServerDefaultAreAcceptedUpToTheirLimit) {
  start();
  // 20 MiB: above the 16 MiB default of in-memory bodies.
  Json doc{{"schemaVersion", 1}, {"blob", std::string(20 * 1048576, 'x')}};
  auto big = call("POST", "/api/designer/docs", Json{{"doc", doc}}.dump());
  ASSERT_EQ(big.status, 201) << big.raw.substr(0, 200);
  // Above 64 MiB: refused by its declared length, before a byte of the body is read, with the
  // designer's own answer; a plain 404 while the designer is off.
  const std::string head = "POST /api/designer/docs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(designer::DESIGNER_DOC_MAX_BYTES + 1) + "\r\n\r\n";
  auto [status, body] = raw_request(ta_.port(), head);
  EXPECT_EQ(status, 413);
  Json refused = Json::parse(body, nullptr, false);
  EXPECT_EQ(refused["code"], "too_large");
  EXPECT_EQ(refused["field"], "doc");
  app().settings.set("dev_features", Json::array());
  EXPECT_EQ(raw_request(ta_.port(), head).first, 404);
}

}  // namespace
}  // namespace tollmark::test
