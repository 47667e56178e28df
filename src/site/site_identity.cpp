/*
 * Builds the identity this instance sends with its calls and replies, and checks the one others
 * send. The three headers written by add_identity_headers are what parse_identity takes apart, so
 * the encoding and limits on both sides must stay in step. A separate short-lived cache answers
 * whether Onyx is running.
 */
#include "site/site_identity.hpp"

#include <mutex>

#include "core/app.hpp"
#include "isi/isi_naming.hpp"
#include "isi/printer_name.hpp"
#include "rip/presets/onyx_program.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::site {
namespace {

// The random id is drawn once and must stay the same while the program runs: call_sibling compares
// it with a reply's id to recognise itself.
struct InstanceId {
  explicit InstanceId(core::App&) : id(util::uuid4_hex()) {}
  std::string id;
};

struct OnyxCache {
  explicit OnyxCache(core::App&) {}
  std::mutex mu;
  bool filled = false;
  double at = 0;  // steady seconds: a jump of the PC's clock neither holds nor ends the age
  bool value = false;
};

}  // namespace

SiteIdentity own_identity(core::App& app) {
  SiteIdentity id;
  id.instance = app.service<InstanceId>()->id;
  id.name = isi::printer_display_name(app.settings);
  id.port = app.serving_port.load();
  return id;
}

void add_identity_headers(core::App& app, core::Response& reply) {
  auto id = own_identity(app);
  reply.set_header(SITE_INSTANCE_HEADER, id.instance);
  reply.set_header(SITE_NAME_HEADER, core::url_encode(id.name));
  reply.set_header(SITE_PORT_HEADER, std::to_string(id.port));
}

std::optional<SiteIdentity> parse_identity(const std::string& instance, const std::string& name, const std::string& port) {
  if (instance.size() < 8 || instance.size() > 64) return std::nullopt;
  for (char c : instance)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if (port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  // At most five digits get here, so stoi cannot overflow; "70000" passes the length test and
  // fails the range.
  int p = std::stoi(port);
  if (p < 1 || p > 65535) return std::nullopt;
  // The limit applies to the encoded text, where "%C3%A9" counts as six.
  if (name.size() > 512) return std::nullopt;
  std::string decoded = core::url_decode(name);
  if (!isi::printer_name_ok(decoded)) return std::nullopt;
  return SiteIdentity{util::to_lower(instance), decoded, p};
}

bool onyx_running_cached(core::App& app, double max_age_s) {
  auto cache = app.service<OnyxCache>();
  // Held during the check too, so callers arriving together wait and share one reading.
  std::lock_guard lk(cache->mu);
  const double now = util::steady_seconds();
  if (!cache->filled || now - cache->at >= max_age_s) {
    cache->value = app.service<rip::OnyxProgram>()->onyx_running_now();
    cache->filled = true;
    cache->at = now;
  }
  return cache->value;
}

}  // namespace tollmark::site
