/*
 * Finds the addresses this PC has on its network and decides whether a caller is the PC itself or
 * a private neighbour. Caller text is first reduced by plain_address and caller_ip, so that
 * different spellings of an address compare equal. The answers draw on state kept per App: a
 * primary address, snapshots handed in through store_snapshot, and a list of the PC's own
 * addresses. lan_addresses works from the LAN snapshot when there is one and from ipconfig output
 * otherwise, and lan_is_this_pc adds its result to the adapters' addresses. System reads happen
 * between two short locked sections, so state may change while a read runs.
 */
#include "web/lan_access.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

#include "core/app.hpp"
#include "platform/lan_tools.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/cache_clock.hpp"
#include "web/console_text.hpp"
#include "web/ip_address.hpp"

namespace tollmark::web {
namespace {

constexpr double OWN_ADDRESSES_TTL_S = 60.0;
const char* const VIRTUAL_WORDS[] = {"vethernet", "virtual", "vmware", "virtualbox", "loopback", "bluetooth", "hyper-v"};

// Per-App caches: the primary address, the two snapshots and the address list of the this-PC
// test, their ages on the cache clock. Each has its own lock; none is held while the system is
// asked.
struct LanState {
  explicit LanState(core::App&) {}
  util::Mutex ip_mu;
  // Empty means nothing is cached. Both setters empty it, so that the next cached read asks again.
  std::string ip TM_GUARDED_BY(ip_mu);
  double ip_at TM_GUARDED_BY(ip_mu) = 0;
  std::optional<std::string> forced TM_GUARDED_BY(ip_mu);
  // Tests: in place of the system's answer.
  std::function<std::string()> lookup TM_GUARDED_BY(ip_mu);

  util::Mutex snap_mu;
  struct Snapshot {
    // Readers copy the pointer under the lock and use the data without it; a new snapshot replaces
    // the pointer and leaves the old data untouched.
    std::shared_ptr<const Json> data;
    double at = 0;  // cache clock
  };
  Snapshot lan TM_GUARDED_BY(snap_mu);
  Snapshot details TM_GUARDED_BY(snap_mu);

  util::Mutex own_mu;
  std::shared_ptr<const std::vector<std::string>> own TM_GUARDED_BY(own_mu);
  double own_at TM_GUARDED_BY(own_mu) = 0;
  // True while a background refresh is under way, so that further requests do not start another.
  // Whoever sets it must see that it is cleared, also when no worker starts.
  bool own_busy TM_GUARDED_BY(own_mu) = false;
  // Tests: in place of the platform's list.
  std::function<std::vector<std::string>()> adapters TM_GUARDED_BY(own_mu);
  bool loopback_is_lan TM_GUARDED_BY(own_mu) = false;
};

// The canonical text of an address text ("::ffff:1.2.3.4" as the IPv4 address), or nullopt.
std::optional<std::string> canonical_ip(const std::string& text) {
  auto ip = parse_ip_address(plain_address(text));
  if (!ip) return std::nullopt;
  // plain_address has removed the dotted mapped prefix; this catches the hex spelling, where
  // "::ffff:102:304" is 1.2.3.4.
  if (ip->version == 6 && (ip->value >> 32) == 0xffff) {
    ip->version = 4;
    ip->value &= 0xffffffffu;
  }
  // The zone goes, so that "fe80::1%5" and "fe80::1" give the same text.
  ip->zone.clear();
  return ip->text();
}

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }


// Accepts a number in several JSON forms: 24, 24.9 and " 24 " all give 24. Infinity and NaN have
// no whole part and give nullopt.
std::optional<long long> whole_number(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return util::parse_int(util::trim(v.get<std::string>()));
  return std::nullopt;
}

// Anything but a string counts as empty text, which lets callers treat a missing and a mistyped
// member alike.
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return {};
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the match of "\d{1,3}(\.\d{1,3}){3}" that starts at `pos` (greedy, with
// backtracking as a regular expression would), or nullopt.
std::optional<size_t> quad_from(const std::string& s, size_t pos, int groups_left) {
  size_t run = 0;
  while (run < 3 && pos + run < s.size() && ascii_digit(s[pos + run])) ++run;
  // Tries the longest run of digits first. In "1.2.3.4567" the match ends after "456", so a caller
  // that needs the whole text must compare the end with its length. Values above 255 match too.
  for (size_t take = run; take >= 1; --take) {
    const size_t after = pos + take;
    if (groups_left == 1) return after;
    if (after < s.size() && s[after] == '.')
      if (auto end = quad_from(s, after + 1, groups_left - 1)) return end;
  }
  return std::nullopt;
}

std::optional<size_t> dotted_quad_at(const std::string& s, size_t pos) { return quad_from(s, pos, 4); }

std::vector<std::string> fallback_candidates() { return platform::host_name_ipv4_addresses(); }

}  // namespace

// A lone value becomes a list of one and null an empty list, so callers loop the same way over one
// record or many.
Json as_list(const Json& x) {
  if (x.is_null()) return Json::array();
  if (x.is_array()) return x;
  return Json::array({x});
}

// The fallback is for a missing key or a non-object only; a key that is present with null gives
// "None".
std::string member_text(const Json& obj, const char* key, const std::string& fallback) {
  if (!obj.is_object() || !obj.contains(key)) return fallback;
  const Json& v = obj[key];
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return v.dump();
  return v.dump();
}

std::string plain_address(const std::string& addr) {
  std::string a = util::to_lower(util::trim(addr));
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  if (a.rfind("::ffff:", 0) == 0) {
    // The prefix, seven characters long, is cut only when a valid IPv4 address follows;
    // "::ffff:c0a8:105" keeps it and is converted by value in caller_ip.
    auto v4 = parse_ip_address(a.substr(7));
    if (v4 && v4->version == 4) a = a.substr(7);
  }
  return a;
}

std::optional<IpAddress> caller_ip(const std::string& text) {
  auto ip = parse_ip_address(plain_address(text));
  if (!ip) return std::nullopt;
  if (ip->version == 6 && (ip->value >> 32) == 0xffff) {
    ip->version = 4;
    ip->value &= 0xffffffffu;
  }
  if (ip->value == 0) return std::nullopt;
  return ip;
}

// "Shop:8080" gives "shop" and "[fe80::1]:8080" gives "fe80::1".
std::string host_of_header(const std::string& host_header) {
  std::string h = util::to_lower(util::trim(host_header));
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    return close == std::string::npos ? h.substr(1) : h.substr(1, close - 1);
  }
  // More than one colon means a bare IPv6 address, which would be cut short if its first colon
  // were taken for the port's.
  if (std::count(h.begin(), h.end(), ':') > 1) return h;
  return h.substr(0, h.find(':'));
}

// Wider than its name: the private-use set also holds loopback, link-local and documentation
// ranges. is_usable_lan_ip rules out loopback and link-local before it asks here.
bool is_rfc1918_or_cgnat(const std::string& ip) {
  auto a = parse_ip_address(ip);
  if (!a || a->version != 4) return false;
  if (in_private_use_set(*a)) return true;
  return parse_ip_network("100.64.0.0/10")->contains(*a);
}

bool is_usable_lan_ip(const std::string& ip) {
  auto a = parse_ip_address(ip);
  if (!a || a->version != 4 || is_loopback_v4(*a) || is_link_local_v4(*a)) return false;
  return is_rfc1918_or_cgnat(ip);
}

// Order matters: the first usable candidate wins, and an empty string means there was none.
std::string select_lan_ip(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (is_usable_lan_ip(c)) return c;
  return {};
}

std::string lan_ip(core::App& app) {
  auto st = app.service<LanState>();
  std::function<std::string()> lookup;
  {
    util::MutexLock lk(st->ip_mu);
    if (st->forced) return *st->forced;
    // Copied so that it runs without the lock; a lookup that came back into this state would
    // otherwise block on ip_mu.
    lookup = st->lookup;
  }
  if (lookup) return lookup();
  if (auto a = platform::outward_route_ipv4()) return *a;
  std::string pick = select_lan_ip(fallback_candidates());
  return pick.empty() ? "127.0.0.1" : pick;
}

std::string lan_ip_cached(core::App& app, double max_age_s) {
  auto st = app.service<LanState>();
  // Taken before the read, so the time the read takes counts towards the address's age.
  const double now = cache_clock(app);
  {
    util::MutexLock lk(st->ip_mu);
    if (st->forced) return *st->forced;
    // An age of exactly max_age_s is still fresh: stored at 100 with a limit of 60, the address
    // serves until 160.
    if (!st->ip.empty() && !(now - st->ip_at > max_age_s)) return st->ip;
  }
  // No lock is held here, so two callers may both read; the later one's result stays.
  std::string ip = lan_ip(app);
  util::MutexLock lk(st->ip_mu);
  st->ip = ip;
  st->ip_at = now;
  return ip;
}

// nullopt lifts the override. The cached address is dropped too, so that none from before the
// override is served afterwards.
void force_lan_ip(core::App& app, std::optional<std::string> ip) {
  auto st = app.service<LanState>();
  util::MutexLock lk(st->ip_mu);
  st->forced = std::move(ip);
  st->ip.clear();
  st->ip_at = 0;
}

void set_lan_ip_lookup(core::App& app, std::function<std::string()> lookup) {
  auto st = app.service<LanState>();
  util::MutexLock lk(st->ip_mu);
  st->lookup = std::move(lookup);
  st->ip.clear();
  st->ip_at = 0;
}

// Goes from the fixed ranges to the saved networks and last to the PC's own /24, so the settings
// and the system are consulted only when the earlier tests leave the question open.
bool is_private_addr(core::App& app, const std::string& addr_in) {
  try {
    auto ip = caller_ip(addr_in);
    if (!ip) return false;
    if ((ip->version == 4 && ip->value == 0x7f000001u) || (ip->version == 6 && ip->value == 1)) return true;
    if (in_private_lan_space(*ip)) return true;
    // A 172. address outside 172.16.0.0/12 is decided by that range alone.
    if (ip->version == 4 && (ip->value >> 24) == 172) return false;
    Json nets = app.settings.get("lan_networks", Json::array());
    if (nets.is_array()) {
      for (const auto& n : nets) {
        if (!n.is_string()) continue;
        // An entry that is no string or does not parse is skipped, and the remaining ones still
        // count.
        auto net = parse_ip_network(util::trim(n.get<std::string>()));
        if (net && net->contains(*ip)) return true;
      }
    }
    if (ip->version != 4) return false;
    // The PC's own /24 is its LAN only when the PC's address is itself a private one: the
    // neighbours of a public address are strangers.
    const std::string primary = lan_ip_cached(app);
    auto own = parse_ip_address(primary);
    if (!own || !in_private_lan_space(*own)) return false;
    auto own24 = parse_ip_network(primary + "/24");
    return own24 && own24->contains(*ip);
  } catch (...) {  // an address of this PC that cannot be read makes no caller its neighbour
    return false;
  }
}

// The wall-clock `at` of an entry is told as now less its age on the cache clock, so that a
// reader's `now_epoch() - at` is that age whatever the PC's clock did since the read.
SnapshotEntry snapshot_entry(core::App& app, SnapshotKind kind) {
  auto st = app.service<LanState>();
  LanState::Snapshot e;
  {
    util::MutexLock lk(st->snap_mu);
    e = kind == SnapshotKind::lan ? st->lan : st->details;
  }
  // With the cache clock at 500 and an entry from 470, the time told is 30 seconds before now. The
  // data is null until something was stored, and the time then means nothing.
  return SnapshotEntry{std::move(e.data), util::now_epoch() - (cache_clock(app) - e.at)};
}

// Moves the start of a read from the wall clock to the cache clock: a read begun 4 seconds ago,
// with the cache clock at 500, is stored as 496. Its age thus counts from the start of the read,
// not from its end.
void store_snapshot(core::App& app, SnapshotKind kind, std::shared_ptr<const Json> data, double at) {
  auto st = app.service<LanState>();
  // The read began this long ago, by the wall clock; none when that clock went back meanwhile.
  const double began = cache_clock(app) - std::max(0.0, util::now_epoch() - at);
  util::MutexLock lk(st->snap_mu);
  auto& e = kind == SnapshotKind::lan ? st->lan : st->details;
  e.data = std::move(data);
  e.at = began;
}

Json addresses_from_snapshot(const Json& snap) {
  Json out = Json::array();
  if (!snap.is_object()) return out;
  for (const auto& e : as_list(snap.contains("addresses") ? snap["addresses"] : Json())) {
    if (!e.is_object()) continue;
    std::string ip = text_of(e.value("IPAddress", Json()));
    // Loopback and link-local addresses are of no use to another device on the network.
    if (ip.empty() || starts(ip, "127.") || starts(ip, "169.254.")) continue;
    Json rec = Json::object();
    rec["ip"] = ip;
    rec["iface"] = text_of(e.value("InterfaceAlias", Json()));
    // "prefix" is left out unless it lies in 1 to 32, so readers must not expect the member.
    if (e.contains("PrefixLength"))
      if (auto p = whole_number(e["PrefixLength"]); p && *p > 0 && *p <= 32) rec["prefix"] = *p;
    out.push_back(std::move(rec));
  }
  return out;
}

std::optional<int> netmask_prefix(const std::string& value) {
  auto end = dotted_quad_at(value, 0);
  if (!end || *end != value.size() || !starts(value, "255.")) return std::nullopt;
  std::string bits;
  for (const auto& part : util::split(value, '.')) {
    // The match above guarantees one to three digits in each part, so stoi can neither throw nor
    // overflow.
    int n = std::stoi(part);
    if (n > 255) return std::nullopt;
    for (int b = 7; b >= 0; --b) bits += ((n >> b) & 1) ? '1' : '0';
  }
  // A one after a zero means the mask has a hole, as in 255.0.255.0.
  if (bits.find("01") != std::string::npos) return std::nullopt;
  return int(std::count(bits.begin(), bits.end(), '1'));
}

// Reads line by line with two pieces of state: the adapter whose heading came last, and whether
// the previous non-blank line gave an address whose mask may follow. The mask is recognised by its
// value and not by its label.
Json parse_ipconfig_addresses(const std::string& text) {
  Json out = Json::array();
  std::string adapter;
  bool pending = false;
  std::string norm = util::replace_all(util::replace_all(text, "\r\n", "\n"), "\r", "\n");
  for (const auto& line : util::split(norm, '\n')) {
    // Skipping blank lines also guarantees that line[0] below exists.
    if (util::trim(line).empty()) continue;
    const unsigned char first = static_cast<unsigned char>(line[0]);
    // A line that is not indented is a heading; it names the adapter for the addresses that
    // follow.
    if (!(first == ' ' || first == '\t' || first == '\v' || first == '\f')) {
      std::string h = line;
      while (!h.empty() && std::isspace(static_cast<unsigned char>(h.back()))) h.pop_back();
      while (!h.empty() && h.back() == ':') h.pop_back();
      adapter = util::trim(h);
      pending = false;
      continue;
    }
    const std::string trimmed = util::trim(line);
    if (pending) {
      // The wait for a mask lasts one line. If that line holds none, it goes on to be examined as
      // an address line itself.
      pending = false;
      auto colon = trimmed.rfind(':');
      std::string value = util::trim(colon == std::string::npos ? trimmed : trimmed.substr(colon + 1));
      if (auto p = netmask_prefix(value)) {
        // The last record is the one this mask belongs to, because pending is set only right after
        // a push.
        out.back()["prefix"] = *p;
        continue;
      }
    }
    if (util::to_lower(trimmed).find("ipv4") == std::string::npos) continue;
    std::string ip;
    for (size_t i = 0; i < trimmed.size() && ip.empty(); ++i)
      if (auto end = dotted_quad_at(trimmed, i)) ip = trimmed.substr(i, *end - i);
    if (ip.empty()) continue;
    if (starts(ip, "127.") || starts(ip, "169.254.")) continue;
    out.push_back(Json{{"ip", ip}, {"iface", adapter}});
    pending = true;
  }
  return out;
}

// Matches in one direction: the alias "Ethernet adapter Wi-Fi" matches the name "Wi-Fi", but not
// the reverse. An empty name must be refused, since every text ends with it.
bool iface_matches(const std::string& alias, const std::string& adapter_name) {
  const std::string name = util::to_lower(alias), key = util::to_lower(adapter_name);
  if (key.empty()) return false;
  return name == key || name.ends_with(key);
}

Json order_addresses_primary_first(const Json& addrs, const std::string& primary_ip) {
  Json copy = addrs.is_array() ? addrs : Json::array();
  if (primary_ip.empty()) return copy;
  auto ip_of = [](const Json& r) { return r.is_object() ? text_of(r.value("ip", Json())) : std::string(); };
  // Points into copy, so copy must stay unchanged until the new list is built.
  const Json* first = nullptr;
  for (const auto& r : copy)
    if (ip_of(r) == primary_ip) {
      first = &r;
      break;
    }
  if (!first) return copy;
  Json out = Json::array({*first});
  // Further records with the primary address are dropped, so it appears once.
  for (const auto& r : copy)
    if (ip_of(r) != primary_ip) out.push_back(r);
  return out;
}

// Picks a source, attaches network categories, filters, and falls back in steps so that a filter
// that removes everything does not hide the PC's addresses. A failed ipconfig run is logged and
// treated as an empty source.
Json lan_addresses(core::App& app) {
  auto snap = snapshot_entry(app, SnapshotKind::lan).data;
  Json source = Json::array();
  const bool have_snap = snap && snap->is_object() && !snap->empty();
  if (have_snap) {
    source = addresses_from_snapshot(*snap);
  } else {
    try {
      std::string err;
      auto raw = platform::run_ipconfig(&err);
      if (!raw) throw std::runtime_error(err);
      source = parse_ipconfig_addresses(decode_console_output(*raw, platform::console_oem_code_page()));
    } catch (const std::exception& e) {
      log::debug(std::string("ipconfig parse for /api/lan failed: ") + e.what());
      source = Json::array();
    }
  }
  // Interface alias -> network category, in first-seen order.
  std::vector<std::pair<std::string, std::string>> cats;
  if (have_snap) {
    for (const auto& p : as_list(snap->contains("profiles") ? (*snap)["profiles"] : Json())) {
      if (!p.is_object()) continue;
      std::string alias = text_of(p.value("InterfaceAlias", Json()));
      std::string cat = text_of(p.value("NetworkCategory", Json()));
      auto it = std::find_if(cats.begin(), cats.end(), [&](const auto& c) { return c.first == alias; });
      // For a repeated alias the later category wins, while its place in the search order stays.
      if (it != cats.end()) it->second = cat;
      else cats.emplace_back(alias, cat);
    }
  }
  Json kept = Json::array();
  // Works on copies, because the fallback below needs the source as it was read.
  for (auto rec : source) {
    const std::string alias = text_of(rec.value("iface", Json()));
    const std::string name = util::to_lower(alias);
    bool has_cat = false;
    for (const auto& [key, cat] : cats)
      if (iface_matches(alias, key)) {
        rec["category"] = cat;
        has_cat = true;
        break;
      }
    // Once any category is known, an address whose interface has none is left out. The word list
    // is used only when there are no categories at all.
    if (!cats.empty() && !has_cat) continue;
    if (cats.empty()) {
      bool virt = false;
      for (const char* w : VIRTUAL_WORDS) virt = virt || name.find(w) != std::string::npos;
      if (virt) continue;
    }
    kept.push_back(std::move(rec));
  }
  // If the filter removed every address, the unfiltered list is returned.
  Json list = kept.empty() ? source : kept;
  if (list.empty()) {
    std::string ip = lan_ip(app);
    if (!ip.empty() && ip != "127.0.0.1") list.push_back(Json{{"ip", ip}, {"iface", ""}});
  }
  return list;
}

// Keeps one entry per record, with an empty string for a record without a usable address, so
// positions match the input.
std::vector<std::string> address_ips(const Json& addrs) {
  std::vector<std::string> out;
  if (!addrs.is_array()) return out;
  for (const auto& r : addrs) out.push_back(r.is_object() ? text_of(r.value("ip", Json())) : std::string());
  return out;
}

void set_adapter_addresses(core::App& app, std::function<std::vector<std::string>()> source) {
  auto st = app.service<LanState>();
  util::MutexLock lk(st->own_mu);
  st->adapters = std::move(source);
  // Dropping the list makes the next question build it from the new source.
  st->own.reset();
}

void count_loopback_as_lan(core::App& app, bool on) {
  auto st = app.service<LanState>();
  util::MutexLock lk(st->own_mu);
  st->loopback_is_lan = on;
}

// Answers loopback callers at once and compares others with the PC's address list. The list is
// built in the call when there is none; once older than 60 seconds it is still used for the answer
// while a worker replaces it.
bool lan_is_this_pc(core::App& app, const std::string& addr) {
  auto caller = caller_ip(addr);
  if (!caller) return false;  // an address the server cannot name is never this PC
  caller->zone.clear();
  const std::string a = caller->text();
  auto st = app.service<LanState>();
  std::shared_ptr<const std::vector<std::string>> own;
  std::function<std::vector<std::string>()> adapters;
  bool refresh = false;
  const double now = cache_clock(app);
  {
    util::MutexLock lk(st->own_mu);
    if (a == "127.0.0.1" || a == "::1" || (starts(a, "127.") && !st->loopback_is_lan)) return true;
    own = st->own;
    adapters = st->adapters;
    // A list stored at 100 is refreshed from just after 160. The test and the setting of own_busy
    // share one lock, so only one request starts the refresh.
    if (own && now - st->own_at > OWN_ADDRESSES_TTL_S && !st->own_busy) {
      st->own_busy = true;
      refresh = true;
    }
  }
  // Every address of every adapter, virtual ones and IPv6 included, beside the LAN card's list.
  auto read_list = [&app, adapters] {
    std::vector<std::string> ips;
    auto add = [&ips](const std::string& text) {
      // Both sources are brought to the canonical form the caller's address has, and repeats are
      // dropped. Text that is no address, such as an empty entry from address_ips, is ignored.
      if (auto c = canonical_ip(text); c && std::find(ips.begin(), ips.end(), *c) == ips.end()) ips.push_back(*c);
    };
    try {
      if (adapters) {
        for (const auto& ip : adapters()) add(ip);
      } else {
        for (const auto& entry : platform::adapter_addresses()) add(entry.ip);
      }
      for (const auto& ip : address_ips(lan_addresses(app))) add(ip);
    } catch (const std::exception& e) {
      // What was collected before the failure is still returned, so one failing source does not
      // discard the other's addresses.
      log::warning(std::string("This PC's own addresses could not all be read: ") + e.what());
    }
    return std::make_shared<const std::vector<std::string>>(std::move(ips));
  };
  if (refresh) {
    // A stale list is replaced in the background; requests go on with the list they have.
    try {
      app.workers.spawn("lan-addresses", [&app, st, read_list](core::Worker&) {
        auto fresh = read_list();
        const double at = cache_clock(app);
        util::MutexLock lk(st->own_mu);
        st->own = fresh;
        st->own_at = at;
        st->own_busy = false;
      });
    } catch (...) {  // no thread to be had: the list is read again at the next call
      util::MutexLock lk(st->own_mu);
      st->own_busy = false;
    }
  }
  if (!own) {
    // The very first question builds the list.
    own = read_list();
    const double at = cache_clock(app);
    util::MutexLock lk(st->own_mu);
    // Another request may have stored a list meanwhile; that one stays, and this call answers from
    // its own.
    if (!st->own) {
      st->own = own;
      st->own_at = at;
    }
  }
  if (std::find(own->begin(), own->end(), a) != own->end()) return true;
  // The primary address is asked separately, as it may have changed since the list was read. An
  // unreadable one becomes "", which never equals the caller's text.
  return a == canonical_ip(lan_ip_cached(app)).value_or("");
}

}  // namespace tollmark::web
