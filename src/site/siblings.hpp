#pragma once
// The sibling PCs of this shop (setting `site_printers`, each {"url": origin, "added": time}), the
// calls to them and what the last calls found.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::site {

constexpr size_t SITE_PRINTERS_MAX = 32;
constexpr double SIBLING_CALL_DEADLINE_S = 7;   // one whole call to a sibling, name look-up included
constexpr double SIBLING_CONNECT_TIMEOUT_S = 2;
constexpr double SIBLING_READ_TIMEOUT_S = 5;    // the longest silence within a call
constexpr size_t SIBLING_REPLY_MAX_BYTES = 1 << 20;

// A sibling's address as stored: "http(s)://host[:port]" (lower-case scheme and host, no default
// port); nullopt with `error` for anything else (user info, a path, a query, another scheme).
std::optional<std::string> sibling_origin(const std::string& text, std::string& error);

// Why `ip` (an address text) cannot be a sibling, "" when it can. A sibling is another PC of this
// shop's network: never this PC's loopback or own addresses, nor an unspecified, multicast or
// link-local address, nor one outside the private network.
std::string sibling_address_refusal(core::App& app, const std::string& ip);

// Why the sibling `origin` cannot be called, "" when it can: its host is looked up once (within
// `seconds`) and every address it gives is checked.
std::string sibling_refusal(core::App& app, const std::string& origin, double seconds = SIBLING_CALL_DEADLINE_S);

// Drops from `cfg["site_printers"]` every entry whose host is an address (or "localhost") that
// cannot be a sibling, with a log line each; the number dropped. Names are left to each call.
size_t drop_unsafe_siblings(core::App& app, Json& cfg);

struct SiblingCall {
  int status = 0;          // 0: no answer
  std::string state;       // see probe_sibling
  std::string error;
  Json body = nullptr;     // the reply parsed as JSON, when it was
  Json identity = nullptr; // {instance, name, port} when the reply carried valid identity headers
};

// One call to a sibling's route (a JSON body when `body` is not null), with the identity headers, no redirect
// followed, 2 s to connect and SIBLING_CALL_DEADLINE_S for all of it; a stop of the program ends it. State: "ok" (an answer with valid identity headers),
// "self" (that answer came from this instance), "host_refused" (421), "needs_code" (401),
// "setup" (its setup redirect), "not_quarvel" (an answer without identity headers), "refused"
// (the host is not private), "unreachable" (no answer), "error" (any other status).
SiblingCall call_sibling(core::App& app, const std::string& origin, const std::string& method, const std::string& path,
                         const Json& body = nullptr);

// The same call to several siblings at once, all within one SIBLING_CALL_DEADLINE_S; the results in
// the order of `origins`.
std::vector<SiblingCall> call_siblings(core::App& app, const std::vector<std::string>& origins, const std::string& method,
                                       const std::string& path, const Json& body = nullptr);

// The state record of a sibling right now.
Json probe_sibling(core::App& app, const std::string& origin);
// The state record that an answer of the status route makes.
Json probe_record(const std::string& origin, const SiblingCall& c);

// What the poller found last, by origin.
class SiteState {
 public:
  explicit SiteState(core::App&) {}
  void put(const std::string& origin, Json record);
  // A whole pass's records, put at once so that a reader never sees half a pass.
  void put_all(const std::vector<std::string>& origins, std::vector<Json> records);
  // The records of `origins` as one moment's view; null where one was never probed.
  std::vector<Json> get_all(const std::vector<std::string>& origins) const;
  void keep_only(const std::vector<std::string>& origins);

 private:
  mutable util::Mutex mu_;
  std::map<std::string, Json> records_ TM_GUARDED_BY(mu_);
};

// This PC's own site links, "http://<address>:<port>", one per LAN address with the primary LAN
// address first; empty when the PC has no LAN address. Read again once the last reading is
// `max_age_s` old.
constexpr double OWN_LINKS_TTL_S = 60;
std::vector<std::string> own_site_links(core::App& app, double max_age_s = OWN_LINKS_TTL_S);

// The configured siblings' origins, in settings order.
std::vector<std::string> sibling_origins(core::App& app);

// Starts the SitePoller thread unless it is running (a pass every 10 s while siblings are set).
void start_site_poller(core::App& app);

}  // namespace tollmark::site
