// A job database whose file is replaced by something that is no database while the program runs:
// the job list answers 503 with a sentence that says the database cannot be read (the next start
// salvages it), never the generic server error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "support/multipart_client.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

TEST(DatabaseUnreadable, TheJobListSaysSo) {
  TestApp t;
  web::load_translations(t.app());
  mark_setup_done(t.app());
  db::init_db(t.app());
  t.start();
  ASSERT_EQ(call_json(t, "GET", "/api/jobs").status, 200);

  const fs::path file = t.app().db.path();
  // Replaced the way another program replaces a file: a new file renamed over it.
  const fs::path garbage = write_file(file.string() + ".new", std::string(65536, 'G'));
  fs::rename(garbage, file);
  for (const char* side : {"-wal", "-shm"}) fs::remove(fs::path(file.string() + side));
  auto r = call_json(t, "GET", "/api/jobs");
  EXPECT_EQ(r.status, 503) << r.raw;
  EXPECT_EQ(r.body.value("code", ""), "database_unreadable") << r.raw;
  EXPECT_EQ(r.body.value("error", ""), t.app().i18n.t("err_database_unreadable", "en")) << r.raw;
}

}  // namespace
}  // namespace tollmark::test
