// The five upload routes: start, status, chunk, finish and delete.

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/app.hpp"
#include "core/write_refusal.hpp"
#include "designer/names.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/proxy_files.hpp"
#include "designer/place/proxy_jobs.hpp"
#include "designer/place/upload_measure.hpp"
#include "designer/place/upload_reservations.hpp"
#include "designer/place/upload_routes.hpp"
#include "designer/place/library_items.hpp"
#include "designer/place/upload_store.hpp"
#include "designer/shell.hpp"
#include "platform/file_reads.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reserve.hpp"
#include "platform/file_writer.hpp"
#include "util/mutex.hpp"
#include "web/caller_limits.hpp"
#include "web/form_upload.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "web/request_origin.hpp"
#include "web/request_text.hpp"

namespace tollmark::designer {
namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool name_acceptable(const Json& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos || text_chars(text) > UPLOAD_NAME_MAX_CHARS) return false;
  for (unsigned char c : text)
    if (!is_space(c)) return true;
  return false;
}

core::Response field_error(core::App& app, const core::Request& req, int status, const char* field, const char* code,
                          Json extra = Json::object()) {
  Json members = Json{{"code", code}};
  for (auto it = extra.begin(); it != extra.end(); ++it) members[it.key()] = it.value();
  return designer_error(app, req, status, "err_invalid_field", field, members);
}

// The refusals' sentences tell the caller when an idle upload goes: they say an hour.
static_assert(UPLOAD_IDLE_EXPIRY == std::chrono::hours(1), "the upload refusals' sentences name the idle expiry");

// A start refused for the caps of open uploads or for the disk: the reason in words, naming the limit.
core::Response refusal(core::App& app, const core::Request& req, const UploadRefusal& r) {
  const char* key = r.code == "too_many_open"       ? "err_upload_too_many_open"
                    : r.code == "too_much_reserved" ? "err_upload_too_much_reserved"
                                                    : "err_upload_disk_full";
  Json body = Json::object();
  body["error"] = util::replace_all(web::tr(app, &req, key), "{limit}", r.limit);
  body["field"] = r.code == "too_many_open" ? "uploads" : "bytes";
  body["code"] = r.code;
  if (!r.limit.empty()) body["limit"] = r.limit;
  return designer_json(body, r.status);
}

// A write refused by a full disk: 507 with the sentence that says so, naming the field.
core::Response disk_full(core::App& app, const core::Request& req, const char* field) {
  return designer_error(app, req, 507, web::DISK_FULL_KEY, field, Json{{"code", "disk_full"}});
}

// A chunk whose earlier send is still on its way: the bytes of one send only go into the file.
core::Response chunk_busy(core::App& app, const core::Request& req) {
  return designer_error(app, req, 409, "err_upload_chunk_busy", "chunk", Json{{"code", "busy"}});
}

// Ends the request for an upload whose record was not found: the 404 when nothing is there, the
// unreadable answer when the disk could not read what is.
[[noreturn]] void no_record(core::App& app, const std::string& upload_id) {
  throw_if_upload_meta_unreadable(app, upload_id);
  not_found("upload");
}

// The chunk index of the path (digits only, by the route); nullopt when it does not fit.
std::optional<uint64_t> chunk_index(const core::Request& req) {
  const std::string text = req.param("n");
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The length of chunk n in the upload of `meta`; ends the request with a 404 for no such upload (no
// record) or one that is not open (upload_not_found), an index out of range (chunk_not_found), and
// one with the code finished for an upload already finished, which the editor then knows to have
// whole.
uint64_t open_chunk_length(core::App& app, const std::optional<Json>& meta, const core::Request& req) {
  if (!meta) no_record(app, req.param("upload_id"));
  if (util::get_text(*meta, "state") == "done")
    throw DesignerReply{designer_error(app, req, 404, "err_not_found", "chunk", Json{{"code", "finished"}})};
  const auto n = chunk_index(req);
  const Json chunks = util::get_or(*meta, "chunks");
  if (util::get_text(*meta, "state") != "open" || !n || !chunks.is_number_integer() ||
      static_cast<int64_t>(*n) >= chunks.get<int64_t>() || *n > (1ULL << 40)) {
    if (util::get_text(*meta, "state") != "open") not_found("upload");
    not_found("chunk");
  }
  return chunk_length(*meta, *n);
}

// The record of an upload as a chunk sees it, for a caller that holds `lock.rw` shared: read now
// when `fresh`, else as the lock kept it while nothing may have changed it.
std::optional<Json> chunk_record(core::App& app, const std::string& id, UploadLocks::Lock& lock, bool fresh) {
  util::MutexLock held(lock.record);
  return held_upload_meta(app, id, lock, fresh);
}

// A chunk's first look at its upload, before its body: the chunk's one read of the record, which
// the upload's lock keeps for the chunk's later steps. Ends the request with the plain 404 for a
// chunk of no open upload or out of range; the lock is made only for a chunk that is neither, nor
// longer than its chunk by its declared length (`too_long`).
struct ChunkStart {
  std::shared_ptr<UploadLocks::Lock> lock;
  Json meta;
  uint64_t size = 0;
  bool too_long = false;
};
ChunkStart start_chunk(core::App& app, const core::Request& req) {
  const std::string id = req.param("upload_id");
  auto locks = app.service<UploadLocks>();
  auto lock = locks->existing(id);
  std::optional<Json> meta;
  if (lock) {
    // Under a moment's shared hold: a finish or a delete may be half done otherwise.
    std::shared_lock shared(lock->rw);
    meta = chunk_record(app, id, *lock, true);
  } else {
    meta = read_upload_meta(app, id);
  }
  ChunkStart start;
  start.size = open_chunk_length(app, meta, req);
  start.too_long = declared_length(req) > start.size;
  if (start.too_long) return start;
  if (!lock) {
    lock = locks->find(id);
    if (!lock) no_record(app, id);
    std::shared_lock shared(lock->rw);
    util::MutexLock held(lock->record);
    lock->record_found(*meta);
  }
  start.lock = std::move(lock);
  start.meta = std::move(*meta);
  return start;
}

// Removes the folder of an upload whose start was refused; no record names it yet, so a folder a
// failing disk keeps is no upload, and the start's sweep takes it once it is old.
void drop_unstarted(core::App& app, const fs::path& dir) {
  if (const platform::WriteError err = platform::remove_tree(app.files(), dir))
    log::warning("Designer upload: could not remove the folder of a refused start: " + err.describe());
}

core::Response upload_start(core::App& app, core::Request& req) {
  const auto parsed = json_request_body(req);
  const Json body = parsed && parsed->is_object() ? *parsed : Json(nullptr);
  if (!body.is_object()) return field_error(app, req, 400, "body", "invalid");
  for (auto it = body.begin(); it != body.end(); ++it)
    if (it.key() != "name" && it.key() != "bytes") return field_error(app, req, 400, "body", "invalid");
  const Json name = util::get_or(body, "name");
  if (!name_acceptable(name)) return field_error(app, req, 400, "name", "invalid");
  const Json size = util::get_or(body, "bytes");
  const bool whole = size.is_number_unsigned() || (size.is_number_integer() && size.get<int64_t>() >= 1);
  if (!whole || (size.is_number_unsigned() && size.get<uint64_t>() < 1))
    return field_error(app, req, 400, "bytes", "invalid");
  const uint64_t bytes = size.get<uint64_t>();
  if (bytes > UPLOAD_MAX_BYTES)
    return field_error(app, req, 413, "bytes", "too_large",
                       Json{{"limit", "up to " + std::to_string(UPLOAD_MAX_BYTES / 1073741824) + " GB"}});

  const fs::path root = place_uploads_root(app);
  platform::throw_if_failed(platform::make_folders(app.files(), root));
  const std::string id = util::uuid4_hex();
  // The caller is told apart by its socket address (an IPv6 one by its network: one machine may
  // use many addresses of it): a header is the caller's to choose.
  const std::string device = web::device_of(req.remote_addr);
  const bool this_pc = web::request_from_this_pc(app, req);
  auto reservations = app.service<UploadReservations>();
  if (const auto refused =
          reservations->book(id, device, this_pc, bytes, [&] { return platform::available_bytes(app.files(), root); }))
    return refusal(app, req, *refused);
  util::ScopeGuard unbook([&] { reservations->release(id); });

  const fs::path dir = place_upload_dir(app, std::string(id));
  platform::throw_if_failed(platform::make_new_folder(app.files(), dir));
  if (const int err = platform::create_reserved_file(app.files(), dir / "data", bytes); err != 0) {
    drop_unstarted(app, dir);
    if (err == ENOSPC) return refusal(app, req, UploadRefusal{507, "disk_full", ""});
    platform::throw_if_failed({std::error_code(err, std::generic_category()), dir / "data"});
  }
  Json meta = Json::object();
  meta["name"] = clean_upload_name(name.get<std::string>());
  meta["bytes"] = bytes;
  meta["chunk_bytes"] = UPLOAD_CHUNK_BYTES;
  meta["chunks"] = (bytes + UPLOAD_CHUNK_BYTES - 1) / UPLOAD_CHUNK_BYTES;
  meta["received"] = Json::array();
  meta["state"] = "open";
  meta["created_at"] = place_now_iso();
  meta["device"] = device;
  try {
    write_upload_meta(app, id, meta);
  } catch (...) {
    drop_unstarted(app, dir);
    throw;
  }
  unbook.dismiss();
  return designer_json(upload_view(id, meta), 201);
}

core::Response upload_get(core::App& app, core::Request& req) {
  const std::string id = req.param("upload_id");
  auto meta = read_upload_meta(app, id);
  if (!meta) no_record(app, id);
  return designer_json(upload_view(id, *meta));
}

// Waits until the file's bytes are on the disk (chunks are written without waiting).
void sync_file(platform::FileSystem& files, const fs::path& path) {
  platform::FileWriter file(files);
  std::error_code ec = file.open_existing(path);
  if (!ec) ec = file.sync();
  if (const std::error_code closed = file.close(); !ec) ec = closed;
  if (ec) throw platform::WriteFailed(platform::WriteError{ec, path});
}

// A chunk sent again overwrites bytes the upload counted as received: it counts as missing again
// until it has come whole, so that a finish meanwhile is refused (409, the chunk missing) and never
// takes bytes half old and half new. Called under a shared hold of the upload's lock, before the
// chunk's first byte is written; true when the chunk had been counted.
bool uncount_chunk(core::App& app, const std::string& id, UploadLocks::Lock& lock, uint64_t n) {
  util::MutexLock record(lock.record);
  auto meta = held_upload_meta(app, id, lock);
  if (!meta || util::get_text(*meta, "state") != "open") return false;
  Json& received = (*meta)["received"];
  if (!received.is_array()) return false;
  Json kept = Json::array();
  for (const auto& v : received)
    if (!v.is_number_unsigned() || v.get<uint64_t>() != n) kept.push_back(v);
  if (kept.size() == received.size()) return false;
  received = std::move(kept);
  lock.record_changing();
  write_upload_meta(app, id, *meta);
  lock.record_written(*meta);
  return true;
}

// A chunk's body written into the upload's file as it arrives, so that no chunk is held in memory
// whole: each piece at its place in the file, under a shared hold of the upload's lock (`lock`
// null: the caller holds it). A piece that goes past the chunk's length is not written; the bytes
// are counted up to one more than the length. The first error stops the writing and is thrown by
// result(): the body is still read to its end, so that the reply and the connection are what they
// would have been.
class ChunkReceiver : public core::BodyReceiver {
 public:
  // `app` and `id` given: the receiver counts chunk `n` as missing before it writes (uncount_chunk).
  ChunkReceiver(platform::FileSystem& files, std::shared_ptr<UploadLocks::Lock> lock, fs::path data, uint64_t offset,
                uint64_t want, core::App* app = nullptr, std::string id = {}, uint64_t n = 0)
      : files_(files), lock_(std::move(lock)), data_(std::move(data)), offset_(offset), want_(want), app_(app), id_(std::move(id)), n_(n) {
    if (lock_ && app_) {
      claim_.emplace(lock_, n_);
      if (claim_->held()) on_its_way_.emplace(lock_);
    }
  }

  int take(std::string_view piece) override {
    if (got_ > want_) return 0;
    const uint64_t at = got_;
    got_ += piece.size();
    if (got_ > want_) {
      got_ = want_ + 1;
      return 0;
    }
    if (error_ || busy()) return 0;
    // A finish or a delete takes the file away under the lock held alone: a piece that finds no
    // file stops the writing.
    std::shared_lock<UploadLocks::CountingSharedMutex> shared;
    if (lock_) shared = std::shared_lock(lock_->rw);
    if (!began_ && app_ && lock_) {
      began_ = true;
      try {
        uncounted_ = uncount_chunk(*app_, id_, *lock_, n_);
      } catch (const fs::filesystem_error& e) {
        error_ = e.code();
        what_ = "cannot update the upload record";
        return 0;
      }
    }
    platform::FileWriter out(files_);
    if (const auto ec = out.open_existing(data_)) {
      error_ = ec;
      what_ = "cannot open the upload file";
      return 0;
    }
    out.write_at(piece.data(), piece.size(), offset_ + at);
    if (const auto ec = out.close()) {
      error_ = ec;
      what_ = "cannot write the upload file";
    }
    return 0;
  }

  // Whether this receiver wrote chunk `size` bytes long at `offset` (the record may have changed
  // while the body arrived).
  bool wrote(const fs::path& data, uint64_t offset, uint64_t size) const {
    return data == data_ && offset == offset_ && size == want_;
  }
  // The bytes the body held, up to want + 1; throws the first error of the writing.
  uint64_t result() const {
    if (error_) throw fs::filesystem_error(what_, data_, error_);
    return got_;
  }
  // Whether the chunk had been counted before this body overwrote it.
  bool uncounted() const { return uncounted_; }
  // The upload's lock (null for a body held whole).
  const std::shared_ptr<UploadLocks::Lock>& lock() const { return lock_; }
  // Whether another send of the chunk was still on its way: this body is read and not written.
  bool busy() const { return claim_ && !claim_->held(); }

 private:
  platform::FileSystem& files_;
  std::shared_ptr<UploadLocks::Lock> lock_;
  std::optional<UploadLocks::ChunkClaim> claim_;     // the chunk is this send's while it lives
  std::optional<UploadLocks::InFlight> on_its_way_;  // a finish waits for this chunk while it lives
  fs::path data_;
  uint64_t offset_;
  uint64_t want_;
  core::App* app_;
  std::string id_;
  uint64_t n_;
  uint64_t got_ = 0;
  bool began_ = false;
  bool uncounted_ = false;
  std::error_code error_;
  const char* what_ = "";
};

// Writes what a body held whole holds of the chunk at `offset`, in the pieces the transport would
// have given; the caller holds the upload's lock. Returns the bytes the body held, up to want + 1.
uint64_t write_chunk(platform::FileSystem& files, const fs::path& data, uint64_t offset, uint64_t want, std::string_view body) {
  ChunkReceiver writer(files, nullptr, data, offset, want);
  for (size_t at = 0; at < body.size(); at += UPLOAD_COPY_PIECE) writer.take(body.substr(at, UPLOAD_COPY_PIECE));
  return writer.result();
}

// Takes a chunk's body as it arrives when the request reaches the chunk's writing: the designer is
// open, the upload open, the index in range and the declared length within the chunk. Anything else
// has the body held as usual, so that the handler answers it as before.
std::shared_ptr<core::BodyReceiver> chunk_receiver(core::App& app, core::Request& req) {
  if (designer_gate(app)) return nullptr;
  try {
    const std::string id = req.param("upload_id");
    auto start = start_chunk(app, req);
    if (start.too_long) return nullptr;
    const uint64_t n = *chunk_index(req);
    return std::make_shared<ChunkReceiver>(app.files(), std::move(start.lock), place_upload_dir(app, std::string(id)) / "data",
                                           n * start.meta.value("chunk_bytes", UPLOAD_CHUNK_BYTES), start.size, &app, id, n);
  } catch (...) {
    return nullptr;
  }
}

core::Response upload_chunk(core::App& app, core::Request& req) {
  const std::string id = req.param("upload_id");
  // The transport took the body after its first look at the upload; a body held whole has its
  // look now.
  const auto* taken = dynamic_cast<const ChunkReceiver*>(req.body_receiver.get());
  auto lock = taken ? taken->lock() : nullptr;
  if (taken && taken->busy()) return chunk_busy(app, req);
  std::optional<UploadLocks::ChunkClaim> claim;  // a body held whole writes the chunk here
  if (!lock) {
    auto start = start_chunk(app, req);
    if (start.too_long) return field_error(app, req, 413, "chunk", "too_large");
    lock = std::move(start.lock);
    claim.emplace(lock, *chunk_index(req));
    if (!claim->held()) return chunk_busy(app, req);
  }
  std::shared_lock shared(lock->rw);
  // The record as that look read it, unless a finish or a delete may have changed it since.
  const auto meta = chunk_record(app, id, *lock, false);
  const uint64_t size = open_chunk_length(app, meta, req);
  const uint64_t n = *chunk_index(req);
  // A chunk the disk had no room for is not counted: sent again once there is room, it completes
  // the upload.
  bool resent = false;
  try {
    const fs::path data = place_upload_dir(app, std::string(id)) / "data";
    const uint64_t offset = n * meta->value("chunk_bytes", UPLOAD_CHUNK_BYTES);
    resent = taken && taken->uncounted();
    uint64_t got = 0;
    if (taken && taken->wrote(data, offset, size)) {
      got = taken->result();
    } else {
      resent = uncount_chunk(app, id, *lock, n) || resent;
      got = write_chunk(app.files(), data, offset, size, req.body);
    }
    if (got != size) return field_error(app, req, 400, "chunk", "invalid", Json{{"expected", size}});
  } catch (const fs::filesystem_error& e) {
    if (platform::is_disk_full(e.code())) return disk_full(app, req, "chunk");
    throw core::write_refusal(platform::WriteError{e.code(), e.path1()}, "Designer upload chunk");
  }

  util::MutexLock record(lock->record);
  auto now = held_upload_meta(app, id, *lock);
  if (!now) no_record(app, id);
  Json& received = (*now)["received"];
  if (!received.is_array()) received = Json::array();
  bool known = false;
  for (const auto& v : received) known = known || (v.is_number_unsigned() && v.get<uint64_t>() == n);
  if (!known) {
    received.push_back(n);
    lock->record_changing();
    try {
      write_upload_meta(app, id, *now, false);
    } catch (const fs::filesystem_error& e) {
      if (platform::is_disk_full(e.code())) return disk_full(app, req, "chunk");
      throw;
    }
    lock->record_written(*now);
  }
  // A chunk sent again was counted once already, when it first came.
  app.service<UploadReservations>()->received(id, known || resent ? 0 : size);
  return designer_json(Json{{"n", n}, {"received", received.size()}, {"chunks", util::get_or(*now, "chunks")}});
}

core::Response upload_finish(core::App& app, core::Request& req) {
  const std::string id = req.param("upload_id");
  auto lock = app.service<UploadLocks>()->find(id);
  if (!lock) no_record(app, id);
  fs::path file;
  std::string kind;
  Json item;
  {
    // A chunk on its way (sent again, say) is waited for; one still on its way after the wait
    // counts as missing if it began to write.
    std::unique_lock alone(lock->rw, std::defer_lock);
    UploadLocks::lock_when_landed(*lock, alone);
    auto meta = read_upload_meta(app, id);
    if (!meta) no_record(app, id);
    if (util::get_text(*meta, "state") == "done") return designer_json(upload_item(app, id, *meta));
    const auto missing = missing_chunks(*meta);
    if (!missing.empty()) {
      Json first = Json::array();
      for (size_t i = 0; i < missing.size() && i < UPLOAD_MISSING_LISTED; ++i) first.push_back(missing[i]);
      return field_error(app, req, 409, "chunks", "missing", Json{{"missing", first}});
    }
    const fs::path dir = place_upload_dir(app, std::string(id));
    const fs::path data = dir / "data";
    std::string head(16, '\0');
    {
      std::unique_ptr<platform::ReadableFile> in;
      size_t got = 0;
      std::error_code ec = app.files().open_for_reading(data, in);
      if (!ec) ec = in->read(head.data(), head.size(), 0, got);
      if (ec) throw fs::filesystem_error("cannot read the upload file", data, ec);
      head.resize(got);
    }
    const auto type = identify_upload(head);
    if (!type) return field_error(app, req, 415, "file", "unsupported");
    const auto measured = type->kind == "pdf" ? measure_pdf_upload(app, data) : measure_image_upload(app.files(), data);
    if (!measured) return field_error(app, req, 422, "file", "unreadable");

    const std::string final_name = "original" + type->ext;
    sync_file(app.files(), data);
    platform::throw_if_failed(platform::rename_file(app.files(), data, dir / final_name));
    Json done = Json::object();
    for (auto it = meta->begin(); it != meta->end(); ++it) done[it.key()] = it.key() == "state" ? Json("done") : it.value();
    done["state"] = "done";
    done["kind"] = type->kind;
    done["file"] = final_name;
    done["finished_at"] = place_now_iso();
    for (auto it = measured->begin(); it != measured->end(); ++it) done[it.key()] = it.value();
    try {
      write_upload_meta(app, id, done);
    } catch (...) {
      // The upload stays open and whole, to be finished again.
      if (const platform::WriteError back = platform::rename_file(app.files(), dir / final_name, data))
        log::error("Designer upload: a finish whose record was not written could not put its file back: " + back.describe());
      throw;
    }
    app.service<UploadReservations>()->release(id);
    file = dir / final_name;
    kind = type->kind;
    item = std::move(done);
  }
  queue_proxy(app, file, kind, file.parent_path() / UPLOAD_PROXY_NAME);
  return designer_json(upload_item(app, id, item));
}

core::Response upload_delete(core::App& app, core::Request& req) {
  const std::string id = req.param("upload_id");
  if (!read_upload_meta(app, id)) no_record(app, id);
  auto locks = app.service<UploadLocks>();
  auto lock = locks->find(id);
  if (!lock) no_record(app, id);
  {
    std::unique_lock alone(lock->rw);
    // The record goes first, in one removal: a refused one leaves the upload as it was; without
    // it the folder is no upload to any route, and the start's sweep takes what a failing disk
    // keeps of the rest.
    const fs::path dir = place_upload_dir(app, std::string(id));
    core::refuse_if_failed(platform::remove_durably(app.files(), dir / "meta.json"), "Designer upload delete");
    if (const platform::WriteError err = platform::remove_tree(app.files(), dir))
      log::warning("Designer upload: could not remove the files of a deleted upload: " + err.describe());
    locks->drop(id, lock);
    if (!read_upload_meta(app, id)) app.service<UploadReservations>()->release(id);
  }
  return designer_json(Json{{"id", id}, {"deleted", true}});
}

}  // namespace

void add_upload_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_upload_start"] = designer_route(app, [&app](core::Request& r) { return upload_start(app, r); });
  handlers["api_designer_upload_get"] = designer_route(app, [&app](core::Request& r) { return upload_get(app, r); });
  handlers["api_designer_upload_chunk"] = designer_route(app, [&app](core::Request& r) { return upload_chunk(app, r); });
  handlers["api_designer_upload_finish"] = designer_route(app, [&app](core::Request& r) { return upload_finish(app, r); });
  handlers["api_designer_upload_delete"] = designer_route(app, [&app](core::Request& r) { return upload_delete(app, r); });
  sweep_uploads_at_start(app);
}

void register_upload_body_limits(core::App& app) {
  app.router.set_body_receiver("api_designer_upload_chunk", [&app](core::Request& r) { return chunk_receiver(app, r); });
  // One byte more than a chunk reaches the handler, so a body longer than its chunk that declares
  // no length is told the length it should have had.
  app.router.set_body_limit("api_designer_upload_chunk", UPLOAD_CHUNK_BYTES + 1, designer_route(app, [&app](core::Request& r) {
    open_chunk_length(app, read_upload_meta(app, r.param("upload_id")), r);
    return field_error(app, r, 413, "chunk", "too_large");
  }));
}

}  // namespace tollmark::designer
