#pragma once
// The DevTools pipe: a Chromium-based browser started as a child with "--remote-debugging-pipe"
// reads commands on its descriptor 3 and writes replies and events on its descriptor 4, each
// message one JSON text followed by a NUL byte. One pipe object serves one short exchange under one
// deadline and is closed at its end. The deadline is kept on the steady clock: a PC clock set back
// does not hold a silent browser for the jump's length, nor does one set forward end the exchange
// at once. Used by one thread at a time.
//
// Failures carry a kind, as the app window's log lines name them: "OSError" (a pipe or the browser
// cannot be made, a write fails), "EOFError" ("DevTools pipe closed"), "TimeoutError" ("DevTools
// pipe timed out") and "RuntimeError" (an error reply: the method, ": " and the browser's message).
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "util/json.hpp"

namespace tollmark::setup {

using tollmark::Json;

struct AppWindowFailure : std::runtime_error {
  AppWindowFailure(std::string kind_name, const std::string& text) : std::runtime_error(text), kind(std::move(kind_name)) {}
  std::string kind;
};

// The kind name of a failure caught as `e` ("OSError" for a system error, "ValueError" for a
// malformed message or URL, "RuntimeError" for anything else of ours).
std::string failure_kind(const std::exception& e);
// The text of a failure: for a system error "[Errno N] message", with what failed when known.
std::string failure_text(const std::exception& e);

class CdpPipe {
 public:
  // Starts `exe` with `args` (the caller includes "--remote-debugging-pipe"); returns once the
  // process exists. The exchange ends `budget_s` seconds from now. Throws AppWindowFailure
  // "OSError" when it cannot be started.
  CdpPipe(const std::string& exe, const std::vector<std::string>& args, double budget_s);
  ~CdpPipe();
  CdpPipe(const CdpPipe&) = delete;
  CdpPipe& operator=(const CdpPipe&) = delete;

  // Sends one command and returns its reply's "result" (an empty object when it has none).
  // Throws AppWindowFailure (RuntimeError, EOFError, TimeoutError, OSError), or ValueError for a
  // message that is not UTF-8 JSON. Events and replies to other ids are dropped.
  Json call(const std::string& method, const Json& params = Json::object(), const std::string& session = "");
  // Asks the browser to close, closes the pipes and makes sure the browser has ended (3 s, then it
  // is killed). Never throws; idempotent.
  void close();

  // Seconds left of the exchange's budget (0 or less once it is spent).
  double left() const;
  int last_id() const { return id_; }
  int pid() const { return child_ ? child_->process().pid() : 0; }

 private:
  double deadline_;  // steady seconds (util::steady_seconds)
  std::string buf_;
  int id_ = 0;
  bool closed_ = false;
  std::unique_ptr<platform::PipeChild> child_;
};

}  // namespace tollmark::setup
