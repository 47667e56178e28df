/*
 * Each formatter here builds an ICU object for the requested language, lets it produce UTF-16 text
 * and returns that as UTF-8. ICU reports failure through a status code that later calls leave
 * alone once it is set, so one check after a chain of calls covers the whole chain. On failure the
 * functions return a plainer text or category instead of throwing. Nothing is kept between calls.
 */
#include "util/locale_text.hpp"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

#include "util/text.hpp"

namespace tollmark::util {

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::Locale locale_of(const std::string& lang) { return icu::Locale(lang.c_str()); }

}  // namespace

std::string format_number(double value, int decimals, const std::string& lang) {
  UErrorCode status = U_ZERO_ERROR;
  const auto formatted = icu::number::NumberFormatter::withLocale(locale_of(lang))
                             .precision(icu::number::Precision::fixedFraction(decimals))
                             .formatDouble(value, status);
  icu::UnicodeString text = formatted.toString(status);
  // This fallback ignores the language, so the number comes out without its grouping or decimal
  // sign.
  if (U_FAILURE(status)) return format_fixed(value, decimals);
  return utf8(text);
}

// Unless the code has three bytes and ICU accepts it, the last line applies: 2.5 with "abcd" in
// English gives "2.50 ABCD".
std::string format_money(double value, const std::string& currency, const std::string& lang) {
  const std::string code = to_upper(currency);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString ucode = icu::UnicodeString::fromUTF8(code);
  if (code.size() == 3) {
    // CurrencyUnit reads a NUL-terminated UTF-16 pointer, hence getTerminatedBuffer.
    icu::CurrencyUnit unit(ucode.getTerminatedBuffer(), status);
    if (U_SUCCESS(status)) {
      // Half-up turns 0.125 dollars into 0.13, where ICU's default half-even would give 0.12.
      const auto formatted =
          icu::number::NumberFormatter::withLocale(locale_of(lang))
              .unit(unit)
              .roundingMode(UNUM_ROUND_HALFUP)  // as the pages' own formatting rounds a cost
              .formatDouble(value, status);
      icu::UnicodeString text = formatted.toString(status);
      if (U_SUCCESS(status)) return utf8(text);
    }
  }
  return format_number(value, 2, lang) + " " + code;
}

std::string format_datetime(const std::tm& when, const std::string& lang, bool long_date) {
  UErrorCode status = U_ZERO_ERROR;
  // The fields are a wall-clock time already: read and written in GMT, nothing shifts them.
  icu::GregorianCalendar calendar(*icu::TimeZone::getGMT(), status);
  // A new calendar holds the current time; clearing it keeps leftovers such as milliseconds out of
  // the result.
  calendar.clear();
  // tm_year counts from 1900, while tm_mon is zero-based in both tm and ICU, so only the year is
  // adjusted.
  calendar.set(when.tm_year + 1900, when.tm_mon, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  const UDate at = calendar.getTime(status);
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      long_date ? icu::DateFormat::kLong : icu::DateFormat::kMedium, icu::DateFormat::kShort, locale_of(lang)));
  // createDateTimeInstance takes no status, so its failure shows only as a null pointer.
  if (U_FAILURE(status) || !format) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                  when.tm_hour, when.tm_min);
    return text;
  }
  // A new format uses the process's default zone, which would shift the hour set in GMT above.
  format->setTimeZone(*icu::TimeZone::getGMT());
  icu::UnicodeString text;
  format->format(at, text);
  return utf8(text);
}

std::string plural_category(long long count, const std::string& lang) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale_of(lang), status));
  if (U_FAILURE(status) || !rules) return "other";
  // select has int32_t and double overloads, so an uncast long long would be ambiguous.
  return utf8(rules->select(static_cast<double>(count)));
}

}  // namespace tollmark::util
