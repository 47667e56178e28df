#pragma once
// The art-drop inbox's storage: PDFs that a device hands in over HTTP are stored once per device and
// content in the file library, each with a row in the table art_drops of the job database. Also the rule that turns any text into a name that
// Windows accepts as a file name.
//
// Safe from any thread: the look-up and insert of a drop row run under the App's ArtDropLock;
// everything else uses short-lived connections of its own.
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/connection.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
struct UploadedFile;
}

namespace tollmark::rip {

constexpr size_t WIN_SAFE_NAME_LIMIT = 120;  // characters kept of a file name
constexpr size_t DEVICE_NAME_LIMIT = 64;     // characters kept of a device name
constexpr const char* ART_DROP_TEMP_PREFIX = "drop-";  // + 32 hex digits + ".pdf", in _temp
constexpr const char* ART_DROP_DEFAULT_STEM = "upload";

// Makes the look-up and insert of one drop row atomic among request threads.
class ArtDropLock {
 public:
  explicit ArtDropLock(core::App&) {}
  std::mutex mu;
};

// A dropped file that is not a PDF (by its extension or its first bytes). The text is for the operator.
class ArtDropNotPdf : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// The file could not be stored (file system or library). Database errors come as core::DbError.
class ArtDropStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `name` with < > : " / \ | ? * and control characters turned into "-", white space trimmed,
// leading dots and trailing dots and spaces removed, cut to `limit` characters (code points), and
// "_" appended when the part before the first dot is a Windows device name (CON, COM1...). May be
// empty. Never throws.
std::string win_safe_name(const std::string& name, size_t limit = WIN_SAFE_NAME_LIMIT);
// The same for a JSON value: null gives "", a text its own rule, anything else its JSON text.
std::string win_safe_name(const Json& value, size_t limit = WIN_SAFE_NAME_LIMIT);

// A connection to the job database, which holds the table art_drops. Throws core::DbError.
core::Connection art_drop_db(core::App& app);

// Stores one uploaded file for the device and returns its art_drops row (id, device, name,
// library_path, sha256, size_bytes, dropped_at): the new row, or the row this device made when it
// first dropped the same content. The upload's file is moved into _temp and removed there in every
// case. Throws ArtDropNotPdf (nothing stored), ArtDropStorageError, std::filesystem::filesystem_error
// or core::DbError.
Json art_drop_store(core::App& app, const core::UploadedFile& upload, const std::string& device);

// The library object folders that drop rows point to, one entry per row, in row order. Throws core::DbError.
std::vector<std::string> art_drop_library_refs(core::App& app);

// The name under which the library file at `library_path` was first dropped (by any device), or ""
// (also for a path outside the library or a database failure). Never throws.
std::string art_drop_name_for(core::App& app, const std::string& library_path);

}  // namespace tollmark::rip
