// The dashboard carries the art-folder and settings panels, and every text key their scripts ask
// for exists in the English and German tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "jobs/art_folders/jobs_http.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// The literal keys of t("...") calls in a script.
std::set<std::string> text_keys(const std::string& script) {
  std::set<std::string> keys;
  for (size_t at = script.find("t(\""); at != std::string::npos; at = script.find("t(\"", at + 3)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(script[at - 1])) || script[at - 1] == '_')) continue;
    const size_t end = script.find('"', at + 3);
    keys.insert(script.substr(at + 3, end - at - 3));  // a key ending in "_" is completed at run time
  }
  return keys;
}

class ArtPages : public test::JobsHttpTest {};

TEST_F(ArtPages, DashboardLoadsThePanelsAndTheirTextsExist) {
  start();
  auto page = call("GET", "/");
  ASSERT_EQ(page.status, 200);
  const fs::path static_dir = fs::path(TOLLMARK_SOURCE_DIR) / "frontend" / "static";
  for (const char* script : {"art_folders.js", "settings.js", "page_preview.js"}) {
    EXPECT_NE(page.raw.find(std::string("/static/") + script), std::string::npos) << script;
    const auto keys = text_keys(*test::read_file(static_dir / script));
    EXPECT_GT(keys.size(), 10u) << script;
    for (const char* lang : {"en", "de"}) {
      const Json table = Json::parse(*test::read_file(fs::path(TOLLMARK_SOURCE_DIR) / "frontend" / "translations" /
                                                      (std::string(lang) + ".json")));
      for (const auto& k : keys)
        if (k.back() != '_') {
          EXPECT_TRUE(table.contains(k)) << lang << " " << k;
        }
    }
  }
}

}  // namespace
}  // namespace tollmark::jobs
