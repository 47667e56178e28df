#include "rip/submit/send_rows.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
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
      write_send_row(app, [&] { rows->finish(entry); });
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

void write_send_row(core::App& app, const std::function<void()>& write) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(SEND_ROW_WRITE_DEADLINE_S);
  auto rows = app.service<SendRows>();
  std::unique_lock turn(rows->writes, std::try_to_lock);
  if (!turn.owns_lock()) {
    ++rows->waiting;
    turn.lock();
    --rows->waiting;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      write();
      return;
    } catch (const core::DbError& e) {
      if (!e.busy() || std::chrono::steady_clock::now() >= deadline) throw;
      log::warning(std::string("Job database locked by another connection (try ") + std::to_string(attempt) +
                   "): " + e.what());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50 * attempt, 500)));
  }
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
    const Json record = reservation_record(r);
    write_send_row(app, [&] { db::db_reserve_job(app, record); });
    return true;
  } catch (const core::DbError& e) {
    log::warning("Not sent: the job row for " + r.filename + " could not be written (" + e.what() +
                 "); nothing was published");
    if (e.disk_full() || e.write_failed()) throw;  // told as the failed write it is, not as "busy"
    return false;
  } catch (const std::exception& e) {
    log::warning("Not sent: the job row for " + r.filename + " could not be written (" + e.what() +
                 "); nothing was published");
    return false;
  }
}

void finish_send(core::App& app, const Json& entry) {
  try {
    auto rows = app.service<SendRows>();
    write_send_row(app, [&] { rows->finish(entry); });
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
