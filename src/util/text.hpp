#pragma once
// Small text helpers (ASCII case, trimming, splitting, locale-free number parsing). Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::util {

std::string trim(std::string_view s);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
// & < > " as entities, and the single quote as &#x27; when `quote_single`.
std::string html_escape(std::string_view s, bool quote_single = true);
bool starts_with_ci(std::string_view s, std::string_view prefix);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Whole-text parses (no blanks, no trailing characters); nullopt when the text is not a number.
std::optional<int64_t> parse_int(std::string_view s);
std::optional<double> parse_double(std::string_view s);

// Locale-free number text: integers as digits, doubles with `decimals` digits after the point.
std::string format_fixed(double value, int decimals);
// The same, an exact half rounded away from zero (2.5 -> "3", 0.125 -> "0.13"), as a browser's
// number format rounds money; format_fixed rounds an exact half to the even digit.
std::string format_fixed_half_up(double value, int decimals);

// Lower-case hexadecimal text of bytes.
std::string hex_encode(std::string_view bytes);

}  // namespace tollmark::util
