// Retiring adopted job rows when our own copy lands on their file.
#include "db/adopted_files.hpp"

#include <exception>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "util/log.hpp"

namespace tollmark::db {

void mark_adopted_file_replaced(core::App& app, const std::string& path, core::Connection* conn) {
  if (path.empty()) return;
  // Matching only 'active' rows makes a repeat for the same path change nothing.
  constexpr const char* SQL =
      "UPDATE jobs SET adopted_state = 'replaced', isi_path = '' "
      "WHERE adopted = 1 AND adopted_state = 'active' AND adopted_path = ?";
  try {
    if (conn) {
      conn->execute(SQL, {path});
      // No commit here: the caller's transaction decides whether the change stays.
      return;
    }
    core::Connection own = db::get_db(app);
    core::Transaction tx(own);
    own.execute(SQL, {path});
    tx.commit();
  } catch (const std::exception& e) {
    // Swallowed, so a caller in the middle of its own transaction carries on and can still commit
    // its other changes.
    log::warning("mark_adopted_file_replaced failed for " + path + ": " + e.what());
  }
}

}  // namespace tollmark::db
