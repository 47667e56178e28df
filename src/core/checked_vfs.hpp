#pragma once
// The job database's file layer: SQLite's own, with the checked writer's planned failures
// (platform/write_faults.hpp, every write under a folder) applied to its writes, syncs and
// truncations, so tests can fill or lock the disk under the database without root. A full disk
// comes out as SQLITE_FULL, any other planned error as an I/O error. Unarmed, it only forwards.
// Safe from any thread.

namespace tollmark::db {

// The name of the layer, registered with SQLite on the first call (never made the default).
const char* checked_vfs_name();

}  // namespace tollmark::db
