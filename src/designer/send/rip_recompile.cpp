/*
 * Provides the PDF of a sent design with its plates compiled at a RIP preset's resolution. The
 * work is done either when the file goes to the RIP (designer_rip_pdf) or ahead of that on a
 * worker thread fed by send_precompile. Both ways end in send_rip_file, where a lock for each send
 * and resolution lets the second comer reuse the first one's file. In SendRecompiles, guard_
 * covers the lock map and the worker, while queue_mu_ covers the queue and the busy count.
 */
#include "designer/send/rip_recompile.hpp"

#include <algorithm>
#include <charconv>

#include "core/app.hpp"
#include "core/worker.hpp"
#include "designer/compiler/compile_pdf.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/print_doc/print_json.hpp"
#include "designer/send/compile_step.hpp"
#include "designer/send/send_records.hpp"
#include "designer/shell.hpp"
#include "platform/file_reads.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "web/language_choice.hpp"

namespace tollmark::designer {

namespace {

// The text must come out the same each time, since a finished file is found again by its name.
// to_chars gives the shortest form that reads back exactly: 720 becomes "720" and gains ".0",
// while 623.724 stays as it is. The "e" and "n" in the search leave exponents, inf and nan without
// a suffix.
std::string shortest(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, res.ptr);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// True when `a` and `b` name one file (links followed); false also when either cannot be looked at.
bool same_file(platform::FileSystem& files, const fs::path& a, const fs::path& b) {
  platform::FileStatus x, y;
  // Device and inode together identify a file, so two hard links to it match as well.
  return !files.status(a, x) && !files.status(b, y) && x.device == y.device && x.inode == y.inode;
}

}  // namespace

std::string rip_file_name(const DeviceDpi& dpi) { return shortest(dpi.first) + "x" + shortest(dpi.second) + ".pdf"; }

std::optional<std::string> send_for_library_path(core::App& app, const std::string& path) {
  // The send records the path text the library gave; the caller may hand the same file under another
  // spelling (links resolved), so a row of the same library object counts when it names the same file.
  const std::string object = fs::path(path).parent_path().filename().string();
  // Candidates are gathered newest first, and their folders are looked at only after the block has
  // closed the connection.
  std::vector<std::string> ids;
  {
    core::Connection conn = send_db(app);
    for (const auto& row : conn.query(
             "SELECT id, library_path FROM designer_sends WHERE library_path = ? OR sha256 = ? ORDER BY sent_at DESC",
             {path, object})) {
      if (!row["id"].is_string() || !row["library_path"].is_string()) continue;
      const std::string stored = row["library_path"].get<std::string>();
      // A row found by its sha256 alone shows just the same library object; it counts only if its
      // path also leads to this very file.
      if (stored == path || same_file(app.files(), stored, path)) ids.push_back(row["id"].get<std::string>());
    }
  }
  // The id is checked before it becomes part of a path. A send whose design could not be kept has
  // a row but no send.json, so the search moves on to the next older one.
  for (const auto& id : ids)
    if (is_send_id(id) && platform::is_file(app.files(), send_design_dir(app, id) / "send.json")) return id;
  return std::nullopt;
}

RipFile send_rip_file(core::App& app, const std::string& send_id, const DeviceDpi& dpi) {
  const fs::path design = send_design_dir(app, send_id);
  Json record;
  PrintValue print_doc;
  {
    auto send_text = platform::read_file(app.files(), design / "send.json");
    auto print_text = platform::read_file(app.files(), design / "print.json");
    // Both files are needed: send.json tells the resolution already sent, print.json is what gets
    // compiled.
    if (!send_text || !print_text) return {RipFile::Kind::Unreadable, {}};
    try {
      record = util::parse_json(*send_text);
      print_doc = parse_print_json(*print_text);
    } catch (const std::exception&) {
      return {RipFile::Kind::Unreadable, {}};
    }
  }
  // The resolution the sent PDF has; a member that holds anything but numbers is a fault.
  std::vector<double> sent;
  // A missing or null dpi leaves the list empty, so the comparison below cannot match and the copy
  // is compiled.
  const Json dpi_member = record.is_object() ? record.value("dpi", Json()) : Json();
  if (!dpi_member.is_null()) {
    if (!dpi_member.is_array()) throw std::runtime_error("send.json: dpi is not a list");
    for (const auto& v : dpi_member) {
      if (!v.is_number()) throw std::runtime_error("send.json: dpi holds a value that is not a number");
      sent.push_back(v.get<double>());
    }
  }
  if (sent.size() == 2 && sent[0] == dpi.first && sent[1] == dpi.second) return {RipFile::Kind::SameResolution, {}};

  const fs::path out = design / "rip" / rip_file_name(dpi);
  // The lock is taken before looking for the file. If the worker is compiling 720.0x720.0.pdf when
  // the RIP asks for it, the RIP's call waits here, then finds the file and skips the compile. The
  // shared pointer is declared before the MutexLock so that the mutex outlives its holder.
  auto lock = app.service<SendRecompiles>()->file_lock(send_id, dpi);
  util::MutexLock held(*lock);
  if (!platform::is_file(app.files(), out)) {
    if (auto& hook = app.service<SendRecompiles>()->on_compile) hook(send_id, dpi);
    // Assets come from the send's kept folder, not from the design, so later edits do not alter
    // what was sent.
    DesignerDocAssets assets(app.files(), send_id, design);
    // The compile finishes before send_write is entered, so a compile that throws writes nothing
    // to this name and the next caller tries again.
    send_write(app.files(), out, designer_compile_pdf(&app, print_doc, &assets, dpi));
  }
  return {RipFile::Kind::File, out};
}

fs::path designer_rip_pdf(core::App& app, const fs::path& path, const Json& preset) {
  // Declared outside the try so that the handlers can name the send when it was already found.
  std::string send_id;
  try {
    if (!web::dev_feature_enabled(app, DESIGNER_FEATURE)) return path;
    const auto dpi = designer_preset_dpi(&preset);
    if (!dpi) return path;
    const auto found = send_for_library_path(app, path.string());
    if (!found) return path;
    send_id = *found;
    const RipFile file = send_rip_file(app, send_id, *dpi);
    switch (file.kind) {
      case RipFile::Kind::File:
        return file.path;
      case RipFile::Kind::SameResolution:
        return path;
      case RipFile::Kind::Unreadable:
        log::warning("Designer: send " + send_id +
                     " has an unreadable kept folder; the sent PDF goes to the RIP as it is, at its own resolution");
        return path;
    }
  } catch (const std::exception& e) {
    log::error(std::string("Designer: compiling the plates at the RIP's resolution failed; the sent PDF goes as it is") +
               (send_id.empty() ? "" : " (send " + send_id + ")") + ": " + e.what());
  } catch (...) {
    log::error("Designer: compiling the plates at the RIP's resolution failed; the sent PDF goes as it is" +
               (send_id.empty() ? std::string() : " (send " + send_id + ")"));
  }
  // Reached only after a logged failure, as each kind in the switch returns by itself.
  return path;
}

std::shared_ptr<util::Mutex> SendRecompiles::file_lock(const std::string& send_id, const DeviceDpi& dpi) {
  // guard_ is held just for the map lookup. The caller locks the returned mutex afterwards, so a
  // long compile of one file does not hold up requests for others.
  util::MutexLock lk(guard_);
  auto& slot = locks_[{send_id, dpi}];
  if (!slot) slot = std::make_shared<util::Mutex>();
  return slot;
}

void SendRecompiles::enqueue(const std::string& send_id, const std::vector<DeviceDpi>& wanted,
                             const std::vector<std::shared_ptr<web::StoredHold>>& holds) {
  // Runs before anything changes, so a hook that throws leaves the queue and the worker untouched.
  if (on_queue) on_queue(send_id);
  {
    util::MutexLock lk(guard_);
    // Tested under guard_, so two sends arriving together start one worker between them.
    if (!worker_) {
      worker_ = app_.workers.add(PRECOMPILE_WORKER_NAME, [this](core::Worker& self) { run(self); });
      // Set before start, so the thread does not run without it. Taking queue_mu_ keeps the
      // wake-up from falling between the test of the condition in run and its sleep, where it
      // would be lost.
      worker_->set_stop_hook([this] {
        util::MutexLock q(queue_mu_);
        queue_cv_.notify_all();
      });
      worker_->start();
    }
  }
  util::MutexLock q(queue_mu_);
  // A request without a hold at its index gets a null one, as all do when `holds` is empty.
  for (size_t i = 0; i < wanted.size(); ++i)
    queue_.push_back(Precompile{send_id, wanted[i], i < holds.size() ? holds[i] : nullptr});
  queue_cv_.notify_all();
}

size_t SendRecompiles::pending() const {
  util::MutexLock q(queue_mu_);
  // A request being compiled has left the queue but still counts through busy_, so the sum does
  // not reach zero too early.
  return queue_.size() + busy_;
}

void SendRecompiles::run(core::Worker& self) {
  for (;;) {
    Precompile next;
    {
      util::MutexLock q(queue_mu_);
      q.wait(queue_cv_, [&]() TM_REQUIRES(queue_mu_) { return self.stop_requested() || !queue_.empty(); });
      // A stop wins over waiting requests; those are compiled when the file goes to the RIP.
      if (self.stop_requested()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the pop, so pending() cannot see the request in neither
      // place.
      ++busy_;
    }
    // What the compile writes stays counted in the hold; a file that was there already, or a
    // compile that failed, keeps nothing.
    const fs::path out = send_design_dir(app_, next.send_id) / "rip" / rip_file_name(next.dpi);
    // Must be read before the compile; afterwards the file exists either way, and a reused one
    // would be charged to this hold.
    const bool there = platform::is_file(app_.files(), out);
    try {
      const RipFile file = send_rip_file(app_, next.send_id, next.dpi);
      // The other kinds write no file. If the size cannot be read, the whole counted amount is
      // kept.
      if (next.hold && file.kind == RipFile::Kind::File && !there)
        next.hold->keep(platform::file_size(app_.files(), out).value_or(next.hold->counted()));
    } catch (const std::exception& e) {
      log::error(std::string("Designer: compiling a send ahead of its RIP failed; the RIP compiles it then (send ") +
                 next.send_id + "): " + e.what());
    } catch (...) {
      log::error("Designer: compiling a send ahead of its RIP failed; the RIP compiles it then (send " + next.send_id + ")");
    }
    // Runs after success and failure alike, since both handlers above swallow the exception. The
    // hold is released before busy_ falls, so an idle count means the holds are settled too.
    if (next.hold) next.hold->drop();
    next.hold.reset();
    util::MutexLock q(queue_mu_);
    --busy_;
  }
}

void send_precompile(core::App& app, const std::string& send_id, const DeviceDpi& sent_dpi,
                     const std::vector<std::string>& preset_ids, const PrecompileHold& hold_for) {
  // Without a kept folder there is nothing to compile from.
  if (!platform::is_file(app.files(), send_design_dir(app, send_id) / "send.json")) return;
  std::vector<DeviceDpi> wanted;
  const Json presets = app.settings.get("presets", Json::array());
  if (presets.is_array()) {
    for (const auto& p : presets) {
      if (!p.is_object()) continue;
      const Json id = p.value("id", Json());
      if (!id.is_string() || std::find(preset_ids.begin(), preset_ids.end(), id.get<std::string>()) == preset_ids.end())
        continue;
      const auto dpi = designer_preset_dpi(&p);
      // With presets at 600x600, 720x720 and again 600x600, and a send made at 720x720, one
      // 600x600 remains.
      if (!dpi || *dpi == sent_dpi || std::find(wanted.begin(), wanted.end(), *dpi) != wanted.end()) continue;
      wanted.push_back(*dpi);
    }
  }
  std::vector<std::shared_ptr<web::StoredHold>> holds;
  if (hold_for) {
    // Grows in step with `holds`, because enqueue pairs them by index: if the second of three
    // resolutions is refused, the first and third remain with two holds.
    std::vector<DeviceDpi> granted;
    for (const auto& dpi : wanted) {
      auto hold = hold_for(dpi);
      if (!hold) {
        log::warning("Designer send " + send_id + ": no room to compile it ahead at " + rip_file_name(dpi) +
                     " for the device that sent it; the RIP compiles it then");
        continue;
      }
      granted.push_back(dpi);
      holds.push_back(std::move(hold));
    }
    wanted = std::move(granted);
  }
  // Returning here also avoids starting the worker for nothing.
  if (wanted.empty()) return;
  app.service<SendRecompiles>()->enqueue(send_id, wanted, holds);
}

}  // namespace tollmark::designer
