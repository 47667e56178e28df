// Copying chosen seed files into a part folder.
#include "rip/part_files/seed_folder.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/publish.hpp"
#include "net/publish_failure.hpp"
#include "parts/part_folder_answer.hpp"
#include "parts/part_printer_folder.hpp"
#include "platform/file_digest.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "util/log.hpp"
#include "web/request_text.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

bool files_identical(platform::FileSystem& files, const std::string& path_a, const std::string& path_b) {
  const auto sa = platform::file_size(files, path_a);
  const auto sb = platform::file_size(files, path_b);
  // Sizes are compared first, so files of different length are never hashed.
  if (!sa || !sb || *sa != *sb) return false;
  const std::string ha = rip::isi_sha256(files, path_a);
  // An empty digest stands for no match; without this test two empty digests would count as equal.
  return !ha.empty() && ha == rip::isi_sha256(files, path_b);
}

// Checks run from cheap to dear: status of the destination, status of the seed, sizes, then both
// digests. A failure on the seed's side also gives `unreadable`, because nothing was learned about
// the destination.
SeedCopy seed_copy_in_folder(platform::FileSystem& files, const std::string& dest, const std::string& seed_path) {
  platform::FileStatus st;
  if (const auto err = platform::file_status(files, dest, st)) {
    // A folder or other non-file under the name counts as absent. seed_media_folder then goes on
    // to the copy, and an exception from it is reported for that kind.
    const bool no_file = platform::names_nothing(err) || err == std::errc::is_a_directory || err == std::errc::not_supported;
    return no_file ? SeedCopy::absent : SeedCopy::unreadable;
  }
  platform::FileStatus seed;
  if (platform::file_status(files, seed_path, seed)) return SeedCopy::unreadable;
  if (seed.size != st.size) return SeedCopy::differs;
  const auto a = platform::sha256_file_hex(files, dest);
  const auto b = platform::sha256_file_hex(files, seed_path);
  // A missing digest must not pass for a difference, which would tell the user that another file
  // is there.
  if (!a || !b) return SeedCopy::unreadable;
  return *a == *b ? SeedCopy::present : SeedCopy::differs;
}

const char* seed_copy_name(SeedCopy copy) {
  switch (copy) {
    case SeedCopy::present: return "present";
    case SeedCopy::differs: return "differs";
    case SeedCopy::unreadable: return "unreadable";
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    case SeedCopy::absent: break;
  }
  return "absent";
}

// Does not look at what the folder already holds; seed_media_folder decides that beforehand with
// seed_copy_in_folder.
void copy_seed_file(platform::FileSystem& files, const SeedFile& seed, const std::string& folder) {
  net::publish_file(files, seed.path, platform::local_path(folder), seed.name);
}

// The refusals come first and return with the four lists empty. After them each kind adds one
// entry to one list: no seed to `missing_kinds`, an identical copy to `skipped`, a file left alone
// or a failed copy to `differs`, a finished copy to `seeded`.
Json seed_media_folder(core::App& app, const std::string& category, bool force, const core::Request* req) {
  const std::string folder = parts::isi_printer_folder_for_category(app, category);
  Json result{{"seeded", Json::array()}, {"skipped", Json::array()}, {"differs", Json::array()}, {"missing_kinds", Json::array()}};
  // A refusal names no folder of this PC: the folder is told only with what was done in it.
  if (folder.empty() || !net::folder_ready(app, folder)) {
    // Tells a folder that is set but does not answer from one that is not set or not ready, so the
    // two get different sentences and codes.
    const bool unanswered = parts::folder_does_not_answer(app, folder);
    result["error"] = web::tr(app, req, unanswered ? "err_printer_folder_unreachable" : "err_no_printer_folder_for_media");
    result["code"] = unanswered ? "folder_unreachable" : "no_folder";
    return result;
  }
  const auto look = look_up_part_file(app, category);
  // The lookup checks the folder again and may refuse it now even though it was ready above.
  // `missing` is not null here, so it can be used as the code.
  if (!look.part) {
    result["error"] = web::tr(app, req, part_file_missing_key(look.missing));
    result["code"] = look.missing;
    return result;
  }
  result["folder"] = folder;
  const auto& part = look.part;
  // Rounded to hundredths for the reply only, 2.987 to 2.99; the selection below gets the
  // unrounded height.
  result["part_height_in"] = std::round(part->height_in * 100.0) / 100.0;
  // No ink set is passed, so only seeds of SEED_INK_SET are considered.
  for (const auto& choice : seed_selection(list_seed_files(app), part->height_in)) {
    if (!choice.file) {
      result["missing_kinds"].push_back(Json{{"kind", choice.kind}, {"reason", choice.reason}});
      continue;
    }
    const SeedFile& seed = *choice.file;
    const std::string dest_text = net::join_folder_path(folder, seed.name);
    const fs::path dest = platform::local_path(dest_text);
    const SeedCopy there = seed_copy_in_folder(app.files(), dest.string(), seed.path);
    // Tested before `force` matters: an identical copy is not written again even when forced.
    if (there == SeedCopy::present) {
      result["skipped"].push_back(Json{{"kind", choice.kind}, {"name", seed.name}});
      continue;
    }
    // This entry has no `code`, which sets a plain difference in content apart from the unreadable
    // and failed entries in the same list. With `force` the file falls through to the copy and is
    // replaced.
    if (there == SeedCopy::differs && !force) {
      result["differs"].push_back(Json{{"kind", choice.kind}, {"name", seed.name}});
      continue;
    }
    if (there == SeedCopy::unreadable && !force) {
      result["differs"].push_back(Json{{"kind", choice.kind},
                                       {"name", seed.name},
                                       {"code", "unreadable"},
                                       {"error", web::tr(app, req, "err_seed_copy_unreadable")}});
      continue;
    }
    // The try covers one seed, so a failed copy is noted for its kind and the remaining kinds are
    // still handled.
    try {
      copy_seed_file(app.files(), seed, folder);
    } catch (const std::exception& e) {
      log::warning("seed_media_folder: failed to copy " + seed.path + " -> " + dest_text + ": " + e.what());
      // The kind's entry says why, by its code, in words that name no folder of this PC.
      const std::string code = net::net_error_code(e);
      result["differs"].push_back(Json{{"kind", choice.kind},
                                       {"name", seed.name},
                                       {"code", code},
                                       {"error", net::publish_failure_sentence(app, e, code, folder, req)}});
      continue;
    }
    // Reached only after the copy returned without throwing. `reason` is "fits" or "smallest"
    // here, so the caller can see when a seed is taller than the part's limit.
    result["seeded"].push_back(
        Json{{"kind", choice.kind}, {"name", seed.name}, {"height_in", seed.height_in}, {"reason", choice.reason}});
    log::info("seed_media_folder: seeded " + choice.kind + " (" + seed.name + ") into " + folder + " for '" + category +
              "'");
  }
  return result;
}

}  // namespace tollmark::rip
