#pragma once
// Names of ripped files: the base name the RIP's name carries, the page number and rip token in
// it, and the name a ripped file gets in the printer's part folder from the operator's naming
// template. Also the name under which this PC's printer is shown.
//
// Everything here is stateless and safe from any thread; printer_display_name reads the settings.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tollmark::settings {
class Settings;
}

namespace tollmark::isi {

// The naming template used when the setting `isi_naming_template` is missing or unusable.
inline constexpr std::string_view DEFAULT_ISI_NAMING_TEMPLATE = "{preset}{res}{base}.isi";
// Template tokens, in the order in which they are replaced.
inline constexpr std::array<std::string_view, 7> ISI_NAMING_TOKENS = {"{base}", "{job}",    "{res}", "{category}",
                                                                      "{preset}", "{page}", "{date}"};
constexpr size_t ISI_STEM_MAX = 100;  // longest cleaned stem, in code points
inline constexpr std::string_view ISI_STEM_FALLBACK = "artwork";

struct TemplateCheck {
  bool ok = false;
  std::string reason;  // empty when ok; else the text shown to the operator
};

// Checks a naming template: non-empty, holds {res}, no path separators, ends in .isi, only known
// tokens. The first failing rule gives the reason.
TemplateCheck validate_isi_template(std::string_view tmpl);

// The base of a file name: "Mug__tm1a2b_pg2~1-3.isi" -> "Mug__tm1a2b_pg2"; a name that is not
// an .isi name loses only its extension.
std::string isi_base_from_source(std::string_view source_fname);

// A name stem made safe for a file name: NFKC-normalised, letters, digits, space - _ . ( ) [ ]
// and combining marks after letters kept, everything else an underscore; underscore runs merged,
// ends trimmed, at most ISI_STEM_MAX code points. Never empty ("artwork").
std::string clean_isi_stem(std::string_view stem);

// The printer-folder name of a ripped file (name only). An unusable template is replaced by the
// default silently. page_num nullopt: taken from a "_pgN" ending of the base, if any.
std::string render_isi_target_name(std::string_view tmpl, std::string_view source_fname, std::string_view resolution,
                                   std::string_view category, std::optional<int64_t> page_num = std::nullopt,
                                   std::string_view preset_code = {});

// The base name of a ripped file's name: the RIP's "-N.isi" ending (or a bare ".isi") cut off;
// any other name unchanged. "Art-1-2.isi" -> "Art-1".
std::string strip_isi_suffix(std::string_view fname);

// The page number a base name ends with ("X_pg12" -> 12), else 1.
int64_t page_num_from_base(std::string_view base);

// The last rip token in a name: "__tm" and 4 to 12 letters or digits (any case).
struct RipTokenMatch {
  size_t start = 0;   // byte offset of the two underscores
  size_t end = 0;     // byte offset after the token
  std::string token;  // "tm" and the letters and digits as written, e.g. "tm12AB"
};
std::optional<RipTokenMatch> last_rip_token(std::string_view name);
// True when the name carries a rip token anywhere.
bool has_rip_token(std::string_view name);

// This PC's host name without a trailing ".local" (any case); empty when the system gives none.
std::string host_display_name();
// The setting `printer_name` without surrounding blanks, or host_display_name() when empty.
std::string printer_display_name(const settings::Settings& settings);

}  // namespace tollmark::isi
