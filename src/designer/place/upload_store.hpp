#pragma once
// Chunked artwork uploads on disk. Each upload is a folder named by its 32-hex id under
// "uploads" in the designer's data folder, holding `data` (the file at its full declared length,
// chunk n at n x chunk_bytes), `meta.json` (the upload record, always replaced whole) and, once
// finished, `original.<ext>` and its proxy picture. A folder counts as an upload only while it holds
// a readable `meta.json`.
//
// Each upload has its own reader-writer lock: chunk writes share it, finishing and deleting hold it
// alone, so a rename or a removal never runs under a chunk that is still writing. The lock exists
// only for an id whose record exists and is dropped when the upload is deleted. It also counts the
// chunks whose bodies are on their way: a finish waits for them, UPLOAD_FINISH_WAIT_S at most.
//
// A chunk reads the record once, before its body, and keeps it in the lock: the lock counts what
// may change the record (each hold alone, each write under a shared hold), and the kept record
// serves the chunk's later steps, and the other chunks', for as long as that count has not moved.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

inline constexpr uint64_t UPLOAD_CHUNK_BYTES = 8388608;       // 8 MiB
inline constexpr uint64_t UPLOAD_MAX_BYTES = 4294967296;      // 4 GiB
inline constexpr uint64_t UPLOAD_DISK_MARGIN = 536870912;     // room an upload must leave, 512 MiB
inline constexpr size_t UPLOAD_NAME_MAX_CHARS = 200;
inline constexpr size_t UPLOAD_COPY_PIECE = 1048576;          // bytes written to disk per step
inline constexpr size_t UPLOAD_MISSING_LISTED = 100;          // missing chunks named in a refusal
inline constexpr double UPLOAD_FINISH_WAIT_S = 5.0;           // a finish waits this long for chunks on their way
inline constexpr double UPLOAD_CHUNK_BUSY_WAIT_S = 5.0;       // a chunk sent again waits this long for its earlier send

// The record of an upload: nullopt for an id that is not 32 lower-case hex digits or when `meta.json` is missing, unreadable or
// not a JSON object.
std::optional<Json> read_upload_meta(core::App& app, std::string_view upload_id);
// The same, telling what it cannot read: nullopt only for a malformed id, no `meta.json` or one that
// is no JSON object; throws FileUnreadable (designer/files.hpp) when the disk cannot read what is
// there (a folder in its place included).
std::optional<Json> read_upload_record(core::App& app, std::string_view upload_id);
// Throws a 503 "file_unreadable" when the upload's record is there but the disk cannot read it: a
// read that fails is told, never taken for an upload that does not exist.
void throw_if_upload_meta_unreadable(core::App& app, std::string_view upload_id);
// Replaces the record atomically; `durable` waits until it is on the disk (the start and the
// finish), otherwise it is left to the system to write (the many updates of `received`).
void write_upload_meta(core::App& app, std::string_view upload_id, const Json& meta, bool durable = true);

// The display name the start route stores: backslashes as slashes, the part after the last slash,
// trimmed; "upload" when nothing is left.
std::string clean_upload_name(std::string_view name);

// The kind ("pdf" or "image") and extension (".pdf", ".png", ".jpg", ".tif") of a file by its first
// bytes; nullopt for any other file.
struct UploadFileType {
  std::string kind;
  std::string ext;
};
std::optional<UploadFileType> identify_upload(std::string_view head);

// The upload view the start and status routes answer: received sorted ascending.
Json upload_view(std::string_view upload_id, const Json& meta);
// The library item of a finished upload (its proxy state read from disk now).
Json upload_item(core::App& app, std::string_view upload_id, const Json& meta);

// Chunk n's length in the upload of `meta`: chunk_bytes, or what is left for the last chunk.
uint64_t chunk_length(const Json& meta, uint64_t n);
// The indices in 0..chunks-1 not yet in `received`, ascending.
std::vector<uint64_t> missing_chunks(const Json& meta);

// The per-upload locks (an App service).
class UploadLocks {
 public:
  // A reader-writer mutex that counts the times it has been held alone.
  class CountingSharedMutex {
   public:
    void lock() {
      mu_.lock();
      alone_holds_.fetch_add(1);
    }
    bool try_lock() {
      if (!mu_.try_lock()) return false;
      alone_holds_.fetch_add(1);
      return true;
    }
    void unlock() { mu_.unlock(); }
    void lock_shared() { mu_.lock_shared(); }
    void unlock_shared() { mu_.unlock_shared(); }
    uint64_t alone_holds() const { return alone_holds_.load(); }

   private:
    std::shared_mutex mu_;
    std::atomic<uint64_t> alone_holds_{0};
  };
  struct Lock {
    CountingSharedMutex rw;  // shared: chunk writes; alone: finish, delete and the idle sweep
    util::Mutex record;      // one read or update of the record at a time under a shared hold
    // The record as it is on disk, read or written last under a shared hold; good while
    // generation() is still `kept_at`.
    std::optional<Json> kept TM_GUARDED_BY(record);
    uint64_t kept_at TM_GUARDED_BY(record) = 0;
    uint64_t writes TM_GUARDED_BY(record) = 0;  // record writes under a shared hold
    // Moves whenever the record may have changed. Under a shared hold nothing holds `rw` alone.
    uint64_t generation() const TM_REQUIRES(record) { return rw.alone_holds() + writes; }
    // Called under a shared hold before the record is written: what was kept may no longer be on
    // disk, even when the write fails.
    void record_changing() TM_REQUIRES(record) {
      ++writes;
      kept.reset();
    }
    // ... and once it has been written as `meta`.
    void record_written(const Json& meta) TM_REQUIRES(record) {
      kept = meta;
      kept_at = generation();
    }
    // A record read before this lock was made, looked at under a shared hold: kept when nothing
    // has changed the record under the lock since (what changes a record holds its lock).
    void record_found(const Json& meta) TM_REQUIRES(record) {
      if (generation() != 0) return;
      kept = meta;
      kept_at = 0;
    }
    util::Mutex flight;     // guards `in_flight`
    std::condition_variable landed;  // `in_flight` went down
    size_t in_flight TM_GUARDED_BY(flight) = 0;  // chunk bodies on their way (streamed to the file)
    std::set<uint64_t> receiving TM_GUARDED_BY(flight);  // chunks a send is writing now, one send each
  };
  // Holds chunk `n` of an upload for one send for as long as it lives, so that two sends of one
  // chunk never write it at once: a second send waits for the first, UPLOAD_CHUNK_BUSY_WAIT_S at
  // most, and holds nothing when the first is still on its way then (held() false).
  class ChunkClaim {
   public:
    ChunkClaim(std::shared_ptr<Lock> lock, uint64_t n);
    ~ChunkClaim();
    ChunkClaim(const ChunkClaim&) = delete;
    ChunkClaim& operator=(const ChunkClaim&) = delete;
    bool held() const { return held_; }

   private:
    std::shared_ptr<Lock> lock_;
    uint64_t n_;
    bool held_ = false;
  };
  // Counts one chunk body on its way for as long as it lives.
  class InFlight {
   public:
    explicit InFlight(std::shared_ptr<Lock> lock);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    std::shared_ptr<Lock> lock_;
  };
  // Takes `alone` (of `lock.rw`) once no chunk body is on its way, or once UPLOAD_FINISH_WAIT_S
  // has passed (then with chunks still on their way).
  static void lock_when_landed(Lock& lock, std::unique_lock<CountingSharedMutex>& alone);
  explicit UploadLocks(core::App& app) : app_(app) {}
  // The lock of an upload whose record exists; nullptr for a malformed id or no such upload. Two
  // callers of one live upload always get the same lock.
  std::shared_ptr<Lock> find(std::string_view upload_id);
  // The lock of an upload that has one already, else nullptr (none is made).
  std::shared_ptr<Lock> existing(std::string_view upload_id) const;
  // Forgets the lock of a deleted upload (call with it held alone, after the folder went).
  void drop(std::string_view upload_id, const std::shared_ptr<Lock>& lock);
  size_t size() const;

 private:
  core::App& app_;
  mutable util::Mutex mu_;  // held only for one look-up, insertion or removal
  std::map<std::string, std::shared_ptr<Lock>, std::less<>> locks_ TM_GUARDED_BY(mu_);
};

// The record of an upload for a caller that holds `lock.rw` shared and `lock.record`: the one the
// lock kept while nothing may have changed it since, else read now (and kept); `fresh` reads it now
// all the same. nullopt as read_upload_meta.
std::optional<Json> held_upload_meta(core::App& app, std::string_view upload_id, UploadLocks::Lock& lock,
                                     bool fresh = false) TM_REQUIRES(lock.record);

}  // namespace tollmark::designer
