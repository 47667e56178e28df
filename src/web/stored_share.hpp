#pragma once
// What callers store on the program's disk through the routes (design documents, their tiles,
// versions and pictures, what the designer's compiles, sends, placements and masks write, fonts,
// part templates, part groups, queue items, artboards and their pictures, exports and previews,
// file notes and settings): before a thing is written, its bytes (or what it may take at most:
// StoredHold) are asked of the caller's share and of the disk. A LAN device has a share of its own
// (STORED_PER_DEVICE_BYTES of what it stored since the program started, each thing counting at
// least STORED_ITEM_MIN_BYTES however small, as a folder or a row costs more than its bytes; a thing
// that can be deleted is counted by its name, and its delete gives back what every device counted
// for it) and
// must leave the disk the margin this PC keeps for itself (the margin of the form files,
// leaves_disk_margin); this PC has no share and no margin: its writes go on until the disk
// refuses. So no LAN device, whatever it stores, fills the disk this PC works on. Safe from any
// thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
struct Request;
}  // namespace tollmark::core

namespace tollmark::web {

constexpr uint64_t STORED_PER_DEVICE_BYTES = uint64_t{1} << 30;  // what one LAN device stores since the start
constexpr uint64_t STORED_ITEM_MIN_BYTES = uint64_t{64} << 10;   // what each stored thing counts at least
constexpr const char* STORED_SHARE_KEY = "err_stored_share";     // the answer to a device past its share
// How many (thing, device) counts are remembered for deletes to give back, in all (each a few
// hundred bytes); past it a thing is counted all the same, and its delete gives nothing back.
constexpr size_t STORED_THINGS_REMEMBERED = 65536;

// The shares of the LAN devices (an App service).
class StoredShares {
 public:
  explicit StoredShares(core::App&) {}
  // Counts `bytes` for `device`, for `thing` when one is named (a name of the route's, kept while
  // the thing is); false (nothing counted) when that passes its share.
  bool take(const std::string& device, uint64_t bytes, const std::string& thing = {});
  // Gives back `bytes` of what `device` counted (for `thing`, when named): a thing not stored after all.
  void give_back(const std::string& device, uint64_t bytes, const std::string& thing = {});
  // `thing` was deleted: what each device counted for it goes back.
  void forget(const std::string& thing);
  uint64_t held(const std::string& device) const;
  // The (thing, device) counts remembered now.
  size_t remembered() const;

 private:
  mutable util::Mutex mu_;
  std::map<std::string, uint64_t> held_ TM_GUARDED_BY(mu_);
  std::map<std::string, std::map<std::string, uint64_t>> by_thing_ TM_GUARDED_BY(mu_);  // thing's key, device: bytes
  size_t remembered_ TM_GUARDED_BY(mu_) = 0;
};

// Asks room for a thing of `bytes` that the caller of `req` is about to store in `where` (a folder
// of the program's disk, or a file there; the nearest folder that exists is looked at). A new
// thing (`new_item`) counts at least STORED_ITEM_MIN_BYTES. Throws core::HttpError: 507
// (err_disk_full, code disk_full) when the disk has not that much free for anyone; for a LAN
// caller 413 (err_upload_disk_margin, code disk_margin) when it would take the margin this PC
// keeps, and 413 (err_stored_share, code stored_share, `max` in bytes) past the device's share.
// Counted bytes stay counted for the life of the process unless given back, or, counted for a
// `thing` (a name the route gives what it stores, unique among the things of every route), until
// forget_stored names it. Returns what it counted (0 for this PC).
uint64_t reserve_stored(core::App& app, const core::Request& req, uint64_t bytes, const std::filesystem::path& where,
                        bool new_item = true, const std::string& thing = {});

// Gives back `bytes` that the caller of `req` counted (for `thing`): the thing was not stored.
void give_back_stored(core::App& app, const core::Request& req, uint64_t bytes, const std::string& thing = {});

// `thing` was deleted (by any caller): what each device counted for it goes back to its share.
void forget_stored(core::App& app, const std::string& thing);

// The answer to a LAN caller refused room (`code` "disk_margin" or "stored_share", as
// StoredHold::grow tells it): the core::HttpError reserve_stored throws for it.
[[noreturn]] void throw_stored_refusal(const std::string& code);

// What a caller's background work (a job the route starts and answers 202 for, or work whose
// sizes are known only once it is done) may store at most: asked of a LAN device's share and of the
// disk margin when the route starts it, before anything is made, and settled when it ends: what it
// wrote stays counted, the rest goes back; all of it when it ends without settling (it failed, or
// never ran). The work carries its hold, and so who started it. This PC is asked nothing and
// counted nothing (what work may take at most is far more than it takes, and this PC's writes go on
// until the disk refuses). Safe from any thread.
class StoredHold {
 public:
  // Holds `bytes` (at least STORED_ITEM_MIN_BYTES) for work that stores in `where` (a folder of the
  // program's disk, or a file there), counted for `thing` when named (as reserve_stored does).
  // Throws core::HttpError for a LAN caller: 413 (code disk_margin) when it would take the margin
  // this PC keeps, 413 (code stored_share, `max`) past the device's share.
  static std::shared_ptr<StoredHold> ask(core::App& app, const core::Request& req, uint64_t bytes,
                                         const std::filesystem::path& where, const std::string& thing = {});
  // The same, with what the work may take at most worked out (by `at_most`) only for a LAN caller.
  static std::shared_ptr<StoredHold> ask(core::App& app, const core::Request& req,
                                         const std::function<uint64_t()>& at_most, const std::filesystem::path& where,
                                         const std::string& thing = {});
  // A hold of this PC's work (counts nothing).
  StoredHold() = default;
  ~StoredHold();
  StoredHold(const StoredHold&) = delete;
  StoredHold& operator=(const StoredHold&) = delete;

  // What is counted now (0 for this PC).
  uint64_t counted() const;
  // Counts `bytes` more for work that found it needs them after all (called while it runs); false
  // (nothing counted, `refused_code` set to "disk_margin" or "stored_share") when that would take
  // the margin of the disk holding `where` or pass the device's share. Always true for this PC.
  bool grow(uint64_t bytes, const std::filesystem::path& where, const char** refused_code = nullptr);
  // A hold of `bytes` more for work of the same caller that this work leaves to run later (its own
  // hold, settled by it); nullptr (nothing counted) when that would take the margin of the disk
  // holding `where` or pass the device's share. An empty hold for this PC.
  std::shared_ptr<StoredHold> another(uint64_t bytes, const std::filesystem::path& where) const;
  // The work ended having written `written` bytes: that much stays counted (at most what is
  // counted; a new thing, `new_item`, at least STORED_ITEM_MIN_BYTES) and the rest goes back.
  // Later calls, and drop(), change nothing.
  void keep(uint64_t written, bool new_item = true);
  // The work ended storing nothing: all of it goes back (as when the hold goes unsettled).
  void drop() { keep(0, false); }

 private:
  core::App* app_ = nullptr;               // looked at only while the work runs
  std::shared_ptr<StoredShares> shares_;  // null for this PC
  std::string device_;
  std::string thing_;                      // what it counts for, when named
  mutable util::Mutex mu_;
  uint64_t counted_ TM_GUARDED_BY(mu_) = 0;
  bool settled_ TM_GUARDED_BY(mu_) = false;
};

}  // namespace tollmark::web
