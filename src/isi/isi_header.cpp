/*
 * Turns the start of a ripped file into an IsiHeader. The bytes are read, cleared of invalid
 * UTF-8, cut after the closing header tag and parsed as XML, and read_header then picks the values
 * out by path. Helpers signal damage by throwing, and the public parse functions turn that into
 * one warning and nullopt. Numbers are checked for range before they are converted or divided, so
 * the order of those steps matters.
 */
#include "isi/isi_header.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <pugixml.hpp>

#include "isi/printer_models.hpp"
#include "isi/rip_tokens.hpp"
#include "platform/file_system.hpp"
#include "settings/settings.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::isi {

namespace {

// Largest dot count taken from a header; beyond it the header is refused as damaged.
constexpr double ISI_MAX_DOTS = 1e12;
// The resolutions taken from a header besides 0 (none given): printers print at a few hundred to a
// few thousand dots per inch; anything outside marks the header as damaged.
constexpr double ISI_MIN_DPI = 1.0;
constexpr double ISI_MAX_DPI = 100000.0;

// Drops every byte sequence that is not valid UTF-8.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(in[i]);
    size_t len = 0;
    // The smallest code point that needs this many bytes. A lower result is an overlong form, such
    // as C0 80 for zero, and is rejected below.
    uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    } else {
      ++i;
      continue;
    }
    // The sequence runs past the end of the input, as when the read stopped in the middle of a
    // character. Only the lead byte is dropped here; the bytes after it are judged in turn.
    if (i + len > n) {
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: the mask is 1F for two bytes, 0F for three and 07
    // for four.
    uint32_t cp = c & (0x7F >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Also refuses surrogates and values above 10FFFF. Only one byte is skipped, so a good
    // character behind a broken lead byte survives: from E2 41 42 the text "AB" remains.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      ++i;
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

// A real number as the text gives it: blanks around it and one leading "+" allowed; the words
// for infinity and not-a-number are numbers too (callers decide whether to accept them).
std::optional<double> real_number(std::string_view text) {
  std::string t = util::trim(text);
  // The plus is dropped only when no second sign follows; otherwise "+-5" would turn into the
  // valid number "-5".
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.erase(0, 1);
  return util::parse_double(t);
}

std::optional<int64_t> whole_number(std::string_view text) {
  std::string t = util::trim(text);
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.erase(0, 1);
  return util::parse_int(t);
}

// The element's own text (before its first child element), unstripped; empty when it has none.
std::string own_text(const pugi::xml_node& node) {
  // Plain text and CDATA are separate sibling nodes, so they are joined until something else
  // comes: a<![CDATA[b]]> gives "ab".
  std::string out;
  for (auto child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) break;
    out += child.value();
  }
  return out;
}

// Gives the first match, or a null node when the path leads nowhere. pugixml allows child() and
// further steps on a null node, so callers can chain without a test.
pugi::xml_node at_path(const pugi::xml_node& root, const char* path) {
  return root.first_element_by_path(path, '/');
}

// Reads values by path below the root element. The node is only a handle into the parsed document,
// which must outlive the reader.
class HeaderReader {
 public:
  explicit HeaderReader(pugi::xml_node root) : root_(root) {}

  // The fallback stands in for a missing or empty element. An element holding only blanks counts
  // as present and gives an empty string.
  std::string text(const char* path, const std::string& fallback = "") const {
    auto node = at_path(root_, path);
    if (!node) return fallback;
    std::string raw = own_text(node);
    if (raw.empty()) return fallback;
    return util::trim(raw);
  }

  // Text that is no number quietly gives the fallback. Infinity and not-a-number do come through,
  // so a caller that calculates with the value must check it first.
  double real(const char* path, double fallback = 0.0) const {
    auto v = real_number(text(path, util::format_fixed(fallback, 1)));
    return v ? *v : fallback;
  }

  // Stricter than real(): a missing or empty element means one copy, but text that is no whole
  // number throws and so refuses the whole header.
  int64_t copies(const char* path) const {
    auto node = at_path(root_, path);
    std::string raw = node ? own_text(node) : std::string();
    std::string t = raw.empty() ? std::string("1") : util::trim(raw);
    auto v = whole_number(t);
    if (!v) throw std::runtime_error(std::string("invalid literal for int() with base 10: '") + t + "'");
    return *v;
  }

 private:
  pugi::xml_node root_;
};

// The first candidate tag that exists with text decides; its value or the fallback when it is no number.
template <typename Cast, typename T>
T find_channel(const pugi::xml_node& parent, const std::vector<std::string>& candidates, Cast cast, T fallback) {
  for (const auto& tag : candidates) {
    auto child = parent.child(tag.c_str());
    if (!child) continue;
    std::string raw = own_text(child);
    // An empty tag does not decide. With candidates Spot3 and Primer, an empty Spot3 and a Primer
    // of 1.2, the result is 1.2; a Spot3 of "x" would give the fallback without a look at Primer.
    if (raw.empty()) continue;
    auto v = cast(raw);
    return v ? static_cast<T>(*v) : fallback;
  }
  return fallback;
}

// The result refers into `tags`, which must outlive it. The static empty list gives an unknown
// channel something to refer to, and find_channel then returns its fallback.
const std::vector<std::string>& candidates_for(const TagCandidates& tags, const std::string& channel) {
  static const std::vector<std::string> none;
  for (const auto& [key, list] : tags)
    if (key == channel) return list;
  return none;
}

double finite_or_throw(double v, const char* name) {
  if (!std::isfinite(v)) throw std::runtime_error(std::string(name) + " is not a finite number");
  return v;
}

// The limit comes before the cast because converting a double outside the int64 range is
// undefined. Fractions are cut toward zero: 719.8 gives 719.
int64_t dots_or_throw(double v, const char* name) {
  finite_or_throw(v, name);
  if (std::fabs(v) > ISI_MAX_DOTS) throw std::runtime_error(std::string(name) + " is out of range");
  return static_cast<int64_t>(std::trunc(v));
}

// Zero passes as "not given". Negative values fall below the minimum and are refused, so callers
// need only test for greater than zero before dividing.
double dpi_or_throw(double v, const char* name) {
  finite_or_throw(v, name);
  if (v != 0.0 && (v < ISI_MIN_DPI || v > ISI_MAX_DPI)) throw std::runtime_error(std::string(name) + " is out of range");
  return v;
}

IsiHeader read_header(const pugi::xml_node& root, const fs::path& path, const MachineProfile& profile) {
  HeaderReader r(root);
  // Tags come from the whole table; the profile only contributes its channel list.
  const TagCandidates tags = all_tag_candidates();

  std::vector<std::string> names;
  for (auto c = at_path(root, "colormap").child("color"); c; c = c.next_sibling("color")) {
    std::string t = util::trim(own_text(c));
    if (!t.empty()) names.push_back(t);
  }
  // Only the first colormap element counts, as for every other path.
  IsiHeader h;
  h.colormap = names.empty() ? std::vector<std::string>{} : colormap_to_channels(names);

  // The profile's channels come first, then ink channels that only the colour map names. A file
  // with an "Lc" plane read under "zond" also reports light_cyan, while "spot4" is no ink channel
  // and is left out.
  std::vector<std::string> reading = profile.channels;
  for (const auto& ch : h.colormap)
    if (is_ink_db_channel(ch) && std::find(reading.begin(), reading.end(), ch) == reading.end()) reading.push_back(ch);

  // Without the section the object stays empty, which tells "not reported" from a reported use of
  // zero.
  if (auto ink = root.child("InkUsageInMilliliters")) {
    for (const auto& ch : reading)
      h.ink_usage_ml[ch] = find_channel(ink, candidates_for(tags, ch), real_number, 0.0);
    // The total is taken from the file and not summed from the channels. A channel that is no
    // number counts as 0, but a Total that is no number refuses the header.
    double total = 0.0;
    if (auto t = ink.child("Total")) {
      std::string raw = own_text(t);
      if (!raw.empty()) {
        auto v = real_number(raw);
        if (!v) throw std::runtime_error("could not convert string to float: '" + raw + "'");
        total = *v;
      }
    }
    h.ink_usage_ml["total"] = total;
  }
  if (auto drops = root.child("MaxDropSize")) {
    // The same channel list as for the ink, so the two objects agree on their channel keys when
    // both sections are present.
    for (const auto& ch : reading)
      h.max_drop_sizes[ch] = find_channel(drops, candidates_for(tags, ch), whole_number, int64_t{0});
  }
  h.hcopies = r.copies("copies/hcopies");
  h.vcopies = r.copies("copies/vcopies");

  h.filename = last_path_component(path.string());
  h.image_name = r.text("imagename");
  h.version = r.text("version");
  // The unrounded dots and resolutions are kept for the size calculation; only the stored fields
  // are cut or rounded. For example, 7200 dots at 360 dpi make 20 inches or 508 mm.
  const double hdots_raw = finite_or_throw(r.real("hdots"), "hdots");
  const double vdots_raw = finite_or_throw(r.real("vdots"), "vdots");
  h.hdots = dots_or_throw(hdots_raw, "hdots");
  h.vdots = dots_or_throw(vdots_raw, "vdots");
  const double hdpi = dpi_or_throw(r.real("hdpi"), "hdpi");
  const double vdpi = dpi_or_throw(r.real("vdpi"), "vdpi");
  h.hdpi = round_half_even(hdpi, 4);
  h.vdpi = round_half_even(vdpi, 4);
  // A resolution of 0 gives a size of 0 instead of a division by zero.
  const double width_in = hdpi > 0 ? hdots_raw / hdpi : 0.0;
  const double height_in = vdpi > 0 ? vdots_raw / vdpi : 0.0;
  h.width_in = round_half_even(width_in, 4);
  h.height_in = round_half_even(height_in, 4);
  // Worked out from the unrounded inches. Four decimals of an inch can be off by 0.00127 mm,
  // enough to tip the second decimal here.
  h.width_mm = round_half_even(width_in * 25.4, 2);
  h.height_mm = round_half_even(height_in * 25.4, 2);
  // Nearest whole number, halves upward: 359.7 by 720 gives "360x720".
  h.resolution = std::to_string(static_cast<int64_t>(std::trunc(hdpi + 0.5))) + "x" +
                 std::to_string(static_cast<int64_t>(std::trunc(vdpi + 0.5)));
  h.compression = r.text("compression");
  h.media_name = r.text("media/medianame");
  h.media_width = r.real("media/mediawidth");
  h.media_height = r.real("media/mediaheight");
  h.hbleed = r.real("hbleed");
  h.vbleed = r.real("vbleed");
  // Takes the same checks as a dot count, because the raster position is reckoned from this size.
  h.preview_size = dots_or_throw(r.real("previewsize"), "previewsize");
  return h;
}

}  // namespace

bool IsiHeader::uncompressed() const { return util::iequals(compression, ISI_UNCOMPRESSED); }

// The key names are a contract with stored records: raster_facts looks up hdots, vdots,
// preview_size, colormap and compression by these names and takes a missing one as 0 or empty.
Json IsiHeader::to_json() const {
  Json j = Json::object();
  j["filename"] = filename;
  j["image_name"] = image_name;
  j["version"] = version;
  j["hdots"] = hdots;
  j["vdots"] = vdots;
  j["hdpi"] = hdpi;
  j["vdpi"] = vdpi;
  j["width_in"] = width_in;
  j["height_in"] = height_in;
  j["width_mm"] = width_mm;
  j["height_mm"] = height_mm;
  j["resolution"] = resolution;
  j["compression"] = compression;
  j["media_name"] = media_name;
  j["media_width"] = media_width;
  j["media_height"] = media_height;
  j["hcopies"] = hcopies;
  j["vcopies"] = vcopies;
  j["hbleed"] = hbleed;
  j["vbleed"] = vbleed;
  j["ink_usage_ml"] = ink_usage_ml;
  j["max_drop_sizes"] = max_drop_sizes;
  j["preview_size"] = preview_size;
  j["colormap"] = colormap;
  return j;
}

namespace {

// Up to ISI_HEADER_READ_BYTES from the start of `file` into `raw`; the error of a read.
std::error_code read_header_bytes(platform::ReadableFile& file, std::string& raw) {
  raw.assign(ISI_HEADER_READ_BYTES, '\0');
  size_t have = 0;
  // A read may deliver less than asked for, so it is repeated at the next offset until the buffer
  // is full or nothing more comes. A short file is no error here.
  while (have < raw.size()) {
    size_t got = 0;
    if (std::error_code ec = file.read(raw.data() + have, raw.size() - have, have, got)) return ec;
    if (got == 0) break;
    have += got;
  }
  // Cuts off the unused zero bytes, which would otherwise pass as text.
  raw.resize(have);
  return {};
}

}  // namespace

namespace {

// The header of the open `file`; a failure throws with the words of the warning.
std::optional<IsiHeader> header_of(platform::ReadableFile& file, const fs::path& path, const MachineProfile& profile) {
  std::string raw;
  if (std::error_code ec = read_header_bytes(file, raw)) throw std::runtime_error("read failed: " + ec.message());

  // Cleaned before the search, since the block usually reaches past the header into binary preview
  // data.
  std::string text = valid_utf8(raw);
  const auto end = text.find("</header>");
  if (end == std::string::npos) return std::nullopt;
  // 9 is the length of "</header>". What follows is not XML and would make the parse fail.
  text.resize(end + 9);

  pugi::xml_document doc;
  // Default flags leave DOCTYPE declarations unread and never expand custom entities.
  const auto result = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                      pugi::encoding_utf8);
  // The offset counts in the cleaned text, so it lies before the true file position when bytes
  // were dropped ahead of it.
  if (!result) throw std::runtime_error(std::string(result.description()) + " at offset " + std::to_string(result.offset));
  auto root = doc.document_element();
  if (!root) throw std::runtime_error("no root element");
  // The document dies with this function. That is fine because read_header copies text and numbers
  // out and keeps no node.
  return read_header(root, path, profile);
}

}  // namespace

std::optional<IsiHeader> parse_isi_header(platform::FileSystem& files, const fs::path& path, const MachineProfile& profile) {
  try {
    std::unique_ptr<platform::ReadableFile> file;
    // Thrown so that a failed open ends in the same warning as a failed read or parse.
    if (std::error_code ec = files.open_for_reading(path, file)) throw std::runtime_error("cannot open file: " + ec.message());
    return header_of(*file, path, profile);
  } catch (const std::exception& e) {
    log::warning("Failed to parse ISI file " + path.string() + ": " + e.what());
    return std::nullopt;
  }
}

// The file stays the caller's and is not closed here. Reading starts at offset 0 whatever the
// caller read before.
std::optional<IsiHeader> parse_isi_header(platform::ReadableFile& file, const fs::path& path, const MachineProfile& profile) {
  try {
    return header_of(file, path, profile);
  } catch (const std::exception& e) {
    log::warning("Failed to parse ISI file " + path.string() + ": " + e.what());
    return std::nullopt;
  }
}

std::optional<IsiHeader> parse_isi_header(platform::FileSystem& files, const fs::path& path,
                                          const settings::Settings& settings) {
  return parse_isi_header(files, path, machine_profile(settings));
}

}  // namespace tollmark::isi
