// The served front-end files (the static folder, the AutoPrep front end, the designer's): a name
// a caller gives that is longer than any file's names none, and is answered 404 like any other
// name of no file, never a 500 of a disk look that failed.
#include <gtest/gtest.h>

#include <fstream>

#include "support/resource_folder.hpp"
#include "web/static_files.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

class ServedNames : public WebcoreTest {
 protected:
  void prepare(core::App& a) override {
    own_resource_folder(a);
    a.shipped_build = false;
    a.settings.set("dev_features", Json::array({"prepress", "designer"}));
    for (const auto& [file, text] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {base_dir() / "autoprep_module" / "frontend" / "autoprep.js", "1;"},
             {base_dir() / "designer" / "dist" / "index.html", "<html></html>"},
             {base_dir() / "designer" / "dist" / "assets" / "app.js", "2;"}}) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << text;
    }
  }
};

TEST_F(ServedNames, ANameLongerThanAnyFileIsNotFound) {
  auto c = client();
  // Each route's own file is served, so that the names below meet the look of the disk.
  for (const char* own : {"/static/app.css", "/autoprep/assets/autoprep.js", "/designer/assets/app.js"}) {
    SCOPED_TRACE(own);
    auto r = c->Get(own);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  struct Case {
    const char* what;
    std::string name;
  };
  const std::vector<Case> names = {
      {"10,000 bytes", std::string(10000, 'n')},
      {"one past the longest name", std::string(web::MAX_SERVED_NAME_BYTES + 1, 'n')},
      {"a folder's name past the disk's longest", "assets/" + std::string(300, 'n') + "/app.js"},
      {"a file's name past the disk's longest", "assets/" + std::string(300, 'n') + ".js"},
  };
  for (const char* route : {"/static/", "/autoprep/assets/", "/designer/"})
    for (const auto& k : names) {
      SCOPED_TRACE(std::string(route) + " " + k.what);
      auto r = c->Get(route + k.name);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 404) << r->body.substr(0, 200);
    }
}

}  // namespace
}  // namespace tollmark::test
