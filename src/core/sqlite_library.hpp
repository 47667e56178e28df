#pragma once
// How this program starts the SQLite library: configured first, then started, once per process.
// Everything that calls into the library before its first connection (the file layer finding
// SQLite's own, a connection opening) goes through library_start() first: a setting made after
// the library has started is refused by it.

namespace tollmark::core {

// What the one start did: the result of each configuration call and of the start itself
// (SQLite result codes; 0 is SQLITE_OK).
struct LibraryStart {
  int memstatus = 0;  // allocation counters off (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0))
  int initialize = 0;
  bool ok() const { return memstatus == 0 && initialize == 0; }
};

// Configures and starts the library on the first call; later calls return what that one did.
// Safe from any thread.
const LibraryStart& library_start();

}  // namespace tollmark::core
