/*
 * Copies the paths held by job_artifacts and jobs into the former-names table at a rename, and
 * prunes that table. The inserts find their rows by the old path, so once those records carry the
 * new path they match nothing and the old name is lost.
 */
#include "hmi/copy_renames.hpp"

#include "core/connection.hpp"
#include "hmi/copy_order.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

void note_copy_renamed(core::Connection& conn, const std::string& job_id, const std::string& from) {
  const std::string table = COPY_FORMER_NAMES_TABLE;
  const std::string at = util::now_local();
  const int64_t run = last_run_number(conn);
  // A name given again replaces its older entry: the last time the copy left it is what counts.
  conn.execute("INSERT OR REPLACE INTO " + table + " (key, path, job_id, artifact_id, renamed_at, after_run) SELECT " +
                   copy_key_sql("id", false) +
                   ", actual_path, job_id, id, ?, ? FROM job_artifacts WHERE job_id = ? AND role = 'hmi_copy' AND "
                   "status = 'copied' AND actual_path = ?",
               {at, run, job_id, from});
  conn.execute("INSERT OR REPLACE INTO " + table + " (key, path, job_id, artifact_id, renamed_at, after_run) SELECT " +
                   copy_key_sql("id", true) + ", adopted_path, id, NULL, ?, ? FROM jobs WHERE id = ? AND adopted = 1 AND adopted_path = ?",
               {at, run, job_id, from});
  // The highest rowid stands for the latest name, since REPLACE deletes the old row and inserts a
  // new one. When a copy gains a ninth name, the one with the lowest rowid goes.
  conn.execute("DELETE FROM " + table + " WHERE job_id = ? AND rowid NOT IN (SELECT f.rowid FROM " + table + " f WHERE f.key = " +
                   table + ".key ORDER BY f.rowid DESC LIMIT ?)",
               {job_id, FORMER_COPY_NAMES_MAX});
}

void drop_former_names_of_copies_gone(core::Connection& conn) {
  // An empty COPIES_SEEN_TABLE clears every former name.
  conn.execute(std::string("DELETE FROM ") + COPY_FORMER_NAMES_TABLE + " WHERE key NOT IN (SELECT key FROM " +
               COPIES_SEEN_TABLE + ")");
}

}  // namespace tollmark::hmi
