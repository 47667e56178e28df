#pragma once
// Device names of the art-drop inbox. Every request is attributed to a device: the name signed into
// its qv_device cookie; without a valid cookie, this PC's host name (for requests from this PC) or
// the caller's reverse DNS name or address. The cookie is signed with the App's secret key, so a
// forged or unsigned value is ignored and one device cannot act under another's name.
//
// Reverse names are looked up on a short-lived "art-drop-lookup" worker that a request waits for at
// most ART_DROP_LOOKUP_S; answers (and failures) are kept per address for REVERSE_NAME_CACHE_S, and
// at most MAX_PENDING_LOOKUPS run at once. Safe from any thread.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
struct Request;
}

namespace tollmark::rip {

constexpr const char* DEVICE_COOKIE = "qv_device";
constexpr long DEVICE_COOKIE_MAX_AGE = 31536000;  // one year, in seconds
constexpr double ART_DROP_LOOKUP_S = 1.5;         // longest wait for a reverse lookup
constexpr double REVERSE_NAME_CACHE_S = 600.0;    // reverse names kept per address
constexpr size_t MAX_PENDING_LOOKUPS = 16;        // reverse lookups running at once
constexpr size_t REVERSE_NAME_CACHE_MAX = 1024;   // addresses kept
constexpr const char* DEVICE_FALLBACK_NAME = "Device";
constexpr const char* ART_DROP_LOOKUP_THREAD = "art-drop-lookup";

class DeviceNames {
 public:
  using Resolver = std::function<std::optional<std::string>(const std::string& address)>;
  explicit DeviceNames(core::App& app);

  // Tests shorten the wait and the cache time and replace the system resolver.
  double lookup_wait_s = ART_DROP_LOOKUP_S;
  double cache_s = REVERSE_NAME_CACHE_S;
  Resolver resolver;

  // The short reverse name of an address: the resolver's name up to its first dot, or "" when it
  // gives none in time, gives an address or "localhost". Never throws.
  std::string reverse_name(const std::string& address);

 private:
  struct Lookup {
    util::Mutex mu;
    std::condition_variable cv;
    bool done TM_GUARDED_BY(mu) = false;
    std::optional<std::string> name TM_GUARDED_BY(mu);
  };
  struct Cached {
    std::string name;
    double expires = 0;  // steady seconds
  };
  void finish_lookup(const std::string& address, const std::optional<std::string>& name) TM_EXCLUDES(mu_);

  core::App& app_;
  util::Mutex mu_;
  std::map<std::string, Cached> cache_ TM_GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<Lookup>> pending_ TM_GUARDED_BY(mu_);
};

// The caller's address: Cf-Connecting-Ip, else the first entry of X-Forwarded-For, else the socket's
// remote address; "" when none.
std::string art_drop_client_ip(const core::Request& req);

// The device name of the request (never empty; at most 64 characters, Windows-safe).
std::string art_drop_device_name(core::App& app, const core::Request& req);

// The cookie value that carries `device`, signed with the App's secret key.
std::string device_cookie_value(core::App& app, const std::string& device);
// The device name a cookie value carries, or nullopt when it is not one that this App signed.
std::optional<std::string> device_from_cookie(core::App& app, const std::string& value);

}  // namespace tollmark::rip
