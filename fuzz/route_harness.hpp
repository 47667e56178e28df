#pragma once
// What the route-level fuzz targets share: one App per process (its program folder in the scratch
// folder, every route and gate of the program), requests handed to its router as the server hands
// them on, from this PC or from a device of the shop's network, and a settings document every input
// starts from, put back in memory and in the file before each input.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::fuzz {

// This PC's address on the shop's network is LAN_ADDRESS; LAN_CALLER is another device of it.
inline constexpr const char* LAN_ADDRESS = "192.168.1.20";
inline constexpr const char* LAN_CALLER = "192.168.1.77";
inline constexpr const char* THIS_PC_CALLER = "127.0.0.1";
// The remote-access code of the starting document (a caller from outside that brings it is let in
// as a device of the network).
inline constexpr const char* REMOTE_ACCESS_CODE = "fuzz-remote-code-0123456789";

struct RouteAnswer {
  int status = 0;
  std::string body;
  Json json;  // the body when it reads as JSON, else null
  bool ok() const { return status >= 200 && status < 300; }
  std::string code() const;  // the "code" member of a JSON answer, or ""
};

class RouteHarness {
 public:
  // The process's one harness, made at the first call.
  static RouteHarness& get();
  core::App& app() { return *app_; }
  // A folder outside the program folder (made at the start): "rip" (the RIP folder, one hot folder
  // "Gloss_998x750" inside), "output", "printer", "art", "scan", "other".
  std::filesystem::path folder(const char* name) const;
  // `text` with every "$ROOT" replaced by the folder that holds those folders (so that a kept
  // input can name them as the starting document does).
  std::string with_root(std::string text) const;
  // The document every input starts from.
  const Json& start() const { return start_; }
  // Puts the starting document (or `doc`) back, in memory and in the settings file.
  void reset();
  void reset(const Json& doc);
  // One request through the router (`path` may end in a query: "?name=value&..." as written), gates first, as the server hands it on (Host and Origin of the
  // address this PC is reached at from that caller, a JSON body). The watchers a route starts are
  // stopped before it returns.
  // `headers`: more header lines (name, value), e.g. a forwarding header.
  RouteAnswer call(const std::string& caller, const std::string& method, const std::string& path, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers = {});
  // The settings file as read back (the run stops when it does not read).
  Json saved() const;

 private:
  RouteHarness();
  core::App* app_ = nullptr;  // never destroyed: the process ends with it
  std::filesystem::path root_;
  Json start_;
};

}  // namespace tollmark::fuzz
