#pragma once
// Numbers, sums of money and dates as a language writes them (ICU's data for that language), for
// the texts the server builds itself. Safe from any thread; each call makes its own formatter.
#include <ctime>
#include <string>

namespace tollmark::util {

// `value` with exactly `decimals` digits after the language's decimal sign, digits grouped as the
// language groups them ("1,234.50" in English, "1.234,50" in German).
std::string format_number(double value, int decimals, const std::string& lang);

// A sum in `currency` (a three-letter code in either case) as the language writes money, with the
// currency's usual number of decimals ("€1.50", "1,50 €"); a code ICU does not know gives the number
// with two decimals and the code in capitals after it.
std::string format_money(double value, const std::string& currency, const std::string& lang);

// A wall-clock time, its fields taken as they are (no time zone is applied), as the language writes
// a date and a time of day: the date in figures ("28.12.2026, 01:42"), or with `long_date` its month
// in words ("28. Dezember 2026 um 01:42").
std::string format_datetime(const std::tm& when, const std::string& lang, bool long_date);

// The plural category the language's rules give `count` things: "one", "two", "few", "many" or
// "other" ("one" for 1 in English and German, "other" for 0 and 2); "other" when ICU has no rules.
std::string plural_category(long long count, const std::string& lang);

}  // namespace tollmark::util
