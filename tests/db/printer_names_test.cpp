/*
 * Checks how the printer's own names are recorded and turned into an SQL filter, and where a job's
 * original size comes from. The first two tests share the printer_names table, and the last needs
 * only files in memory.
 */
#include "db/printer_names.hpp"

#include "db/db_fixture.hpp"
#include "support/memory_file_system.hpp"

namespace tollmark::test {
namespace {

class PrinterNamesTest : public DbTest {
 protected:
  void SetUp() override {
    // Must be set before init_db, which records the configured name: the first test finds Alpha
    // already in the table.
    app().settings.set("printer_name", "Alpha");
    db::init_db(app());
  }
};

TEST_F(PrinterNamesTest, RecordingTrimsAndKeepsTheFirstSighting) {
  auto conn = db::get_db(app());
  // Backdated, so that recording Alpha again would show if it overwrote the first sighting.
  conn.execute("UPDATE printer_names SET first_seen = '2020-01-01 00:00:00'");
  for (const char* name : {"  Bravo  ", "Bravo", "", "   ", "Alpha"}) db::record_own_printer_name(conn, name);
  auto rows = conn.query("SELECT name, first_seen FROM printer_names ORDER BY name");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "Alpha");
  EXPECT_EQ(rows[0]["first_seen"], "2020-01-01 00:00:00");
  EXPECT_EQ(rows[1]["name"], "Bravo");
}

TEST_F(PrinterNamesTest, FilterCoversAllOwnNames) {
  db::record_own_printer_name(*std::make_unique<core::Connection>(db::get_db(app())), "Bravo");
  // "self" or one of the own names selects the whole set: Alpha, Bravo and "", the last matching
  // rows whose printer is NULL or empty.
  struct Case {
    const char* printer;
    std::string sql;
    std::vector<std::string> params;
  } cases[] = {
      {"self", " AND COALESCE(printer, '') IN (?,?,?)", {"Alpha", "Bravo", ""}},
      {"Bravo", " AND COALESCE(printer, '') IN (?,?,?)", {"Alpha", "Bravo", ""}},
      {"Charlie", " AND printer = ?", {"Charlie"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    auto f = db::printer_filter(app(), c.printer);
    EXPECT_EQ(f.sql, c.sql);
    std::vector<std::string> params;
    for (const auto& p : f.params) params.push_back(p.text());
    EXPECT_EQ(params, c.params);
  }
  // Without the table, the configured name is still answered.
  db::get_db(app()).exec("DROP TABLE printer_names");
  EXPECT_EQ(db::own_printer_names(app()), (std::set<std::string>{"Alpha"}));
}

TEST_F(PrinterNamesTest, OriginalSize) {
  MemoryFileSystem files;
  const std::filesystem::path d = "/art";
  auto file = write_file(files, d / "a.pdf", "12345");
  // A stored 0 is a real size; only a missing or null one falls back to measuring the file.
  EXPECT_EQ(db::original_size_for(files, Json{{"original_size", 0}}), 0);
  EXPECT_EQ(db::original_size_for(files, Json{{"original_size", nullptr}, {"original_path", file.string()}}), 5);
  EXPECT_EQ(db::original_size_for(files, Json{{"original_path", (d / "missing.pdf").string()}}), std::nullopt);
  EXPECT_EQ(db::original_size_for(files, Json::object()), std::nullopt);
  EXPECT_THROW(db::original_size_for(files, Json{{"original_size", "lots"}}), std::invalid_argument);
}

}  // namespace
}  // namespace tollmark::test
