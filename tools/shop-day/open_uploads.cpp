// The designer uploads the day's callers leave open. A start opens one; its finish or its delete
// closes it. The program keeps a few open per device (this PC is one) and a few in all from the
// LAN: a start past them is refused 429 `too_many_open`, and one below them is served. A road
// whose chunk was refused leaves its upload open, as a well-formed start of a route call does, so
// that a long day meets the bounds: the day then deletes the oldest it left, as a page given up
// would, and goes on.
#include <algorithm>

#include "day.hpp"
#include "designer/place/upload_reservations.hpp"

namespace tollmark::shopday {
namespace {

constexpr const char* UPLOADS = "/api/designer/uploads";
constexpr const char* THIS_PC = "this PC";

// The upload a path (without its query) of the upload routes names ("" for the start's own path,
// or another route's).
std::string upload_of(const std::string& plain) {
  const std::string prefix = std::string(UPLOADS) + "/";
  if (!plain.starts_with(prefix)) return "";
  const std::string rest = plain.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

void forget(std::map<std::string, std::vector<std::string>>& open, const std::string& id) {
  for (auto& [device, ids] : open) std::erase(ids, id);
}

}  // namespace

std::string Day::device_name(Caller caller, uint64_t device) const {
  if (caller == Caller::Outside) return line_.options().outside_caller;
  if (caller == Caller::LanDevice && lan()) {
    const auto& devices = line_.options().lan_devices;
    return devices[device % devices.size()];
  }
  return THIS_PC;
}

void Day::note_upload_call(const std::string& device, const std::string& method, const std::string& path,
                           const Reply& r) {
  const std::string plain = path.substr(0, path.find('?'));
  if (method == "POST" && plain == UPLOADS) {
    if (r.status == 201) {
      const std::string id = util::get_text(reply_json(r.body), "id");
      if (!id.empty()) open_uploads_[device].push_back(id);
    } else if (r.status == 0) {
      ++unanswered_upload_starts_[device];  // it may have opened one
    }
    return;
  }
  const std::string id = upload_of(plain);
  if (id.empty()) return;
  const bool closed = r.status >= 200 && r.status < 300 &&
                      ((method == "POST" && plain.ends_with("/finish")) || (method == "DELETE" && plain == std::string(UPLOADS) + "/" + id));
  // A 404 of an upload the day counts: it is open no longer (swept idle, or lost with the disk).
  if (closed || r.status == 404) forget(open_uploads_, id);
}

int Day::upload_start_expected(const std::string& device) {
  const bool from_lan = device != THIS_PC;
  const auto count = [&](bool all_lan) {
    size_t n = 0;
    for (const auto& [d, ids] : open_uploads_)
      if (all_lan ? d != THIS_PC : d == device) n += ids.size();
    return n;
  };
  const auto at_bound = [&] {
    return count(false) >= designer::UPLOAD_OPEN_PER_DEVICE || (from_lan && count(true) >= designer::UPLOAD_OPEN_TOTAL);
  };
  if (at_bound()) {
    // Each counted asked after (a GET's 404 forgets it).
    std::vector<std::string> counted;
    for (const auto& [d, ids] : open_uploads_)
      if (d == device || (from_lan && d != THIS_PC)) counted.insert(counted.end(), ids.begin(), ids.end());
    for (const auto& id : counted) call("GET", std::string(UPLOADS) + "/" + id);
    if (at_bound()) return 429;
  }
  // Starts never answered may have opened uploads the day cannot name: near a bound by them,
  // either answer may be.
  size_t own_unanswered = 0, lan_unanswered = 0;
  for (const auto& [d, n] : unanswered_upload_starts_) {
    if (d == device) own_unanswered += n;
    if (d != THIS_PC) lan_unanswered += n;
  }
  const bool maybe = count(false) + own_unanswered >= designer::UPLOAD_OPEN_PER_DEVICE ||
                     (from_lan && count(true) + lan_unanswered >= designer::UPLOAD_OPEN_TOTAL);
  return maybe ? 0 : 201;
}

void Day::close_oldest_upload(const std::string& device) {
  const bool from_lan = device != THIS_PC;
  auto& own = open_uploads_[device];
  std::string id;
  if (own.size() >= designer::UPLOAD_OPEN_PER_DEVICE || !from_lan) {
    if (!own.empty()) id = own.front();
  } else {
    // The bound of all: the oldest of the device holding the most.
    size_t most = 0;
    for (const auto& [d, ids] : open_uploads_)
      if (d != THIS_PC && ids.size() > most) most = ids.size(), id = ids.front();
  }
  if (!id.empty()) call("DELETE", std::string(UPLOADS) + "/" + id);
}

}  // namespace tollmark::shopday
