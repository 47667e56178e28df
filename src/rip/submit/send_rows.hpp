#pragma once
// Send rows: every send of a PDF to the RIP is bracketed by two writes of its job row. The row is
// reserved (status "sending", with the job's rip token) before anything reaches a hot folder, and
// completed ("ok", with the placed files and artifacts) afterwards. A completion that fails does not
// fail the send: the completion is first kept on disk (UNFINISHED_SENDS_DIR in the program folder,
// one file per job) so that a stop cannot lose it, then retried on a background "FinishSend" worker,
// FINISH_SEND_RETRIES times FINISH_SEND_RETRY_SECONDS apart; when all retries fail the row stays
// "sending" until the next start completes it, an ERROR is logged and a data notice tells the
// operator. A completion that can neither be written nor kept fails the send.
//
// At the start (finish_unfinished_sends) the kept completions are written, and every other row
// still "sending" (its send was cut by a stop) is settled by what is on disk: completed when its
// file is in its target folder (or its ripped file in the RIP's output folder), else failed with
// SEND_CUT_KEY so that the operator sends it again.
//
// Safe from any thread. The row writes of every send in this process take turns (SendRows::writes),
// so that the program's own writers never wait on each other past the database's busy time-out; a
// write that still meets a lock (another program's) is tried again until SEND_ROW_WRITE_DEADLINE_S.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "platform/write_error.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

constexpr int FINISH_SEND_RETRIES = 12;            // background completion attempts
constexpr double FINISH_SEND_RETRY_SECONDS = 5.0;  // pause before each attempt
constexpr const char* FINISH_SEND_THREAD = "FinishSend";
// Row writes retried on their own workers at once (completions and refused sends' rows together);
// one more is left to the next start, which completes or fails its row.
constexpr int SEND_ROW_RETRY_WORKERS_MAX = 16;
constexpr double SEND_ROW_WRITE_DEADLINE_S = 30.0;  // one row write, waits for the lock included
constexpr const char* NOTICE_SEND_UNFINISHED = "send_unfinished";  // data notice kind
constexpr const char* UNFINISHED_SENDS_DIR = "_unfinished_sends";    // in the program folder
constexpr const char* SEND_CUT_KEY = "err_send_cut_by_stop";         // a cut send's failure sentence
constexpr size_t UNFINISHED_SEND_MAX_BYTES = 1 << 20;                // a kept completion larger is damaged

// Per-App tuning of the completion retries; tests shorten the pause and replace the writer.
class SendRows {
 public:
  explicit SendRows(core::App& app);
  int retries = FINISH_SEND_RETRIES;
  double retry_seconds = FINISH_SEND_RETRY_SECONDS;
  int retry_workers_max = SEND_ROW_RETRY_WORKERS_MAX;
  std::atomic<int> retry_workers{0};  // retrying now
  // Completes the row of a submission entry; throws on failure. Default: db_finish_sent_job.
  std::function<void(const Json& entry)> finish;
  // Held for each row write of a send, the completion above included (see write_send_row).
  std::mutex writes;
  std::atomic<int> waiting{0};  // row writes waiting for `writes` now
};

// Runs `write` (one row write of the send road) in turn with the others of this process; while the
// database stays locked by another connection it is tried again until SEND_ROW_WRITE_DEADLINE_S
// has passed. Throws what the last try threw.
void write_send_row(core::App& app, const std::function<void()>& write);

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
// written (a busy database); then no row exists and the caller must publish nothing. A database on
// a full or failing disk throws its core::DbError instead, so it is told as such.
bool reserve_send(core::App& app, const SendReservation& r);

// Completes the row of `entry`; on failure logs a warning, keeps the completion on disk and starts
// the background retries, then returns at once. The error of keeping it when the row could not be
// completed either (the send must then be refused: nothing would complete its row); none
// otherwise. Never throws.
platform::WriteError finish_send(core::App& app, const Json& entry);

// The row of a send refused after its reservation, settled by `write` (the row dropped, or failed
// with its reason). When the database does not take it now (a disk that has just filled), it is
// tried again on a "FinishSend" worker as a completion is, so that the job list does not show the
// refused send as "sending" once the disk takes writes again; when every try fails the next start
// settles it as a cut send (failed, nothing having reached the RIP).
void settle_refused_send(core::App& app, const std::string& job_id, const std::function<void()>& write);

// What a start did with the sends the last run left unfinished.
struct UnfinishedSends {
  size_t completed = 0;  // kept completions written, and cut sends whose file was found
  size_t failed = 0;     // cut sends whose file was found nowhere
  size_t left = 0;       // still "sending" (the database or a folder could not be read or written)
};
// Run once at the start, before the ripped-file watcher and before any send of this process.
// Never throws.
UnfinishedSends finish_unfinished_sends(core::App& app);

}  // namespace tollmark::rip
