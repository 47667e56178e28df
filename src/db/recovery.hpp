#pragma once
// Repair of a damaged job database: the file and its sidecars are set aside under
// "<db>.corrupt-<stamp>", a scratch copy is salvaged (db/salvage.hpp) with rows merged back from the
// newest healthy backup, the result replaces the database and a data notice tells the operator.
// When the salvage cannot rebuild the job table (the file is noise, empty, or its schema is gone)
// and a backup checks ok, the backup is restored in its place instead, and the notice `db_restored`
// says from when. Runs on the thread that calls init_db.
#include <string>

#include "db/db_checks.hpp"

namespace tollmark::db {

// Repairs the App's database. `problem` is the quick check's damage text (logged only).
// Throws DatabaseInUseError when the damaged file or a sidecar cannot be moved aside; every later
// failure is logged and the start goes on (with an empty database when nothing could be saved).
void db_recover(core::App& app, const std::string& problem, const CheckPolicy& policy = {});

}  // namespace tollmark::db
