// The art-folder routes answer a missing path with a text about art folders.
#include <gtest/gtest.h>

#include <string>

#include "jobs/art_folders/jobs_http.hpp"

namespace tollmark::jobs {
namespace {

// Each row sends a request without a usable path and expects status 400 with a translated text.
// The folder and rescan routes share one key, while the preview route has its own that speaks of a
// file.
class ArtPathErrors : public test::JobsHttpTest {};

TEST_F(ArtPathErrors, AMissingPathIsAskedForAsAnArtFolderOrArtFile) {
  start();
  struct Case {
    const char* method;
    const char* path;
    // An empty object and an empty path must give the same answer.
    const char* body;
    const char* key;
  } cases[] = {
      {"POST", "/api/art-folders", R"({"path": ""})", "err_art_folder_path_required"},
      {"POST", "/api/art-folders", R"({})", "err_art_folder_path_required"},
      {"POST", "/api/art-files/rescan", R"({"path": "   "})", "err_art_folder_path_required"},
      {"GET", "/api/art-preview", "", "err_art_file_path_required"},
      {"GET", "/api/art-preview?path=", "", "err_art_file_path_required"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, std::string(c.body));
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    // Comparing with the app's own table entry keeps the check independent of the wording.
    EXPECT_EQ(r.body["error"], app().i18n.t(c.key)) << c.path << " " << c.body;
    EXPECT_EQ(r.body["error"].get<std::string>().find("Onyx"), std::string::npos) << c.path;
  }
}

}  // namespace
}  // namespace tollmark::jobs
