#pragma once
// The job database's file layer: SQLite's own, asking the program's file system
// (platform::FileSystem::database_change) before each write, sync and truncation of a database
// file, so a test's file system can fill or lock the disk under the database without root. A full
// disk comes out as SQLITE_FULL, any other refusal as an I/O error. Over the machine's own file
// system it only forwards. Safe from any thread.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/file_system.hpp"

namespace tollmark::core {

// One layer per file system, registered with SQLite (never as the default) for as long as it
// lives; connections name it when they open (OpenOptions::vfs). Outlives every connection it opened.
class CheckedVfs {
 public:
  explicit CheckedVfs(std::shared_ptr<platform::FileSystem> files);
  ~CheckedVfs();
  CheckedVfs(const CheckedVfs&) = delete;
  CheckedVfs& operator=(const CheckedVfs&) = delete;

  // The name to open connections with, or null when SQLite refused the layer (its own is used then).
  const char* name() const;

 private:
  std::shared_ptr<platform::FileSystem> files_;
  std::string name_;
  sqlite3_vfs vfs_{};
  bool registered_ = false;
};

// The file system of the layer named `layer` (a CheckedVfs's name()), or null for any other name.
platform::FileSystem* layer_files(const char* layer);

}  // namespace tollmark::core
