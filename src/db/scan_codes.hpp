#pragma once
// Scan codes: "TM" and a decimal number of at least five digits ("TM00042"), the short identifier
// of a job's ripped file in the printer's barcode workflow. jobs.scan_code holds "" (none), one
// code, or for a split job a JSON list of {page, code, file} objects (older plain codes kept as text).
// There is no counter: the next number is one above the highest among the 50 newest rows that
// carry a code. Safe from any thread.
#include <functional>
#include <mutex>
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::db {

constexpr int SCAN_CODE_ROWS = 50;  // newest rows with a code that the next code is drawn from

// The code text of a number: "TM" and at least five digits.
std::string format_scan_code(long long number);

// The next code, read from the database; nothing is reserved. Throws core::DbError.
std::string db_next_scan_code(core::App& app);

// Draws the next code and hands it to `store` while one per-App lock is held, so that two takers
// never get the same code; `store` writes it onto the job before the lock is released. Returns
// the code. Exceptions of the draw or of `store` pass through (the lock is released).
std::string db_take_scan_code(core::App& app, const std::function<void(const std::string& code)>& store);

// The lock behind db_take_scan_code.
class ScanCodeLock {
 public:
  explicit ScanCodeLock(core::App&) {}
  std::mutex mu;
};

}  // namespace tollmark::db
