// Listing the seed store, reading part heights and choosing seed files.
#include "rip/part_files/seed_files.hpp"

#include <algorithm>
#include <string_view>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "parts/part_folder_answer.hpp"
#include "parts/part_printer_folder.hpp"
#include "net/deadline.hpp"
#include "net/folder_check.hpp"
#include "net/folder_probe.hpp"
#include "isi/media_types.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

// Entries of a folder sorted by lower-cased name; `dirs` picks folders, else regular files.
std::vector<fs::path> sorted_entries(platform::FileSystem& files, const fs::path& folder, bool dirs) {
  // Both outcomes of a failed listing and of an empty folder are this empty list; callers get no
  // error to tell them apart.
  std::vector<fs::path> out;
  std::vector<platform::FolderEntry> entries;
  if (files.list_folder(folder, entries)) return out;
  for (const auto& e : entries) {
    const fs::path p = folder / e.name;
    // The kind is asked of the file system for the full path, so an entry that is neither wanted
    // kind, or is gone since the listing, drops out here.
    if (dirs ? platform::is_folder(files, p) : platform::is_file(files, p)) out.push_back(p);
  }
  // Names that differ only in case compare equal, and the stable sort leaves them in listing
  // order. seed_selection relies on this order to settle equal heights.
  std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return util::unicode_lower(a.filename().string()) < util::unicode_lower(b.filename().string());
  });
  return out;
}

}  // namespace

// The modification time is part of the key, so a seed file replaced with a new time misses and is
// parsed again. The header is returned as a copy, usable after the lock is released.
std::optional<isi::IsiHeader> SeedHeaderCache::find(const std::string& path, double mtime) {
  util::MutexLock lk(mu_);
  auto it = headers_.find({path, mtime});
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

void SeedHeaderCache::store(const std::string& path, double mtime, const isi::IsiHeader& header) {
  util::MutexLock lk(mu_);
  // Two threads can miss the same key and both parse the file; the later store then replaces the
  // earlier one.
  headers_.insert_or_assign({path, mtime}, header);
}

std::optional<std::string> seed_kind_from_filename(const std::string& name) {
  std::string stem = name;
  // Only the last extension goes: "purge_2in.v2.isi" gives "purge_2in.v2". A name whose only dot
  // comes first, such as ".isi", stays whole.
  if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
  stem = util::to_lower(stem);
  if (stem.starts_with("purge")) return "purge";
  if (stem.starts_with("nozzle_check") || stem.starts_with("nozzlecheck")) return "nozzle";
  // Must stand before the "align" test: "alignment_2in" starts with "align" too and would be given
  // the wrong kind.
  if (stem.starts_with("alignment")) return "alignment";
  if (stem.starts_with("align")) return "align";
  return std::nullopt;
}

// Doubling turns halves into whole steps: 1.3 becomes 2.6, rounds to 3 and comes back as 1.5. Ties
// go to even under the default floating-point rounding mode.
double round_to_half(double value) { return std::nearbyint(value * 2.0) / 2.0; }

std::string seed_store_dir(core::App& app) { return (app.paths.resource_dir / "seeds" / "isi").string(); }

std::vector<SeedFile> list_seed_files(core::App& app) {
  std::vector<SeedFile> out;
  const fs::path store = seed_store_dir(app);
  // Without a store folder the list is empty, and seed_selection then reports each kind as having
  // no seed.
  if (!platform::is_folder(app.files(), store)) return out;
  auto cache = app.service<SeedHeaderCache>();
  for (const auto& ink_dir : sorted_entries(app.files(), store, true)) {
    for (const auto& file : sorted_entries(app.files(), ink_dir, false)) {
      const std::string name = file.filename().string();
      if (!util::to_lower(name).ends_with(".isi")) continue;
      const auto kind = seed_kind_from_filename(name);
      if (!kind) continue;
      std::error_code te;
      const double mtime = rip::file_mtime_epoch(app.files(), file, te);
      // Without a modification time there is no cache key, so the file is left out and the rest of
      // the listing goes on.
      if (te) continue;
      auto header = cache->find(file.string(), mtime);
      if (!header) {
        header = isi::parse_isi_header(app.files(), file, app.settings);
        // A failed parse is not cached, so the file is tried again at the next listing.
        if (!header) continue;
        cache->store(file.string(), mtime, *header);
      }
      // The cache keeps the header as parsed; only the listed height is rounded, so 2.9 inches is
      // compared as 3.0 in seed_selection.
      out.push_back({*kind, ink_dir.filename().string(), round_to_half(header->height_in), file.string(), name});
    }
  }
  return out;
}

std::vector<SeedChoice> seed_selection(const std::vector<SeedFile>& seeds, double part_height_in,
                                       const std::string& ink_set) {
  // A 4.5 inch part gives 3.5, a 6 inch part is capped at 4.0. A 0.8 inch part gives -0.2, which
  // no seed of positive height meets, so the shortest is taken.
  const double limit = std::min(part_height_in - SEED_CLEARANCE_IN, SEED_MAX_IN);
  std::vector<SeedChoice> out;
  for (const char* kind : SEED_KINDS) {
    SeedChoice choice{kind, std::nullopt, ""};
    // Both point into `seeds` and are copied into the choice before the next kind is handled.
    const SeedFile* tallest_fit = nullptr;
    const SeedFile* shortest = nullptr;
    for (const auto& s : seeds) {
      if (s.ink_set != ink_set || s.kind != kind) continue;
      // Strict comparisons here and below let the first of equal heights win, which is the first
      // by name when the list comes from list_seed_files.
      if (!shortest || s.height_in < shortest->height_in) shortest = &s;
      // The tolerance keeps a seed of exactly the limit when the subtraction lands a hair below
      // it, such as 2.9999999 for a 3.0 seed.
      if (s.height_in <= limit + SEED_FIT_TOLERANCE_IN && (!tallest_fit || s.height_in > tallest_fit->height_in))
        tallest_fit = &s;
    }
    if (tallest_fit) {
      choice.file = *tallest_fit;
      choice.reason = "fits";
    } else if (shortest) {
      choice.file = *shortest;
      choice.reason = "smallest";
    } else {
      choice.reason = std::string("No ") + kind + " seed files are bundled for ink set " + ink_set;
    }
    // Pushed even without a file, so the result has one entry per kind.
    out.push_back(std::move(choice));
  }
  return out;
}

// `missing` is null exactly when `part` is set. The work handed to the deadline call captures the
// folder text and the shared file system by value, so it refers to no local of this function.
PartFileLookup look_up_part_file(core::App& app, const std::string& category) {
  const std::string folder = parts::isi_printer_folder_for_category(app, category);
  if (folder.empty() || !net::folder_ready(app, folder))
    return {std::nullopt, parts::folder_does_not_answer(app, folder) ? "folder_unreachable" : "no_folder"};
  // A share that stops answering leaves the part without its geometry, never its caller waiting.
  const auto info = net::within_folder_deadline(app, folder, [folder, files = app.shared_files()] { return net::find_ksj_in_folder(*files, folder); });
  // The order of these tests matters: an empty optional means the deadline passed, a JSON null
  // inside it means no part file, and only then may the fields be looked at.
  if (!info) return {std::nullopt, "printer_folder_unanswered"};
  if (info->is_null()) return {std::nullopt, "no_part_file"};
  if (!info->is_object() || !(*info)["height_in"].is_number()) return {std::nullopt, "part_file_unreadable"};
  const double length = (*info)["length_mm"].get<double>();
  // A zero or negative length is refused as unreadable, so a returned geometry has a length above
  // zero.
  if (length <= 0) return {std::nullopt, "part_file_unreadable"};
  return {PartGeometry{(*info)["height_in"].get<double>(), (*info)["circumference_in"].get<double>(), length,
                       (*info)["max_diameter_mm"].get<double>(), util::get_text(*info, "file")},
          nullptr};
}

const char* part_file_missing_key(const char* missing) {
  // A null code becomes empty text, since a string_view must not be built from a null pointer. It
  // then falls to the last return, as "no_part_file" and unknown codes do.
  const std::string_view code = missing ? missing : "";
  if (code == "no_folder") return "err_no_printer_folder_for_media";
  if (code == "part_file_unreadable") return "err_part_file_unreadable";
  if (code == "printer_folder_unanswered") return "err_printer_folder_unanswered";
  if (code == "folder_unreachable") return "err_printer_folder_unreachable";
  return "err_no_part_file_in_printer_folder";
}

// The codes must be spelled as look_up_part_file gives them. "no_folder", "no_part_file", null and
// unknown codes all end as 404.
int part_file_missing_status(const char* missing) {
  const std::string_view code = missing ? missing : "";
  if (code == "part_file_unreadable" || code == "folder_unreachable") return 503;
  if (code == "printer_folder_unanswered") return 504;
  return 404;
}

std::optional<PartGeometry> seed_part_for_category(core::App& app, const std::string& category) {
  return look_up_part_file(app, category).part;
}

}  // namespace tollmark::rip
