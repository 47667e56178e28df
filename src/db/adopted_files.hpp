#pragma once
// Adopted jobs whose printer-folder file has been replaced by a job of our own. Safe from any thread.
#include <string>

namespace tollmark::core {
class App;
}
namespace tollmark::core {
class Connection;
}

namespace tollmark::db {

// Every active adopted job whose adopted_path equals `path` becomes "replaced" with an empty
// isi_path. On the caller's connection nothing is committed (the change rides the caller's
// transaction); without one it opens, commits and closes its own. An empty path does nothing.
// Failures are logged as warnings, never thrown.
void mark_adopted_file_replaced(core::App& app, const std::string& path, core::Connection* conn = nullptr);

}  // namespace tollmark::db
