/*
 * Builds the sends group from three sources: the rows of designer_sends, the stored files
 * themselves, and the index of RIP jobs. The rows are read first and give the order; each row then
 * needs a file that can still be looked up, and gains job members when the index knows its path.
 */
#include "designer/send/sends_listing.hpp"

#include "core/app.hpp"
#include "designer/send/send_records.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/submit/art_files.hpp"

namespace tollmark::designer {

Json designer_sends_group(core::App& app, const std::string& part) {
  std::vector<Json> rows;
  {
    // The inner scope closes the connection before the loop starts looking at files.
    core::Connection conn = send_db(app);
    rows = part.empty() ? conn.query("SELECT * FROM designer_sends ORDER BY sent_at DESC")
                        : conn.query("SELECT * FROM designer_sends WHERE part = ? ORDER BY sent_at DESC", {part});
  }
  const auto jobs = rip::art_job_index(app);
  auto page_sizes = app.service<rip::ArtPageSizes>();
  Json files = Json::array();
  for (const auto& row : rows) {
    const std::string path = row.value("library_path", Json("")).is_string() ? row["library_path"].get<std::string>() : "";
    platform::FileStatus st;
    if (path.empty() || app.files().status(path, st)) continue;  // the stored file is gone
    const int64_t ns = platform::write_time_ns(st);
    // Whole seconds and the rest are converted apart, since a present-day nanosecond count is too
    // large for a double to hold exactly: 1700000000500000000 becomes 1700000000 + 0.5.
    const double mtime = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
    const rip::PageSize size = page_sizes->lookup(path, static_cast<int64_t>(st.size), mtime);
    Json file{{"name", row["name"]},
              {"path", path},
              {"size_bytes", static_cast<int64_t>(st.size)},
              {"modified", row["sent_at"]},
              {"page_h_in", size.height_in ? Json(*size.height_in) : Json()},
              {"page_w_in", size.width_in ? Json(*size.width_in) : Json()},
              {"copying", false},
              {"send_id", row["id"]},
              {"part", row["part"]},
              {"doc", row["doc_id"]},
              {"version", row["version"]}};
    // A file without a job gets neither member; a job without a time or status gives null.
    if (auto it = jobs.find(rip::art_job_key(path)); it != jobs.end()) {
      file["ripped_at"] = it->second.value("at", Json());
      file["job_status"] = it->second.value("status", Json());
    }
    files.push_back(std::move(file));
  }
  return Json{{"path", DESIGNER_SEND_GROUP}, {"name", "Designer"}, {"files", std::move(files)},
              {"subfolders", Json::array()}, {"missing", false}, {"state", "ok"},
              {"last_seen", nullptr}, {"scanning", false}, {"code", ""},
              {"target", "Designer"}, {"designer", true}};
}

}  // namespace tollmark::designer
