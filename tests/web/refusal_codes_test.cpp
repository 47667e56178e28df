// A malformed request to an API route is refused with a JSON answer that carries a code, and, when
// a member of the request is at fault, the member's name: whichever subsystem's route refuses it,
// and whether the route throws its refusal or answers it itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http.hpp"
#include "core/i18n.hpp"
#include "util/json.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

// This file adds no job, yet the cases for job "j" expect codes about the request's members and
// not job_not_found: what is wrong with the request has to be told before a missing job is.
class RefusalCodes : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.shipped_build = false;
    a.settings.set("dev_features", Json::array({"queue"}));
  }
};

TEST_F(RefusalCodes, EveryMalformedRequestIsRefusedWithItsCodeAndField) {
  // One malformed request and the refusal it must get. Several routes appear with both a wrong
  // type and an absent or empty value, because the two have different codes: {"ids": "all"} is
  // invalid, {"ids": []} is missing.
  struct Case {
    const char* method;
    const char* path;
    std::string body;  // sent as JSON unless empty
    int status;
    const char* code;
    const char* field;  // "" when no member is named
  } cases[] = {
      {"PUT", "/api/language", R"({"language": 5})", 400, "invalid", "language"},
      {"PUT", "/api/language", R"({"language": "xx-none"})", 400, "unknown_language", ""},
      {"POST", "/api/queue/reorder", R"({"ids": "all"})", 400, "invalid", "ids"},
      {"POST", "/api/queue/reorder", R"({"ids": []})", 400, "missing", "ids"},
      {"POST", "/api/queue/reorder", R"({"ids": ["seven"]})", 400, "invalid", "ids"},
      {"POST", "/api/queue", R"({})", 400, "file_not_found", ""},
      {"POST", "/api/folders/reveal", R"({"key": 5})", 400, "invalid", "key"},
      {"POST", "/api/folders/reveal", R"({"key": "nothing"})", 400, "invalid", "key"},
      {"POST", "/api/folders/check", R"({})", 400, "unknown_folder", ""},
      {"POST", "/api/folders/index", R"({"key": 5})", 400, "unknown_folder", ""},
      {"POST", "/api/file-settings/Cups/a.pdf", R"({"settings": )", 400, "invalid", "body"},
      {"POST", "/api/file-settings/Cups/a.pdf", R"({"settings": 5})", 400, "invalid", "settings"},
      {"POST", "/api/file-settings/Cups/a.pdf", R"({"settings": {}})", 400, "missing", "settings"},
      {"POST", "/api/file-notes/Cups/a.pdf", R"({"note": 5})", 400, "invalid", "note"},
      {"POST", "/api/presets/p1/assign-multi", R"({"tabs": "Mugs"})", 400, "invalid", "tabs"},
      {"POST", "/api/presets/p1/assign-multi", R"({"tabs": []})", 400, "missing", "tabs"},
      {"POST", "/api/profiles/pk1/assign", R"({"tab": ""})", 400, "missing", "tab"},
      {"PUT", "/api/profiles/pk1", R"([1])", 400, "request_body_not_object", ""},
      {"POST", "/api/jobs/j/open-file", R"({})", 400, "missing", "field"},
      {"POST", "/api/jobs/j/open-file", R"({"field": "id"})", 400, "invalid", "field"},
      {"GET", "/api/jobs/j/download-file", "", 400, "missing", "field"},
      {"GET", "/api/jobs/j/download-file?field=id", "", 400, "invalid", "field"},
      {"PUT", "/api/jobs/j/rename", R"({"new_name": 5})", 400, "invalid", "new_name"},
      {"PUT", "/api/jobs/j/rename", R"({})", 400, "missing", "new_name"},
      {"PUT", "/api/jobs/j/settings", R"({"opportunity": "lots"})", 400, "invalid", "opportunity"},
      {"POST", "/api/lan/fix", R"({"ip": [1]})", 400, "invalid", "ip"},
      {"POST", "/api/resolve-folder", R"({"name": ""})", 400, "missing", "name"},
      {"POST", "/api/resolve-folder", R"({"name": 5})", 400, "invalid", "name"},
      {"POST", "/api/jobs/bulk-delete", R"({"ids": "all"})", 400, "invalid", "ids"},
      {"POST", "/api/jobs/bulk-delete", R"({})", 400, "missing", "ids"},
      {"POST", "/api/jobs/files-delete", R"({"job_ids": [5]})", 400, "invalid", "job_ids"},
      {"POST", "/api/adopted/delete", R"({"ids": []})", 400, "missing", "ids"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path + " " + k.body);
    const std::string m = k.method;
    // Whatever is neither GET nor PUT is sent as POST, so a case with another method needs a
    // branch of its own here. A GET sends no body; its input is the query in the path.
    httplib::Result r = m == "GET"   ? c->Get(k.path)
                        : m == "PUT" ? c->Put(k.path, k.body, "application/json")
                                     : c->Post(k.path, k.body, "application/json");
    // The result is empty when no answer came at all, and reading through it would then be
    // invalid. The assertion ends the whole test, so later cases do not run.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << r->body;
    // Compares the start only, so a charset after the type is accepted.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u);
    // A body that does not parse becomes null and fails the next assertion with the raw text
    // shown, instead of throwing.
    const Json body = util::try_parse_json(r->body).value_or(Json());
    // Needed before the value() calls below, which throw on anything but an object.
    ASSERT_TRUE(body.is_object()) << r->body;
    EXPECT_TRUE(body.contains("error") && body["error"].is_string()) << r->body;
    EXPECT_EQ(body.value("code", ""), k.code) << r->body;
    // An empty field in the table means only that none is checked: an answer that names one all
    // the same still passes.
    if (*k.field) {
      EXPECT_EQ(body.value("field", ""), k.field) << r->body;
      // The sentence names a member, never an empty one.
      EXPECT_EQ(body["error"].get<std::string>().find("field  "), std::string::npos) << r->body;
    }
  }
}

// The member that is missing is itself called "field", so the sentence's placeholder and the name
// filled into it are the same word.
TEST_F(RefusalCodes, AMissingFieldIsNamedInTheSentence) {
  auto r = client()->Get("/api/jobs/j/download-file");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // Compares the whole sentence with the English translation, so a code or name that is right
  // beside a wrong sentence does not pass.
  EXPECT_EQ(Json::parse(r->body)["error"],
            core::fill(app().i18n.t("err_field_required", "en"), Json{{"field", "field"}}));
}

// The code an error is given when the place that refuses gives none.
TEST(RefusalCodeDefaults, TheKeyOrTheStatusNamesTheCode) {
  // The key decides before the status: err_field_too_long with 413 gives too_large, while an empty
  // key with 413 gives request_entity_too_large. Some keys map to a general code, as
  // err_field_required to missing; others lose their err_ or error_ prefix, as err_job_not_found
  // becomes job_not_found. A status phrase is put in lower case with underscores, and a full
  // sentence falls back to the status, here bad_request.
  struct Case {
    const char* key;
    int status;
    const char* code;
  } cases[] = {
      {"err_invalid_field", 400, "invalid"},
      {"err_field_must_be_text", 400, "invalid"},
      {"err_field_required", 400, "missing"},
      {"err_number_too_large", 422, "too_large"},
      {"err_field_too_long", 413, "too_large"},
      {"err_job_not_found", 404, "job_not_found"},
      {"Not Found", 404, "not_found"},
      {"err_unknown_action", 400, "unknown_action"},
      {"error_unknown_preset", 400, "unknown_preset"},
      {"err_not_found", 400, "not_found"},
      {"Method Not Allowed", 405, "method_not_allowed"},
      {"A sentence, not a key.", 400, "bad_request"},
      {"", 500, "internal_server_error"},
      {"", 413, "request_entity_too_large"},
  };
  // Calls the function directly, with no server, and the message names the key and status of the
  // row that failed.
  for (const auto& k : cases) EXPECT_EQ(core::error_code_for(k.key, k.status), k.code) << k.key << " " << k.status;
}

}  // namespace
}  // namespace tollmark::test
