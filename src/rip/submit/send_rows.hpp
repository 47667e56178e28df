#pragma once
// Send rows: every send of a PDF to the RIP is bracketed by two writes of its job row. The row is
// reserved (status "sending", with the job's rip token) before anything reaches a hot folder, and
// completed ("ok", with the placed files and artifacts) afterwards. A completion that fails does not
// fail the send: it is retried on a background "FinishSend" worker, FINISH_SEND_RETRIES times
// FINISH_SEND_RETRY_SECONDS apart; when all retries fail the row stays "sending", an ERROR is logged
// and a data notice tells the operator.
//
// Safe from any thread; the database's own locking serialises the row writes.
#include <functional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

constexpr int FINISH_SEND_RETRIES = 12;            // background completion attempts
constexpr double FINISH_SEND_RETRY_SECONDS = 5.0;  // pause before each attempt
constexpr const char* FINISH_SEND_THREAD = "FinishSend";
constexpr const char* NOTICE_SEND_UNFINISHED = "send_unfinished";  // data notice kind

// Per-App tuning of the completion retries; tests shorten the pause and replace the writer.
class SendRows {
 public:
  explicit SendRows(core::App& app);
  int retries = FINISH_SEND_RETRIES;
  double retry_seconds = FINISH_SEND_RETRY_SECONDS;
  // Completes the row of a submission entry; throws on failure. Default: db_finish_sent_job.
  std::function<void(const Json& entry)> finish;
};

// What a reservation records.
struct SendReservation {
  std::string job_id;
  std::string filename;       // the operator's file name as received
  std::string source_path;    // the file library's copy
  std::string original_path;  // empty for an upload
  std::string destination;    // "onyx" or "local"
  std::string out_dir;        // the target folder as text
  Json preset = Json::object();  // only its name is read
  std::string category;
  std::string res_key;
  std::string sent_at;        // "%Y-%m-%d %H:%M:%S", local time
  std::string rip_token;
};

// The eleven-key record handed to the row writer. Throws when the preset has no text name.
Json reservation_record(const SendReservation& r);

// Writes the row in status "sending". False (after a warning naming the file) when it could not be
// written; then no row exists and the caller must publish nothing. Never throws.
bool reserve_send(core::App& app, const SendReservation& r);

// Completes the row of `entry`; on failure logs a warning and starts the background retries, then
// returns at once. Never throws.
void finish_send(core::App& app, const Json& entry);

}  // namespace tollmark::rip
