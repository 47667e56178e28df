#include "rip/submit/send_rows.hpp"

#include <exception>

#include "core/app.hpp"
#include "db/job_rows.hpp"
#include "util/log.hpp"
#include "web/data_notices.hpp"

namespace tollmark::rip {

namespace {

std::string entry_id(const Json& entry) { return util::get_text(entry, "id", ""); }

void retry_loop(core::App& app, core::Worker& self, const Json& entry) {
  auto rows = app.service<SendRows>();
  const std::string id = entry_id(entry);
  std::string last_error = "stopped before a retry";
  for (int attempt = 0; attempt < rows->retries; ++attempt) {
    if (!self.wait_for(rows->retry_seconds)) break;
    try {
      rows->finish(entry);
      log::info("Job " + id + ": row completed");
      return;
    } catch (const std::exception& e) {
      last_error = e.what();
    }
  }
  log::error("Job " + id + ": row never completed (" + last_error + "); it stays 'sending'");
  web::add_data_notice(app, NOTICE_SEND_UNFINISHED, "",
                       Json{{"job_id", id}, {"filename", util::get_text(entry, "filename", "")}});
}

}  // namespace

SendRows::SendRows(core::App& app) {
  finish = [&app](const Json& entry) { db::db_finish_sent_job(app, entry); };
}

Json reservation_record(const SendReservation& r) {
  const Json name = r.preset.is_object() && r.preset.contains("name") ? r.preset["name"] : Json();
  if (!name.is_string()) throw std::invalid_argument("the preset has no name");
  return Json{{"id", r.job_id},
              {"filename", r.filename},
              {"source_path", r.source_path},
              {"original_path", r.original_path},
              {"destination", r.destination},
              {"onyx_folder", r.out_dir},
              {"preset_name", name},
              {"category", r.category},
              {"resolution", r.res_key},
              {"timestamp", r.sent_at},
              {"rip_token", r.rip_token}};
}

bool reserve_send(core::App& app, const SendReservation& r) {
  try {
    db::db_reserve_job(app, reservation_record(r));
    return true;
  } catch (const std::exception& e) {
    log::warning("Not sent: the job row for " + r.filename + " could not be written (" + e.what() +
                 "); nothing was published");
    return false;
  }
}

void finish_send(core::App& app, const Json& entry) {
  try {
    app.service<SendRows>()->finish(entry);
    return;
  } catch (const std::exception& e) {
    log::warning("Job " + entry_id(entry) + " was sent but its row could not be completed yet (" + e.what() +
                 "); retrying");
  }
  try {
    app.workers.spawn(FINISH_SEND_THREAD, [&app, entry](core::Worker& self) { retry_loop(app, self, entry); });
  } catch (const std::exception& e) {
    log::error("Job " + entry_id(entry) + ": could not start the completion retries (" + e.what() + ")");
  }
}

}  // namespace tollmark::rip
