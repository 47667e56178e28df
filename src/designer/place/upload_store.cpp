/*
 * Reads and writes the JSON record kept beside an upload's data, derives views and chunk
 * arithmetic from that record, and runs the per-upload locks. The record is the source of truth: a
 * lock is created only after its file is seen, and forgotten only once that file is gone. A chunk
 * write holds `rw` shared and then takes `record` to use the kept copy, while finishing or
 * deleting holds `rw` alone. Two waits share the `landed` condition: a repeated send waiting for
 * its chunk number, and a finish waiting for the bodies still arriving.
 */
#include "designer/place/upload_store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "core/app.hpp"
#include "core/http.hpp"
#include "designer/files.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/library_items.hpp"
#include "designer/place/proxy_files.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_reads.hpp"
#include "platform/system.hpp"

namespace tollmark::designer {
namespace {

constexpr const char* META_NAME = "meta.json";

// Tests ASCII bytes only, independent of the locale, so the bytes of a multi-byte UTF-8 character
// are never trimmed away.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a count leniently: a missing, fractional, negative or non-numeric member becomes 0.
// Callers therefore treat 0 as "unknown", as chunk_length does before it divides.
uint64_t member_u64(const Json& meta, const char* key) {
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  const int64_t v = it->get<int64_t>();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

Json member_or_null(const Json& meta, const char* key) {
  const auto it = meta.find(key);
  return it == meta.end() ? Json(nullptr) : *it;
}

}  // namespace

std::optional<Json> read_upload_meta(core::App& app, std::string_view upload_id) {
  // The id becomes a folder name in the path, so its form is checked before the path is built.
  if (!place_hex_id(upload_id)) return std::nullopt;
  return place_read_json(app.files(), place_upload_dir(app, std::string(upload_id)) / META_NAME);
}

std::optional<Json> read_upload_record(core::App& app, std::string_view upload_id) {
  if (!place_hex_id(upload_id)) return std::nullopt;
  return place_read_record(app.files(), place_upload_dir(app, std::string(upload_id)) / META_NAME);
}

void throw_if_upload_meta_unreadable(core::App& app, std::string_view upload_id) {
  // Read whole: a folder in the record's place opens, and only its read fails.
  try {
    // The record itself is discarded, since only the exception matters here. A missing record
    // returns normally and is left for the caller to answer.
    read_upload_record(app, upload_id);
  } catch (const FileUnreadable& e) {
    throw core::HttpError(503, "err_could_not_read_file", "file_unreadable", Json{{"e", e.reason()}});
  }
}

void write_upload_meta(core::App& app, std::string_view upload_id, const Json& meta, bool durable) {
  const fs::path target = place_upload_dir(app, std::string(upload_id)) / META_NAME;
  if (durable) {
    write_json_file(app.files(), target, meta);
    return;
  }
  // Whole or not at all, like every record, but without waiting for the disk: a record lost to a
  // power cut only makes the editor send those chunks again.
  util::DumpOptions o;
  o.compact = true;
  o.ensure_ascii = false;
  const std::string text = util::py_dumps(meta, o);
  platform::AtomicWriteOptions options;
  options.durable = false;
  platform::throw_if_failed(platform::write_file_atomic(app.files(), target, text, options));
}

std::string clean_upload_name(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (const auto slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
  // Trimming comes after the folder part is cut, so blanks that followed the last slash go too.
  // The copy is needed because trim returns a view into `text`.
  std::string out(trim(text));
  return out.empty() ? "upload" : out;
}

std::optional<UploadFileType> identify_upload(std::string_view head) {
  static const struct {
    // The lengths are spelled out because the two TIFF signatures contain a zero byte, at which a
    // plain C string would end.
    std::string_view magic;
    const char* kind;
    const char* ext;
  } table[] = {
      {std::string_view("%PDF-", 5), "pdf", ".pdf"},
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image", ".png"},
      {std::string_view("\xff\xd8\xff", 3), "image", ".jpg"},
      {std::string_view("II*\0", 4), "image", ".tif"},
      {std::string_view("MM\0*", 4), "image", ".tif"},
  };
  // A head shorter than a signature compares unequal, so an empty or very short file matches
  // nothing.
  for (const auto& e : table)
    if (head.substr(0, e.magic.size()) == e.magic) return UploadFileType{e.kind, e.ext};
  return std::nullopt;
}

Json upload_view(std::string_view upload_id, const Json& meta) {
  std::vector<Json> received;
  // Sorting works on a copy, so the record keeps its own order. A missing or non-array `received`
  // gives an empty list.
  if (auto it = meta.find("received"); it != meta.end() && it->is_array()) received.assign(it->begin(), it->end());
  std::stable_sort(received.begin(), received.end());
  Json view = Json::object();
  view["id"] = std::string(upload_id);
  view["name"] = member_or_null(meta, "name");
  view["bytes"] = member_or_null(meta, "bytes");
  view["chunk_bytes"] = member_or_null(meta, "chunk_bytes");
  view["chunks"] = member_or_null(meta, "chunks");
  view["received"] = Json(received);
  view["state"] = member_or_null(meta, "state");
  return view;
}

Json upload_item(core::App& app, std::string_view upload_id, const Json& meta) {
  // The library id is the upload id behind "u_", and the proxy is looked up under this prefixed
  // form as well.
  const std::string id = "u_" + std::string(upload_id);
  std::string modified = util::get_text(meta, "finished_at");
  if (modified.empty()) modified = util::get_text(meta, "created_at");
  Json item = Json::object();
  item["id"] = id;
  item["source"] = "upload";
  item["name"] = member_or_null(meta, "name");
  item["kind"] = member_or_null(meta, "kind");
  item["bytes"] = member_or_null(meta, "bytes");
  item["modified"] = modified;
  item["pixels"] = member_or_null(meta, "pixels");
  item["ppi"] = member_or_null(meta, "ppi");
  item["pages"] = member_or_null(meta, "pages");
  item["proxy"] = proxy_state(app.files(), proxy_file(app, id));
  return item;
}

// With 20000000 bytes in chunks of 8388608, chunks 0 and 1 are full and chunk 2 is 20000000 -
// 16777216 = 3222784 bytes long. Chunk 3 lies past the end and gives 0. Comparing n with the
// quotient first keeps n * chunk from overflowing and the subtraction from wrapping below zero.
uint64_t chunk_length(const Json& meta, uint64_t n) {
  const uint64_t size = member_u64(meta, "bytes");
  const uint64_t chunk = member_u64(meta, "chunk_bytes");
  if (chunk == 0 || n > size / chunk) return 0;
  return std::min(chunk, size - n * chunk);
}

// The set absorbs duplicates and entries beyond the last chunk: with 4 chunks and `received` [2,
// 0, 2, 9], the answer is [1, 3].
std::vector<uint64_t> missing_chunks(const Json& meta) {
  std::set<uint64_t> got;
  if (auto it = meta.find("received"); it != meta.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_number_unsigned()) got.insert(v.get<uint64_t>());
  std::vector<uint64_t> missing;
  const uint64_t chunks = member_u64(meta, "chunks");
  for (uint64_t i = 0; i < chunks; ++i)
    if (!got.count(i)) missing.push_back(i);
  return missing;
}

std::optional<Json> held_upload_meta(core::App& app, std::string_view upload_id, UploadLocks::Lock& lock, bool fresh) {
  // Taken before the read and stored with its result. The caller's two holds keep the count still
  // in between, so the stamp matches the record that was read.
  const uint64_t now = lock.generation();
  if (!fresh && lock.kept && lock.kept_at == now) return lock.kept;
  // A failed read is stored as an empty `kept`, which the test above never accepts, so the next
  // call goes to the disk again.
  lock.kept = read_upload_meta(app, upload_id);
  lock.kept_at = now;
  return lock.kept;
}

std::shared_ptr<UploadLocks::Lock> UploadLocks::find(std::string_view upload_id) {
  if (!place_hex_id(upload_id)) return nullptr;
  // Held across both the look-up and the insertion, so two first callers for one id cannot each
  // make a lock and then write without excluding each other.
  util::MutexLock lk(mu_);
  auto it = locks_.find(upload_id);
  if (it != locks_.end()) return it->second;
  if (!platform::is_file(app_.files(), place_upload_dir(app_, std::string(upload_id)) / META_NAME)) return nullptr;
  auto lock = std::make_shared<Lock>();
  locks_.emplace(std::string(upload_id), lock);
  return lock;
}

std::shared_ptr<UploadLocks::Lock> UploadLocks::existing(std::string_view upload_id) const {
  util::MutexLock lk(mu_);
  const auto it = locks_.find(upload_id);
  return it == locks_.end() ? nullptr : it->second;
}

void UploadLocks::drop(std::string_view upload_id, const std::shared_ptr<Lock>& lock) {
  util::MutexLock lk(mu_);
  // A folder that could not be removed whole keeps its record, and with it its lock.
  platform::FileStatus record;
  // Only a definite "no such file" lets the lock go. A record that is still there, or a status
  // call that fails for another reason, keeps it.
  if (app_.files().status(place_upload_dir(app_, std::string(upload_id)) / META_NAME, record) !=
      std::errc::no_such_file_or_directory)
    return;
  auto it = locks_.find(upload_id);
  // The entry goes only if it is still the caller's own lock, so a newer one under the same id
  // stays.
  if (it != locks_.end() && it->second == lock) locks_.erase(it);
}

UploadLocks::InFlight::InFlight(std::shared_ptr<Lock> lock) : lock_(std::move(lock)) {
  util::MutexLock lk(lock_->flight);
  ++lock_->in_flight;
}

// The count drops under `flight` so that a waiter cannot miss the change between its test and its
// sleep. The member shared_ptr keeps the lock alive through the notification, even if the map has
// dropped it.
UploadLocks::InFlight::~InFlight() {
  {
    util::MutexLock lk(lock_->flight);
    --lock_->in_flight;
  }
  lock_->landed.notify_all();
}

UploadLocks::ChunkClaim::ChunkClaim(std::shared_ptr<Lock> lock, uint64_t n) : lock_(std::move(lock)), n_(n) {
  // The deadline is fixed once, so wake-ups caused by other chunks landing do not extend the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(UPLOAD_CHUNK_BUSY_WAIT_S));
  util::MutexLock lk(lock_->flight);
  // Checked again after a timeout, because the earlier send may have ended at that very moment;
  // the claim is then still taken.
  while (lock_->receiving.count(n_) > 0)
    if (lk.wait_until(lock_->landed, until) == std::cv_status::timeout && lock_->receiving.count(n_) > 0) return;
  lock_->receiving.insert(n_);
  held_ = true;
}

UploadLocks::ChunkClaim::~ChunkClaim() {
  // A claim that timed out must not erase the number, which belongs to the send still writing that
  // chunk.
  if (!held_) return;
  {
    util::MutexLock lk(lock_->flight);
    lock_->receiving.erase(n_);
  }
  // Everyone is woken, because waiters for other chunk numbers and a waiting finish sleep on the
  // same condition.
  lock_->landed.notify_all();
}

// Returns with `alone` locked on every path, so the caller learns nothing here about whether the
// wait ran out. Locks are taken in the order `rw`, then `flight`. Each pass that locks `alone`
// also moves the generation, which makes the kept record stale.
void UploadLocks::lock_when_landed(Lock& lock, std::unique_lock<CountingSharedMutex>& alone) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(UPLOAD_FINISH_WAIT_S));
  for (;;) {
    alone.lock();
    {
      util::MutexLock lk(lock.flight);
      // Looked at with the upload held alone: no chunk body can begin to write meanwhile.
      if (lock.in_flight == 0 || std::chrono::steady_clock::now() >= until) return;
    }
    // The bodies on their way write under a shared hold: wait for them without it.
    alone.unlock();
    // A new body may be counted between this wait's end and the next exclusive hold, which is why
    // the loop tests again instead of trusting the wake-up.
    util::MutexLock lk(lock.flight);
    if (!lk.wait_until(lock.landed, until, [&]() TM_REQUIRES(lock.flight) { return lock.in_flight == 0; })) {
      lk.unlock();
      alone.lock();
      return;
    }
  }
}

size_t UploadLocks::size() const {
  util::MutexLock lk(mu_);
  return locks_.size();
}

}  // namespace tollmark::designer
