#include "designer/place/upload_reservations.hpp"

#include <algorithm>
#include <set>
#include <shared_mutex>
#include <vector>

#include "core/app.hpp"
#include "designer/data_folder.hpp"
#include "designer/files.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/library_items.hpp"
#include "designer/place/upload_store.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "web/lan_access.hpp"

namespace tollmark::designer {
namespace {

namespace fs = std::filesystem;
using Clock = UploadReservations::Clock;

// The newest write time of `path` on the system clock; nullopt when it cannot be read.
std::optional<Clock::time_point> written_at(platform::FileSystem& files, const fs::path& path) {
  platform::FileStatus st;
  if (files.status(path, st)) return std::nullopt;
  return std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(st.write_time));
}

// The bytes of the chunks an upload's record lists as received, each counted once.
uint64_t received_bytes(const Json& meta) {
  std::set<uint64_t> got;
  if (auto it = meta.find("received"); it != meta.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_number_unsigned()) got.insert(v.get<uint64_t>());
  uint64_t total = 0;
  for (uint64_t n : got) total += chunk_length(meta, n);
  return total;
}

// "8 GB" for whole gibibytes, else the bytes ("3000 bytes").
std::string size_text(uint64_t bytes) {
  if (bytes >= 1073741824 && bytes % 1073741824 == 0) return std::to_string(bytes / 1073741824) + " GB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

void UploadReservations::set_clock(std::function<Clock::time_point()> now) {
  util::MutexLock lk(mu_);
  clock_ = std::move(now);
}

void UploadReservations::set_limits(const UploadLimits& limits) {
  util::MutexLock lk(mu_);
  limits_ = limits;
}

void UploadReservations::set_sweep_interval(double seconds) {
  util::MutexLock lk(mu_);
  sweep_interval_s_ = seconds;
}

void UploadReservations::start_sweeper() {
  double interval = 0;
  {
    util::MutexLock lk(mu_);
    if (sweeping_) return;
    sweeping_ = true;
    interval = sweep_interval_s_;
  }
  // Until a request or the start loaded the table, the records lie where the data folder's first
  // lookup may still move them: the sweep waits for that.
  app_.workers.spawn("UploadSweep", [this, interval](core::Worker& w) {
    while (w.wait_for(interval)) {
      bool loaded = false;
      {
        util::MutexLock lk(mu_);
        loaded = loaded_;
      }
      if (loaded) sweep();
    }
  });
}

Clock::time_point UploadReservations::now() const { return clock_ ? clock_() : Clock::now(); }

void UploadReservations::load() {
  loaded_ = true;
  const auto at = now();
  const fs::path root = place_uploads_root(app_);
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = app_.files().list_folder(root, entries); ec && ec != std::errc::no_such_file_or_directory)
    log::warning("Designer upload: could not list the uploads: " + ec.message());
  for (const auto& entry : entries) {
    const std::string& id = entry.name;
    if (!place_hex_id(id) || !platform::is_folder(app_.files(), root / id)) continue;
    const fs::path folder = root / id;
    std::optional<Json> meta;
    try {
      meta = read_upload_record(app_, id);
    } catch (const FileUnreadable& e) {
      // A record the disk cannot read now is still a record: the upload is kept, and counts nothing.
      log::warning(std::string("Designer upload: a record could not be read: ") + e.what());
      continue;
    }
    if (!meta) {
      // A start cut off before its record was written leaves a folder that is no upload; once
      // it is as old as an idle upload nothing can still be making it.
      const auto made = written_at(app_.files(), folder);
      if (made && at - *made >= UPLOAD_IDLE_EXPIRY) {
        if (const platform::WriteError err = platform::remove_tree(app_.files(), folder))
          log::warning("Designer upload: could not remove a folder left by a start: " + err.describe());
      }
      continue;
    }
    if (util::get_text(*meta, "state") != "open") continue;
    Entry e;
    e.device = util::get_text(*meta, "device");
    e.this_pc = web::lan_is_this_pc(app_, e.device);
    const Json bytes = util::get_or(*meta, "bytes");
    e.bytes = bytes.is_number_unsigned() ? bytes.get<uint64_t>() : 0;
    e.received = std::min(received_bytes(*meta), e.bytes);
    // The record is written at the start and for each new chunk, never for one sent again (which
    // writes the data file).
    e.active_at = written_at(app_.files(), folder / "meta.json").value_or(at);
    open_.insert_or_assign(id, std::move(e));
  }
}

size_t UploadReservations::sweep() {
  std::vector<std::string> due;
  {
    util::MutexLock lk(mu_);
    if (!loaded_) load();
    const auto at = now();
    for (const auto& [id, e] : open_)
      if (idle(e, at)) due.push_back(id);
  }
  auto locks = app_.service<UploadLocks>();
  size_t removed = 0;
  for (const std::string& id : due) {
    auto lock = locks->find(id);
    if (!lock) {
      util::MutexLock lk(mu_);
      open_.erase(id);
      continue;
    }
    // A chunk, finish or delete holding the upload right now: it is not idle.
    std::unique_lock alone(lock->rw, std::try_to_lock);
    if (!alone.owns_lock()) continue;
    {
      util::MutexLock lk(mu_);
      const auto it = open_.find(id);
      if (it == open_.end() || !idle(it->second, now())) continue;
    }
    const auto meta = read_upload_meta(app_, id);
    const bool open = meta && util::get_text(*meta, "state") == "open";
    if (open) {
      if (const platform::WriteError err = platform::remove_tree(app_.files(), place_upload_dir(app_, id)))
        log::warning("Designer upload: could not remove an idle upload: " + err.describe());
      locks->drop(id, lock);
    }
    // A folder that could not be removed keeps its record and stays counted.
    if (!open || !read_upload_meta(app_, id)) {
      util::MutexLock lk(mu_);
      open_.erase(id);
      removed += open;
    }
  }
  return removed;
}

std::optional<UploadRefusal> UploadReservations::book(const std::string& upload_id, const std::string& device, bool this_pc,
                                                      uint64_t bytes, const FreeBytes& free_bytes) {
  sweep();
  util::MutexLock lk(mu_);
  size_t device_open = 0, lan_open = 0;
  uint64_t device_bytes = 0, lan_bytes = 0, outstanding = 0;
  for (const auto& [id, e] : open_) {
    outstanding += e.bytes - e.received;
    if (!e.this_pc) {
      ++lan_open;
      lan_bytes += e.bytes;
    }
    if (this_pc ? e.this_pc : !e.this_pc && e.device == device) {
      ++device_open;
      device_bytes += e.bytes;
    }
  }
  const UploadLimits& l = limits_;
  if (device_open >= l.open_per_device)
    return UploadRefusal{429, "too_many_open", "up to " + std::to_string(l.open_per_device) + " open uploads per device"};
  if (!this_pc && lan_open >= l.open_total)
    return UploadRefusal{429, "too_many_open", "up to " + std::to_string(l.open_total) + " open uploads in all"};
  if (device_bytes + bytes > l.reserved_per_device)
    return UploadRefusal{507, "too_much_reserved", "up to " + size_text(l.reserved_per_device) + " reserved per device"};
  if (!this_pc && lan_bytes + bytes > l.reserved_total)
    return UploadRefusal{507, "too_much_reserved", "up to " + size_text(l.reserved_total) + " reserved in all"};
  // The margin is what LAN callers leave for this PC; this PC's own upload needs only its room.
  const uint64_t margin = this_pc ? 0 : UPLOAD_DISK_MARGIN;
  if (const auto free = free_bytes(); free && *free < margin + 2 * bytes + outstanding)
    return UploadRefusal{507, "disk_full",
                         this_pc ? std::string("room for twice the file and what open uploads have yet to receive")
                                 : std::to_string(UPLOAD_DISK_MARGIN / 1048576) +
                                       " MB free beside twice the file and what open uploads have yet to receive"};
  open_.insert_or_assign(upload_id, Entry{device, this_pc, bytes, 0, now()});
  return std::nullopt;
}

void UploadReservations::received(const std::string& upload_id, uint64_t new_bytes) {
  util::MutexLock lk(mu_);
  const auto it = open_.find(upload_id);
  if (it == open_.end() || new_bytes == 0) return;
  it->second.received = std::min(it->second.bytes, it->second.received + new_bytes);
  it->second.active_at = now();
}

void UploadReservations::release(const std::string& upload_id) {
  util::MutexLock lk(mu_);
  open_.erase(upload_id);
}

size_t UploadReservations::open_count() {
  util::MutexLock lk(mu_);
  if (!loaded_) load();
  return open_.size();
}

uint64_t UploadReservations::reserved_bytes() {
  util::MutexLock lk(mu_);
  if (!loaded_) load();
  uint64_t total = 0;
  for (const auto& [id, e] : open_) total += e.bytes;
  return total;
}

void sweep_uploads_at_start(core::App& app) {
  // The data folder's place as its lookup gives it, without the lookup's move.
  auto table = app.service<UploadReservations>();
  if (platform::is_folder(app.files(), app.db.path().parent_path() / DESIGNER_DATA_DIR / "uploads")) table->sweep();
  table->start_sweeper();
}

}  // namespace tollmark::designer
