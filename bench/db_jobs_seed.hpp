#pragma once
// A job database of 100000 jobs and 400000 artifacts (or of `jobs` jobs and four artifacts each) in
// a temporary program folder, for the job list and job history benchmarks. Built once per process.
// The artworks are spread over eight parts, or over `parts` of them (1: a shop printing one product);
// `artworks` of them in four versions each (1: every job a version of its own of one artwork, one
// family).
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/app.hpp"
#include "db/perf_indexes.hpp"
#include "db/schema.hpp"
#include "util/time.hpp"

namespace tollmark::bench {

constexpr int SEED_JOBS = 100000;
constexpr int SEED_ARTWORKS = 7000;  // distinct artworks; the rest are repeats and versions

class SeededJobs {
 public:
  explicit SeededJobs(int jobs = SEED_JOBS, int parts = 8, int artworks = SEED_ARTWORKS)
      : jobs_(jobs), parts_(parts < 1 ? 1 : parts > 8 ? 8 : parts), artworks_(artworks < 1 ? 1 : artworks) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tollmark-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    core::AppPaths p;
    p.base_dir = dir_;
    p.resource_dir = dir_;
    app_ = std::make_unique<core::App>(p);
    app_->settings.set("printer_name", "Line A");
    db::init_db(*app_);
    seed();
  }
  ~SeededJobs() {
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  core::App& app() { return *app_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The file name job<i> was seeded with.
  std::string filename(int i) const {
    const int version = artworks_ == 1 ? 1 + i : 1 + i % 4;
    return "Artwork " + std::to_string((i * 7919) % artworks_) + " front_v" + std::to_string(version) + ".pdf";
  }

 private:
  void seed() {
    static const char* PARTS[] = {"Mugs", "Caps", "Tumblers", "Pens", "Bottles", "Lids", "Signs", "Tags"};
    static const char* ROLES[] = {"source_pdf", "onyx_pdf", "isi", "hmi_copy"};
    static const char* STATUSES[] = {"ready", "sent", "parsed", "copied"};
    auto conn = db::get_db(*app_);
    core::Transaction tx(conn);
    auto job = conn.prepare(
        "INSERT INTO jobs (id, timestamp, filename, preset_name, category, resolution, status, printer, notes, "
        "removed_at, isi_parsed) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    auto art = conn.prepare(
        "INSERT INTO job_artifacts (id, job_id, role, page_num, expected_name, expected_base, status, created_at, "
        "updated_at) VALUES (?,?,?,1,?,?,?,?,?)");
    const double start = util::now_epoch() - jobs_ * 600.0;
    for (int i = 0; i < jobs_; ++i) {
      const std::string id = "job" + std::to_string(i);
      const std::string ts = util::format_local(start + i * 600.0);
      const int artwork = (i * 7919) % artworks_;
      const std::string file = filename(i);
      const std::string base = file.substr(0, file.size() - 4);
      job.reset();
      job.bind_all({id, ts, file, "Gloss 624", PARTS[artwork % parts_], "624x600", "ok",
                    i % 5 == 0 ? "Line B" : "Line A", "", i % 50 == 0 ? core::Value(ts) : core::Value(), 1});
      job.run();
      for (int r = 0; r < 4; ++r) {
        art.reset();
        art.bind_all({id + "-" + std::to_string(r), id, ROLES[r], base + (r == 2 ? ".isi" : ".pdf"), base,
                      STATUSES[r], ts, ts});
        art.run();
      }
    }
    db::create_perf_indexes(conn);
    tx.commit();
  }

  int jobs_;
  int parts_;
  int artworks_;
  std::filesystem::path dir_;
  std::unique_ptr<core::App> app_;
};

inline SeededJobs& seeded_jobs() {
  static SeededJobs seeded;
  return seeded;
}

}  // namespace tollmark::bench
