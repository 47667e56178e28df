// Stand-ins for the processing of settled ripped files until the publishing side is built: a file
// is read and queued for the watcher's retry pass, which matches it by rip token or expected name
// and records it on its job; publishing into the printer folder reports "not available".
#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "rip/isi_header.hpp"
#include "rip/isi_naming.hpp"
#include "rip/isi_process.hpp"
#include "util/log.hpp"

namespace tollmark::rip {

IsiProcessResult process_isi(core::App& app, IsiTickContext&, const std::string& fname, const fs::path& fpath) {
  log::info("ISIWatcher: new ISI file -> " + fname);
  auto header = parse_isi_header(fpath, app.settings);
  if (!header) {
    log::warning("ISIWatcher: could not parse " + fname + "; trying again");
    return {IsiProcessOutcome::HeaderUnreadable, std::nullopt};
  }
  IsiRetryEntry entry;  // the watcher fills in the file's signature
  entry.fpath = fpath;
  entry.parsed_isi = header->to_json();
  log::info("ISIWatcher: no match yet for " + fname + " (base='" + strip_isi_suffix(fname) + "'), queuing retry");
  return {IsiProcessOutcome::Unmatched, entry};
}

std::optional<ScoredMatch> find_matching_job(core::App&, IsiTickContext&, const std::string&, const std::string&,
                                             double) {
  return std::nullopt;
}

void handle_second_isi(core::App&, const std::string& fname, const fs::path&, const std::string& job_id, int64_t,
                       const Json&) {
  log::warning("ISIWatcher: " + fname + " is a second ripped file for job " + job_id + "; left in place");
}

PublishOutcome publish_to_printer(core::App&, const std::string&, const fs::path& fpath, const std::string&,
                                  const Json&, bool) {
  PublishOutcome out;
  out.error = {{"code", "publish_unavailable"},
               {"message", "publishing to the printer folder is not available"},
               {"source", fpath.string()},
               {"folder", ""}};
  return out;
}

void record_hmi_copy_failure(core::App& app, const std::string& job_id, int64_t page_num, const Json& error) {
  db::ArtifactUpdate u;
  u.status = "failed";
  u.error = util::get_text(error, "code") + "|" + util::get_text(error, "message");
  u.meta = Json{{"source", util::get_or(error, "source", "")}, {"folder", util::get_or(error, "folder", "")}};
  db::db_update_artifact(app, job_id, "hmi_copy", page_num, u);
}

void generate_scan_code(core::App&, const std::string&, const fs::path&, int64_t) {}

void settle_published_isi(core::App&, const std::string&, int64_t, const fs::path&, const fs::path&,
                          const std::string&) {}

void record_unassigned_isi(core::App&, const fs::path& fpath, const Json&) {
  log::warning("Unassigned: " + fpath.filename().string() + " not recorded (the Unassigned card is not available)");
}

}  // namespace tollmark::rip
