// The setup wizard's routes (and the legal texts beside them) called by anyone but this PC, through
// the program's router and gates: the first byte picks a route of the wizard's rows of the route
// table, the second how it is called (the caller: a device of the network, or this PC's own address
// with a forwarding header as a tunnel brings it; with the remote-access code or without; the path
// as written or changed in case, slashes or a trailing dot; the row's method or another; setup
// finished or left half done, as a file changed by hand leaves it), the rest is the body. Whatever
// it sends, nothing of this PC changes: the settings stay as they were, in the file and in memory,
// no file appears in or leaves the program folder, and a route the table keeps for this PC is
// refused before it runs.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/route_table.hpp"
#include "fuzz_support.hpp"
#include "route_harness.hpp"
#include "util/text.hpp"

namespace {

using namespace tollmark;
namespace fs = std::filesystem;

constexpr const char* WIZARD_FEATURE = "Setup wizard and legal texts";

// The wizard's rows, but the one that looks for an earlier copy of the program on this PC's ports
// (a peer the fuzz run does not control).
const std::vector<core::RouteEntry>& wizard_rows() {
  static const std::vector<core::RouteEntry> rows = [] {
    std::vector<core::RouteEntry> out;
    for (const auto& e : core::route_table())
      if (e.feature == WIZARD_FEATURE && e.handler != "wizard_peer_info") out.push_back(e);
    return out;
  }();
  return rows;
}

std::set<std::string> program_files() {
  std::set<std::string> out;
  std::error_code ec;
  const fs::path base = fuzz::RouteHarness::get().app().paths.base_dir;
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) out.insert(it->path().string());
  return out;
}

std::string path_as_called(const std::string& path, unsigned variant) {
  switch (variant % 6) {
    case 1: return path + "/";
    case 2: return util::to_upper(path);
    case 3: return "/" + path;
    case 4: return path + ".";
    case 5: return path + "/..";
    default: return path;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  auto& h = fuzz::RouteHarness::get();
  const auto& rows = wizard_rows();
  const core::RouteEntry& row = rows[data[0] % rows.size()];
  const unsigned how = data[1];
  const bool tunnel = (how & 0x01) != 0;
  const std::string path = path_as_called(row.path, (how >> 1) & 0x07);
  // A caller that brings the remote-access code is let in as a device of the network.
  const std::string asked = (how & 0x40) != 0 ? path + "?ra=" + fuzz::REMOTE_ACCESS_CODE : path;
  const bool other_method = (how & 0x10) != 0;
  const std::string method = other_method ? (row.methods.front() == "GET" ? "POST" : "GET") : row.methods.front();
  Json start = h.start();
  const bool half_done = (how & 0x20) != 0;
  if (half_done) {
    start["onboarding_completed"] = false;
    start["onyx_root"] = "";
  }
  h.reset(start);
  const std::set<std::string> files_before = program_files();
  const std::string body = h.with_root(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  const fuzz::RouteAnswer answer =
      tunnel ? h.call(fuzz::THIS_PC_CALLER, method, asked, body, {{"X-Forwarded-For", fuzz::LAN_CALLER}})
             : h.call(fuzz::LAN_CALLER, method, asked, body);

  fuzz::require(answer.status < 500, "a wizard route is answered, never a failure of the server");
  const Json now = h.saved();
  fuzz::require(now == h.app().settings.snapshot(), "the settings file holds what the program holds");
  if (now != start) {
    for (const auto& [key, value] : now.items())
      if (!start.contains(key) || start[key] != value) std::fprintf(stderr, "fuzz: %s is now %s\n", key.c_str(), value.dump().c_str());
    fuzz::require(false, "a caller other than this PC changes no setting through the wizard");
  }
  fuzz::require(program_files() == files_before, "a caller other than this PC places or removes no file of the program");
  const core::RouteMatch m = h.app().router.match(method, path);
  // Refused before it runs: by the caller gate (403), the access gate (401: a tunnel brought it),
  // or, with setup half done, sent to the wizard's page.
  const bool refused = answer.status == 403 || answer.status == 401 || (half_done && answer.status == 302);
  if (m.status == 200 && core::route_callers(m.route->name) == core::Callers::this_pc)
    fuzz::require(refused, "a wizard route kept for this PC is refused to anyone else");
  return 0;
}
