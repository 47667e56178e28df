#pragma once
// Seed files: ready-ripped service files (purge, nozzle check, align, alignment) that ship in the
// seed store seeds/isi/<ink set>/ beside the program, each kind in several heights; the part's
// height from the part file in its printer folder; and the choice of the seed of each kind that
// suits that height. Safe from any thread; the header cache has its own lock.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "isi/isi_header.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

inline constexpr std::array<const char*, 4> SEED_KINDS = {"purge", "nozzle", "align", "alignment"};
constexpr double SEED_CLEARANCE_IN = 1.0;  // left free below the part's height
constexpr double SEED_MAX_IN = 4.0;        // tallest seed ever chosen as fitting
constexpr double SEED_FIT_TOLERANCE_IN = 1e-6;
inline constexpr const char* SEED_INK_SET = "CMYKWVP";

struct SeedFile {
  std::string kind;
  std::string ink_set;
  double height_in = 0;  // header height rounded to a half inch
  std::string path;      // full local path
  std::string name;      // file name, also its name in a part folder
};

struct SeedChoice {
  std::string kind;
  std::optional<SeedFile> file;
  std::string reason;  // "fits", "smallest", or why there is none
};

struct PartGeometry {
  double height_in = 0;
  double circumference_in = 0;
  double length_mm = 0;
  double max_diameter_mm = 0;
  std::string file;  // the part file's name
};

// Parsed seed headers by (path, modification time); one per App. Each lookup and store holds the
// lock only for itself.
class SeedHeaderCache {
 public:
  explicit SeedHeaderCache(core::App&) {}
  std::optional<isi::IsiHeader> find(const std::string& path, double mtime);
  void store(const std::string& path, double mtime, const isi::IsiHeader& header);

 private:
  util::Mutex mu_;
  std::map<std::pair<std::string, double>, isi::IsiHeader> headers_ TM_GUARDED_BY(mu_);
};

// The kind a seed file's name says ("Alignment_2in.isi" -> alignment), or nullopt.
std::optional<std::string> seed_kind_from_filename(const std::string& name);

// To the nearest half, exact halves to the even step (1.25 -> 1.0, 1.75 -> 2.0).
double round_to_half(double value);

// The seed store folder: seeds/isi under the resource folder.
std::string seed_store_dir(core::App& app);

// Every readable seed file of every ink set, ink sets and files in name order (case ignored).
std::vector<SeedFile> list_seed_files(core::App& app);

// Per kind in SEED_KINDS order: the tallest seed of the ink set within min(height - 1.0, 4.0),
// else the shortest; the first by name among equal heights.
std::vector<SeedChoice> seed_selection(const std::vector<SeedFile>& seeds, double part_height_in,
                                       const std::string& ink_set = SEED_INK_SET);

// The part file of a part's printer folder, looked up: its geometry, or why there is none, by the
// code a refusal gives: "no_folder" (none set, or not ready), "no_part_file" (the folder holds
// none), "part_file_unreadable" (one is there but could not be read, or holds no length; or the
// folder's files could not be listed) or "printer_folder_unanswered" (the share did not answer
// within the folder's deadline).
struct PartFileLookup {
  std::optional<PartGeometry> part;
  const char* missing = nullptr;
};
PartFileLookup look_up_part_file(core::App& app, const std::string& category);
// The translation key of the sentence that tells a `missing` code, and the status a route answers it with.
const char* part_file_missing_key(const char* missing);
int part_file_missing_status(const char* missing);

// The part's geometry from the part file in its printer folder; nullopt when look_up_part_file
// finds none, whatever the reason.
std::optional<PartGeometry> seed_part_for_category(core::App& app, const std::string& category);

}  // namespace tollmark::rip
