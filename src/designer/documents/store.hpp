#pragma once
// The design store: the table designer_docs, the design folders under "docs" of the data folder,
// the design summary and edit-lock objects, the per-design locks, and the steps every design write
// takes (open the design, check the edit lock, record the change).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/connection.hpp"
#include "core/http.hpp"
#include "core/work_queue.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

// The docs root: "docs" in the data folder (not created).
fs::path docs_root(core::App& app);
// The folder of a design id, or nullopt when the text is not a design id. No disk access.
std::optional<fs::path> doc_dir(core::App& app, const std::string& doc_id);

// A new connection to the job database, which holds the designer's documents table.
core::Connection designer_db(core::App& app);
// The design's row (an object by column name), or nullopt.
std::optional<Json> design_row(core::Connection& conn, const std::string& doc_id);
// The lock object of the row's edit lock when it is live at `now`, else null.
Json live_lock(const Json& row, double now);
// The design summary of a row (the lock judged now).
Json design_summary(const Json& row);

// The request's device id (X-Designer-Device when it is a device id, else "").
std::string request_device(const core::Request& req);

struct OpenDesign {
  core::Connection conn;
  Json row;
  fs::path folder;
};
// The design of `doc_id`; ends the request with the plain 404 for a malformed id, a missing row
// or a folder without doc.json.
OpenDesign open_design(core::App& app, const std::string& doc_id);

// The 409 "locked" answer when another device holds a live edit lock on the row, else nullopt.
std::optional<core::Response> locked_out(core::App& app, const core::Request& req, const Json& row,
                                        const std::string& device);

// One column value of a touch; names come from code only.
struct Column {
  const char* name;
  core::Value value;
};
// Records a change: the given columns and updated_at, the caller's own edit lock renewed, inside
// the caller's transaction (nothing is committed here).
void touch_statements(core::Connection& conn, const std::string& doc_id, const std::string& device,
                      const std::vector<Column>& columns = {});
// The same in a transaction of its own, committed.
void touch(core::Connection& conn, const std::string& doc_id, const std::string& device,
           const std::vector<Column>& columns = {});

// The per-design locks (an App service): one lock per design id for all threads.
struct DesignLocks {
  explicit DesignLocks(core::App&) {}
  core::KeyedLocks locks;
};
core::KeyedLocks::Guard lock_design(core::App& app, const std::string& doc_id);

}  // namespace tollmark::designer
