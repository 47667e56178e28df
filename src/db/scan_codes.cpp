// Drawing the next scan code from the newest coded job rows.
#include "db/scan_codes.hpp"

#include <algorithm>
#include <cstdio>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace {

constexpr std::string_view SCAN_CODE_PREFIX = "TM";

void consider(std::string_view text, long long& highest) {
  // Text without the prefix is ignored, and so is a remainder that parse_int rejects; `highest`
  // then stays as it was.
  if (text.substr(0, SCAN_CODE_PREFIX.size()) != SCAN_CODE_PREFIX) return;
  auto n = util::parse_int(text.substr(SCAN_CODE_PREFIX.size()));
  if (n && *n > highest) highest = *n;
}

}  // namespace

std::string format_scan_code(long long number) {
  char buf[32];
  // The width is a minimum: 42 gives TM00042 and 123456 gives TM123456, with no digit cut.
  std::snprintf(buf, sizeof buf, "%05lld", number);
  return std::string(SCAN_CODE_PREFIX) + buf;
}

std::string db_next_scan_code(core::App& app) {
  std::vector<std::string> values;
  {
    core::Connection conn = get_db(app);
    auto st = conn.prepare(
        "SELECT scan_code FROM jobs WHERE scan_code IS NOT NULL AND scan_code != '' ORDER BY rowid DESC LIMIT ?");
    st.bind(1, SCAN_CODE_ROWS);
    while (st.step()) values.push_back(st.get_text(0));
  }
  // Starting at 0 makes the first code TM00001 when no row holds a usable one.
  long long highest = 0;
  for (const auto& v : values) {
    if (v.rfind(SCAN_CODE_PREFIX, 0) == 0) {
      consider(v, highest);
    } else if (!v.empty() && v[0] == '[') {
      // For a split job each page's code counts, so a list with TM00007 and TM00009 leads to
      // TM00010. A value that does not parse as a list is passed over.
      auto parsed = util::lenient_parse(v);
      if (!parsed || !parsed->is_array()) continue;
      for (const auto& entry : *parsed) {
        std::string code;
        if (entry.is_object()) {
          Json c = util::get_or(entry, "code", "");
          code = c.is_string() ? c.get<std::string>() : c.dump();
        } else {
          code = entry.is_string() ? entry.get<std::string>() : entry.dump();
        }
        consider(code, highest);
      }
    }
  }
  return format_scan_code(highest + 1);
}

std::string db_take_scan_code(core::App& app, const std::function<void(const std::string&)>& store) {
  auto lock = app.service<ScanCodeLock>();
  // The lock covers `store` too, because the next draw sees this number only once it is in the
  // jobs table. The mutex is not recursive, so `store` must not call db_take_scan_code itself.
  std::lock_guard guard(lock->mu);
  std::string code = db_next_scan_code(app);
  store(code);
  return code;
}

}  // namespace tollmark::db
