/*
 * Finds the ICC profile a preset prints with by following names through the ONYX folders. The
 * preset's Default.Set names the printer, ink set, media and mode; these lead down the tree below
 * db/Printers to a mode folder, whose settings XML names the profile. Little CMS then has to
 * confirm that the file is a CMYK output profile. A stage that fails ends the lookup with a reason
 * code instead of a path. Names read from those files pass color_plain_name before they are joined
 * to a path, so each stays a single component.
 */
#include "designer/colour/printer_profile.hpp"

#include <lcms2.h>
#include <pugixml.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include "isi/media_types.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::designer {
namespace {

// The ink set and media of a PrintMedia value: "Ink set [Media]".
std::optional<std::pair<std::string, std::string>> split_media(const std::string& value) {
  const size_t open = value.find('[');
  if (open == std::string::npos) return std::nullopt;
  const size_t close = value.find(']', open + 1);
  if (close == std::string::npos) return std::nullopt;
  const std::string inkset = util::trim(value.substr(0, open));
  const std::string media = value.substr(open + 1, close - open - 1);
  if (inkset.empty() || media.empty()) return std::nullopt;
  // The ink set ends before the first "[" and the media before the first "]" after it, so this
  // catches the leftovers: "A] [B]" and "A [B[C]" are both refused. The next check refuses text
  // after the bracket, as in "A [B] C".
  if (inkset.find_first_of("[]") != std::string::npos || media.find('[') != std::string::npos) return std::nullopt;
  if (!util::trim(value.substr(close + 1)).empty()) return std::nullopt;
  return std::make_pair(inkset, media);
}

std::string profile_text(cmsHPROFILE h, cmsInfoType what) {
  // The call without a buffer returns the size needed, terminator included, so the filled string
  // is cut at its first zero afterwards.
  const cmsUInt32Number n = cmsGetProfileInfoASCII(h, what, "en", "US", nullptr, 0);
  if (n == 0) return {};
  std::string out(n, '\0');
  cmsGetProfileInfoASCII(h, what, "en", "US", out.data(), n);
  out.resize(out.find('\0') == std::string::npos ? out.size() : out.find('\0'));
  return util::trim(out);
}

std::string local_name(const char* tag) {
  std::string name(tag);
  // pugixml keeps a namespace prefix as part of the name, so it is cut here: "x:Node" becomes
  // "node".
  const size_t cut = name.find_last_of("}:");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  return util::to_lower(name);
}

}  // namespace

std::string preset_text(const Json& preset, const char* key) {
  if (!preset.is_object() || !preset.contains(key)) return {};
  const Json& v = preset[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  // Other JSON types come back as their JSON text, so a numeric id 12 reads as "12".
  return v.dump();
}

std::optional<std::string> color_plain_name(std::string_view value) {
  const std::string t = util::trim(value);
  if (t.empty() || t == "." || t == "..") return std::nullopt;
  // The explicit length 4 keeps the zero byte in the set; without it the string would end at the
  // colon.
  if (t.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return std::nullopt;
  return t;
}

std::optional<fs::path> color_child(platform::FileSystem& files, const fs::path& folder, const std::string& name) {
  const fs::path direct = folder / name;
  platform::FileStatus st;
  // No error means the exact name exists. Any error leads to the listing, which finds a name
  // differing only in case; if several do, the first one listed is taken.
  if (!files.status(direct, st)) return direct;
  const std::string wanted = util::unicode_lower(name);
  std::vector<platform::FolderEntry> entries;
  if (files.list_folder(folder, entries)) return std::nullopt;
  for (const auto& e : entries)
    if (util::unicode_lower(e.name) == wanted) return folder / e.name;
  return std::nullopt;
}

std::optional<std::string> color_mode_icc_name(platform::FileSystem& files, const fs::path& mode_dir) {
  std::optional<fs::path> settings = color_child(files, mode_dir, ".Settings.xml");
  if (!settings) {
    std::vector<platform::FolderEntry> entries;
    if (files.list_folder(mode_dir, entries)) return std::nullopt;
    std::optional<std::pair<std::string, fs::path>> best;
    for (const auto& e : entries) {
      const std::string lower = util::unicode_lower(e.name);
      // The suffix is 13 bytes long. Of several matches the smallest lower-case name wins, so
      // "A.Settings.xml" beats "b.settings.xml" whatever order the folder is listed in.
      if (lower.size() >= 13 && lower.compare(lower.size() - 13, 13, ".settings.xml") == 0 &&
          (!best || lower < best->first))
        best = std::make_pair(lower, mode_dir / e.name);
    }
    if (!best) return std::nullopt;
    settings = best->second;
  }
  const auto text = platform::read_file(files, *settings);
  if (!text) return std::nullopt;
  pugi::xml_document doc;
  // Default options: the DTD is skipped and no declared entity is expanded.
  if (!doc.load_buffer(text->data(), text->size())) return std::nullopt;
  std::optional<std::string> found;
  bool decided = false;
  std::vector<pugi::xml_node> stack;
  // Children are pushed last to first, here and below, so that the stack hands nodes out in
  // document order.
  for (auto child = doc.last_child(); child; child = child.previous_sibling()) stack.push_back(child);
  while (!stack.empty() && !decided) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (n.type() != pugi::node_element) continue;
    if (local_name(n.name()) == "node" && util::to_lower(n.attribute("name").value()) == "icc") {
      // The first ICC node settles the answer even when its value is blank; later ones are not
      // consulted and the result is then nullopt.
      decided = true;
      const std::string v = util::trim(n.attribute("value").value());
      if (!v.empty()) found = v;
      break;
    }
    for (auto child = n.last_child(); child; child = child.previous_sibling()) stack.push_back(child);
  }
  return found;
}

std::optional<IccFacts> designer_icc_facts(platform::FileSystem& files, const fs::path& path) {
  const auto read = platform::read_file(files, path);
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  std::unique_ptr<void, decltype(&cmsCloseProfile)> h(
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())), cmsCloseProfile);
  if (!h) return std::nullopt;
  IccFacts facts;
  facts.description = profile_text(h.get(), cmsInfoDescription);
  if (facts.description.empty()) facts.description = profile_text(h.get(), cmsInfoModel);
  if (facts.description.empty()) facts.description = util::trim(path.stem().string());
  // Both tests are needed: a CMYK colour space alone does not make a profile an output profile.
  facts.cmyk_output = cmsGetColorSpace(h.get()) == cmsSigCmykData && cmsGetDeviceClass(h.get()) == cmsSigOutputClass;
  return facts;
}

std::optional<fs::path> designer_onyx_root(platform::FileSystem& files, const Json& preset, const std::string& onyx_root) {
  const std::string folder = preset_text(preset, "folder");
  for (const std::string& start : {folder, onyx_root}) {
    if (start.empty()) continue;
    fs::path p = platform::local_path(start);
    while (true) {
      // A start counts only if it is, or lies below, a folder named "input" in any case with
      // db/Printers beside it: /onyx/Input/Job gives /onyx. An "input" folder without that
      // neighbour does not stop the climb.
      if (util::unicode_lower(p.filename().string()) == "input" && platform::is_folder(files, p.parent_path() / "db" / "Printers"))
        return p.parent_path();
      // The parent of a file system root is the root itself, so this comparison is what ends the
      // loop there.
      if (!p.has_parent_path() || p.parent_path() == p) break;
      p = p.parent_path();
    }
  }
  return std::nullopt;
}

IccLookup designer_onyx_icc_for_preset(platform::FileSystem& files, const Json& preset, const std::string& onyx_root) {
  const std::string folder = preset_text(preset, "folder");
  // A preset without a folder stops here, so `onyx_root` serves only as a second start for presets
  // that have one.
  if (folder.empty()) return {std::nullopt, ICC_NO_ONYX};
  const fs::path default_set = platform::local_path(folder) / "Info" / "Default.Set";
  if (!platform::is_file(files, default_set)) return {std::nullopt, ICC_NO_ONYX};
  const auto root = designer_onyx_root(files, preset, onyx_root);
  if (!root) return {std::nullopt, ICC_NO_ONYX};
  const auto set = rip::parse_default_set(files, default_set);
  auto value = [&](const char* key) {
    auto it = set.find(key);
    return it == set.end() ? std::string() : it->second;
  };
  const auto media_parts = split_media(value("PrintMedia"));
  const auto printer = color_plain_name(value("PrintDev"));
  const auto mode = color_plain_name(value("PrintMode"));
  const auto inkset = media_parts ? color_plain_name(media_parts->first) : std::nullopt;
  const auto media = media_parts ? color_plain_name(media_parts->second) : std::nullopt;
  if (!printer || !mode || !inkset || !media) return {std::nullopt, ICC_NO_REFERENCE};
  std::optional<fs::path> at = *root / "db" / "Printers";
  for (const std::string& level : {*printer, std::string("Medias"), *media, *inkset, std::string("Modes"), *mode}) {
    at = color_child(files, *at, level);
    if (!at) break;
  }
  if (!at || !platform::is_folder(files, *at)) return {std::nullopt, ICC_NOT_FOUND};
  const auto named = color_mode_icc_name(files, *at);
  const auto icc_name = named ? color_plain_name(*named) : std::nullopt;
  if (!icc_name) return {std::nullopt, ICC_NO_REFERENCE};
  // The extension is always appended, so the settings value "Gloss" looks for "Gloss.Icc", again
  // in any case.
  const auto file = color_child(files, *at, *icc_name + ".Icc");
  if (!file || !platform::is_file(files, *file)) return {std::nullopt, ICC_NOT_FOUND};
  const auto facts = designer_icc_facts(files, *file);
  // A file that cannot be read or parsed as a profile has no facts and gets the same reason as one
  // that is not CMYK output.
  if (!facts || !facts->cmyk_output) return {std::nullopt, ICC_NOT_CMYK};
  return {*file, ""};
}

}  // namespace tollmark::designer
