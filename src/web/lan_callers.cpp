/*
 * Keeps two small tables, one of refused callers and one of reach-test tokens, and turns them into
 * JSON or text. On the gate side, lan_note_gate_caller leaves out callers with a grant or the
 * right code and hands the rest to lan_note_refused. On the reach side, lan_reach_new issues a
 * token, lan_reach_note stores a visit made with it, and lan_reach_state reports both. The state
 * sits in one LanCallers service fetched from the App. Functions that need the time read it before
 * they lock the tables, because reading it takes the same lock.
 */
#include "web/lan_callers.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"
#include "web/cache_clock.hpp"
#include "web/lan_access.hpp"
#include "web/session.hpp"

namespace tollmark::web {
namespace {

struct Refused {
  std::string ip;
  // Time of the latest refusal on the clock of these tables, not the time of day.
  double at = 0;
  std::string why;
  long long count = 1;
};

struct Hit {
  std::string ip, device;
  double at = 0;
};

struct ReachEntry {
  std::string token;
  double issued = 0;
  // Empty until the first visit; a later visit replaces it.
  std::optional<Hit> hit;
};

struct LanCallers {
  explicit LanCallers(core::App& a) : app(a) {}
  core::App& app;
  util::Mutex mu;  // the one lock of both tables (and of the clock)
  std::vector<Refused> refused TM_GUARDED_BY(mu);
  std::vector<ReachEntry> reach TM_GUARDED_BY(mu);  // in the order of issue
  std::function<double()> clock TM_GUARDED_BY(mu);

  // Call this before taking mu, since it locks mu itself. The clock function is copied under the
  // lock and run after its release, so a slow clock does not hold up the tables.
  double now() {
    std::function<double()> c;
    {
      util::MutexLock lk(mu);
      c = clock;
    }
    return c ? c() : cache_clock(app);
  }
};

// Drops the fraction and never goes below zero: 59.9 gives 59, and -3 gives 0.
long long whole_seconds(double d) { return std::max<long long>(0, static_cast<long long>(std::trunc(d))); }

// Encodes `bytes` random bytes; a multiple of three fills the base64 groups exactly, so 9 bytes
// give 12 characters. The buffer starts as zeros, so a failed RAND_bytes must throw: otherwise the
// token would be predictable.
std::string random_urlsafe(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(bytes)) != 1)
    throw std::runtime_error("no secure random bytes");
  return util::base64url_encode(raw);
}

}  // namespace

void set_lan_clock(core::App& app, std::function<double()> clock) {
  auto st = app.service<LanCallers>();
  util::MutexLock lk(st->mu);
  st->clock = std::move(clock);
}

void lan_note_refused(core::App& app, const std::string& addr, const std::string& why) {
  auto st = app.service<LanCallers>();
  const double now = st->now();
  {
    util::MutexLock lk(st->mu);
    // A known address is updated in place. It keeps its position in the list and never gets a
    // second record.
    for (auto& r : st->refused)
      if (r.ip == addr) {
        r.at = now;
        r.why = why;
        ++r.count;
        return;
      }
    // Makes room before the insert, so the table never exceeds its limit. The record with the
    // oldest latest refusal goes, which need not be the first in the list: an address that was
    // refused again a moment ago stays.
    if (st->refused.size() >= LAN_REFUSED_MAX) {
      auto oldest = std::min_element(st->refused.begin(), st->refused.end(),
                                     [](const Refused& a, const Refused& b) { return a.at < b.at; });
      st->refused.erase(oldest);
    }
    st->refused.push_back(Refused{addr, now, why, 1});
  }
  // Reached only for a new record, as a repeat returns above. A caller that keeps trying therefore
  // adds to its count but not to the log.
  log::info("Request gate refused " + addr + " (" + why + ")");
}

Json lan_refused_list(core::App& app) {
  auto st = app.service<LanCallers>();
  const double now = st->now();
  Json out = Json::array();
  // Another thread may refresh a record between the clock reading and this lock. Its `at` is then
  // later than `now`, and whole_seconds turns the negative age into 0.
  util::MutexLock lk(st->mu);
  for (const auto& r : st->refused)
    out.push_back(Json{{"ip", r.ip}, {"ago_s", whole_seconds(now - r.at)}, {"why", r.why}, {"count", r.count}});
  return out;
}

std::string lan_refused_text(const Json& entries) {
  if (!entries.is_array()) return {};
  std::vector<std::string> pieces;
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    long long ago = 0;
    if (e.contains("ago_s") && e["ago_s"].is_number()) ago = static_cast<long long>(e["ago_s"].get<double>());
    // Rounds down for negative ages too: 125 s gives 2, 59 s gives 0 and -1 s gives -1. Anything
    // below one minute reads "just now".
    const long long minutes = ago >= 0 ? ago / 60 : -((-ago + 59) / 60);
    const std::string age = minutes < 1 ? "just now" : std::to_string(minutes) + " min ago";
    std::string why = e.contains("why") && e["why"].is_string() ? e["why"].get<std::string>() : "";
    std::string words = why == "no_remote_code"
                            ? "its address is outside the allowed ranges and it did not use the remote access code"
                            : why;
    std::string ip = e.contains("ip") && e["ip"].is_string() ? e["ip"].get<std::string>() : "";
    pieces.push_back(ip + " (" + age + ": " + words + ")");
  }
  return util::join(pieces, "; ");
}

bool remote_code_matches(core::App& app, const std::string& value) {
  const std::string code = app.settings.get_text("remote_access_token");
  // Both texts must be non-empty, so with no code stored nothing matches, not even an empty value.
  return !value.empty() && !code.empty() && web::same_secret(value, code);
}

void lan_note_gate_caller(core::App& app, const std::string& addr, const std::string& ra, bool ra_ok) {
  try {
    if (ra_ok) return;
    if (remote_code_matches(app, ra)) return;
    lan_note_refused(app, addr, "no_remote_code");
  } catch (const std::exception& e) {
    log::debug(std::string("refused-attempt record failed: ") + e.what());
  } catch (...) {
    log::debug("refused-attempt record failed");
  }
}

std::string lan_reach_new(core::App& app) {
  auto st = app.service<LanCallers>();
  const double now = st->now();
  std::string token = random_urlsafe(9);
  util::MutexLock lk(st->mu);
  // Prune the expired tokens, then make room: at most eight after this one is stored.
  std::erase_if(st->reach, [&](const ReachEntry& e) { return now - e.issued > LAN_REACH_TTL; });
  // The loop stops at seven entries, so the new one makes eight. The token issued longest ago goes
  // even if it has not expired yet, and its link stops working.
  while (st->reach.size() >= LAN_REACH_MAX_TOKENS) {
    auto oldest = std::min_element(st->reach.begin(), st->reach.end(),
                                   [](const ReachEntry& a, const ReachEntry& b) { return a.issued < b.issued; });
    st->reach.erase(oldest);
  }
  st->reach.push_back(ReachEntry{token, now, std::nullopt});
  return token;
}

bool lan_reach_valid(core::App& app, const std::string& token) {
  if (token.empty()) return false;
  auto st = app.service<LanCallers>();
  const double now = st->now();
  util::MutexLock lk(st->mu);
  for (const auto& e : st->reach)
    if (e.token == token) return now - e.issued <= LAN_REACH_TTL;
  return false;
}

std::string lan_device_word(const std::string& user_agent) {
  const std::string ua = util::to_lower(user_agent);
  auto has = [&](const char* w) { return ua.find(w) != std::string::npos; };
  if (ua.empty()) return "device";
  // The order of the tests matters. An iPad's text can also contain "mobile", so tablets come
  // before phones. An iPhone's text contains "mac os x" and an Android phone's contains "linux",
  // so both must be caught before the computer words.
  if (has("ipad") || has("tablet") || (has("android") && !has("mobile"))) return "tablet";
  if (has("iphone") || has("ipod") || has("mobile")) return "phone";
  for (const char* w : {"windows nt", "macintosh", "mac os x", "x11", "linux", "cros"})
    if (has(w)) return "computer";
  return "device";
}

bool lan_reach_note(core::App& app, const std::string& token, const std::string& remote_addr,
                    const std::string& user_agent) {
  if (!lan_reach_valid(app, token) || lan_is_this_pc(app, remote_addr)) return false;
  auto st = app.service<LanCallers>();
  const double now = st->now();
  {
    util::MutexLock lk(st->mu);
    auto it = std::find_if(st->reach.begin(), st->reach.end(), [&](const ReachEntry& e) { return e.token == token; });
    // The lock was released after the validity check above, so another thread may have removed the
    // token since; it is looked up again.
    if (it == st->reach.end()) return false;
    it->hit = Hit{remote_addr, lan_device_word(user_agent), now};
  }
  log::info("LAN reach test: " + remote_addr + " reached this PC");
  return true;
}

Json lan_reach_state(core::App& app, const std::string& token) {
  auto st = app.service<LanCallers>();
  const double now = st->now();
  std::optional<Hit> hit;
  long long expires_in = 0;
  {
    util::MutexLock lk(st->mu);
    auto it = std::find_if(st->reach.begin(), st->reach.end(), [&](const ReachEntry& e) { return e.token == token; });
    if (token.empty() || it == st->reach.end()) return Json{{"valid", false}, {"expires_in", 0}, {"hit", nullptr}};
    // A token issued 100 s ago gives 800, one issued 1000 s ago gives 0. An expired token still in
    // the table is reported as not valid but keeps its hit, while a removed one loses it.
    expires_in = whole_seconds(LAN_REACH_TTL - (now - it->issued));
    hit = it->hit;
  }
  Json h = nullptr;
  if (hit) h = Json{{"ip", hit->ip}, {"device", hit->device}, {"ago_s", whole_seconds(now - hit->at)}};
  return Json{{"valid", expires_in > 0}, {"expires_in", expires_in}, {"hit", h}};
}

}  // namespace tollmark::web
