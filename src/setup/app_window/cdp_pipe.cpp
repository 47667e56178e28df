/*
 * Runs one DevTools conversation with a child browser and turns its failures into named kinds for
 * the log. Each call writes a NUL-ended JSON command, then reads until the reply with its own id
 * arrives, dropping what comes before it. Unread bytes stay in a buffer shared by successive
 * calls, and one deadline covers them all. The destructor closes the browser, so leaving the scope
 * is enough to end it.
 */
#include "setup/app_window/cdp_pipe.hpp"

#include <system_error>

#include "util/time.hpp"
#include "util/utf8.hpp"

namespace tollmark::setup {
namespace {

constexpr double CLOSE_GRACE_S = 1.0;
constexpr double CLOSE_WAIT_S = 3.0;

}  // namespace

std::string failure_kind(const std::exception& e) {
  // The most specific type comes first: an AppWindowFailure is also a runtime_error and would
  // otherwise lose the kind it carries.
  if (auto* f = dynamic_cast<const AppWindowFailure*>(&e)) return f->kind;
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const nlohmann::json::exception*>(&e))
    return "ValueError";
  return "RuntimeError";
}

std::string failure_text(const std::exception& e) {
  if (auto* s = dynamic_cast<const std::system_error*>(&e)) {
    std::string what = s->what();
    std::string msg = s->code().message();
    // std::system_error's text is "what: message"; put it as "[Errno N] message: what".
    std::string subject = what.size() > msg.size() + 2 ? what.substr(0, what.size() - msg.size() - 2) : "";
    return "[Errno " + std::to_string(s->code().value()) + "] " + msg + (subject.empty() ? "" : ": '" + subject + "'");
  }
  return e.what();
}

CdpPipe::CdpPipe(const std::string& exe, const std::vector<std::string>& args, double budget_s)
    : deadline_(util::steady_seconds() + budget_s) {
  // The budget is already running here, so a slow browser start leaves less time for the calls.
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    child_ = std::make_unique<platform::PipeChild>(argv);
  } catch (const std::system_error& e) {
    throw AppWindowFailure("OSError", failure_text(e));
  }
}

CdpPipe::~CdpPipe() { close(); }

double CdpPipe::left() const { return deadline_ - util::steady_seconds(); }

Json CdpPipe::call(const std::string& method, const Json& params, const std::string& session) {
  ++id_;
  Json cmd = Json::object();
  cmd["id"] = id_;
  cmd["method"] = method;
  cmd["params"] = params.is_object() ? params : Json::object();
  if (!session.empty()) cmd["sessionId"] = session;
  std::string wire = cmd.dump();
  // JSON text escapes control characters, so a NUL can only be the end of a message.
  wire.push_back('\0');
  try {
    child_->write_all(wire);
  } catch (const std::system_error& e) {
    throw AppWindowFailure("OSError", failure_text(e));
  }
  while (true) {
    // Messages already buffered are used up before the deadline is looked at, so a reply that has
    // arrived is returned even when the time is spent.
    auto nul = buf_.find('\0');
    if (nul != std::string::npos) {
      std::string message = buf_.substr(0, nul);
      buf_.erase(0, nul + 1);
      if (!util::is_strict_utf8(message)) throw std::invalid_argument("DevTools message is not valid UTF-8");
      Json reply = util::parse_json(message);
      if (!reply.is_object()) continue;
      auto it = reply.find("id");
      // Events have no id, and a late answer to a call that timed out has an older one; both are
      // passed over.
      if (it == reply.end() || !it->is_number_integer() || it->get<int64_t>() != id_) continue;
      if (reply.contains("error")) {
        const Json& err = reply["error"];
        std::string text = "None";
        if (err.is_object() && err.contains("message"))
          text = err["message"].is_string() ? err["message"].get<std::string>() : err["message"].dump();
        throw AppWindowFailure("RuntimeError", method + ": " + text);
      }
      auto r = reply.find("result");
      if (r == reply.end() || !r->is_object() || r->empty()) return Json::object();
      return *r;
    }
    double wait = left();
    if (wait <= 0) throw AppWindowFailure("TimeoutError", "DevTools pipe timed out");
    auto got = child_->read_some(wait, buf_);
    if (got == platform::PipeChild::Read::closed) throw AppWindowFailure("EOFError", "DevTools pipe closed");
    if (got == platform::PipeChild::Read::timed_out) throw AppWindowFailure("TimeoutError", "DevTools pipe timed out");
  }
}

void CdpPipe::close() {
  if (closed_ || !child_) return;
  // Set before the call below, so a second close, such as the destructor's, returns at once.
  closed_ = true;
  // A spent budget would make the call below time out at once; this gives it at least 1 s for the
  // reply, while a longer remainder is kept.
  deadline_ = std::max(deadline_, util::steady_seconds() + CLOSE_GRACE_S);
  try {
    call("Browser.close");
  } catch (...) {  // the browser may be gone already: its pipes close and it is waited for below
  }
  child_->close_pipes();
  if (!child_->process().wait_for(CLOSE_WAIT_S)) child_->process().terminate(0.0);
}

}  // namespace tollmark::setup
