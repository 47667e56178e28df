#pragma once
// What callers store on the program's disk through the routes (design documents, their tiles,
// versions and pictures, fonts, part templates, part groups, queue items, artboards, file notes and
// settings): before a thing is written, its bytes are asked of the
// caller's share and of the disk. A LAN device has a share of its own (STORED_PER_DEVICE_BYTES of
// what it stored since the program started, each thing counting at least STORED_ITEM_MIN_BYTES
// however small, as a folder or a row costs more than its bytes) and must leave the disk the
// margin this PC keeps for itself (the margin of the form files, leaves_disk_margin); this PC has
// no share and no margin: its writes go on until the disk refuses. So no LAN device, whatever it
// stores, fills the disk this PC works on. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <map>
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

// The shares of the LAN devices (an App service).
class StoredShares {
 public:
  explicit StoredShares(core::App&) {}
  // Counts `bytes` for `device`; false (nothing counted) when that passes its share.
  bool take(const std::string& device, uint64_t bytes);
  // Gives back `bytes` of what `device` counted (a thing it stored made smaller).
  void give_back(const std::string& device, uint64_t bytes);
  uint64_t held(const std::string& device) const;

 private:
  mutable util::Mutex mu_;
  std::map<std::string, uint64_t> held_ TM_GUARDED_BY(mu_);
};

// Asks room for a thing of `bytes` that the caller of `req` is about to store in `where` (a folder
// of the program's disk, or a file there; the nearest folder that exists is looked at). A new
// thing (`new_item`) counts at least STORED_ITEM_MIN_BYTES. Throws core::HttpError: 507
// (err_disk_full, code disk_full) when the disk has not that much free for anyone; for a LAN
// caller 413 (err_upload_disk_margin, code disk_margin) when it would take the margin this PC
// keeps, and 413 (err_stored_share, code stored_share, `max` in bytes) past the device's share.
// Counted bytes stay counted for the life of the process unless given back. Returns what it counted
// (0 for this PC).
uint64_t reserve_stored(core::App& app, const core::Request& req, uint64_t bytes, const std::filesystem::path& where,
                    bool new_item = true);

// Gives back `bytes` that the caller of `req` counted (the thing was not stored, or shrank).
void give_back_stored(core::App& app, const core::Request& req, uint64_t bytes);

}  // namespace tollmark::web
