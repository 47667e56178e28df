#include "core/sqlite_library.hpp"

#include <sqlite3.h>

namespace tollmark::core {

// By default the library counts every allocation under one process-wide mutex; with many request
// threads each on its own connection that mutex serialises them all. The counters are never read
// here, so they are switched off, which the library allows only before it starts.
const LibraryStart& library_start() {
  static const LibraryStart start = [] {
    LibraryStart s;
    s.memstatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    s.initialize = sqlite3_initialize();
    return s;
  }();
  return start;
}

}  // namespace tollmark::core
