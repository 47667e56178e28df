// What one LAN device sends to hold, fill or stop the line: framing that never ends on several
// connections at once, bodies whose parsed tree would be many times their bytes, and values of
// megabytes for what a device may store. Each must be refused with a clear answer, change nothing,
// leave the settings file small, and give its memory back soon after (this PC's ping, asked all
// day, must answer within its second meanwhile). One flood in eight is wide settings saves whose
// device leaves as soon as each is sent: nobody is answered and nothing of them is applied.
#include <chrono>
#include <memory>
#include <thread>

#include "day.hpp"
#include "support/raw_connection.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FLOOD_CONNECTIONS_MAX = 8;        // connections of one device's endless framing at once
constexpr size_t FLOOD_PIECE_BYTES = 64 << 10;  // framing is sent in pieces of this
constexpr int FLOOD_PIECES = 32;                // 2 MiB of framing that never ends, per connection
constexpr double FLOOD_ANSWER_S = 60;           // a refusal comes within this (a sanitizer build, a busy machine)
constexpr uintmax_t SETTINGS_FILE_MAX_BYTES = uintmax_t{1} << 20;  // a save and a read stay quick

enum class Flood { EndlessExtension, EndlessTrailer, EmptyArrays, ManyKeys, LongColours, LongNote, Count, LeftBehind };
constexpr uint64_t LEFT_BEHIND_ONE_IN = 8;  // of the floods, drawn apart so that a seed keeps its other shapes

const char* flood_name(Flood f) {
  switch (f) {
    case Flood::EndlessExtension: return "a chunk extension that never ends";
    case Flood::EndlessTrailer: return "a trailer line that never ends";
    case Flood::EmptyArrays: return "16 MiB of empty arrays";
    case Flood::ManyKeys: return "an object of 80,000 keys";
    case Flood::LongColours: return "2,000 part colours of 1,000 characters";
    case Flood::LeftBehind: return "settings saves of 65,536 keys left as soon as sent";
    default: return "a note of 15 MiB for a file that is not there";
  }
}

std::string empty_arrays(size_t bytes) {
  std::string s = "{\"x\": [[]";
  while (s.size() < bytes) s += ",[]";
  return s + "]}";
}

std::string many_keys(int n) {
  std::string s = "{\"x\": {";
  for (int k = 0; k < n; ++k) s += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":0";
  return s + "}}";
}

}  // namespace

// The framing floods: `connections` connections of the device (or of the outside caller, without
// the code) each send the start of a chunked settings save and then framing that never ends, piece
// after piece, all at once; each must be answered 400 or 431 once past its bound (an outsider also
// 401, asked for the code), never left waiting.
std::vector<Day::Reply> Day::endless_framing(uint64_t device, bool trailer, int connections, bool outsider) {
  const std::string host = called_address() + ":" + std::to_string(line_.port());
  const std::string start = "PUT /api/settings HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                            "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                            (trailer ? "2\r\n{}\r\n0\r\nX-T: " : "1;");
  const std::string piece(FLOOD_PIECE_BYTES, trailer ? 't' : 'e');
  std::vector<std::unique_ptr<test::RawConnection>> conns;
  std::vector<bool> sending;
  for (int i = 0; i < connections; ++i) {
    conns.push_back(std::make_unique<test::RawConnection>(outsider ? outside_socket() : device_socket(device), line_.port(),
                                                          called_address()));
    sending.push_back(conns.back()->ok() && conns.back()->send(start));
  }
  for (int p = 0; p < FLOOD_PIECES; ++p)
    for (size_t i = 0; i < conns.size(); ++i)
      if (sending[i]) sending[i] = conns[i]->send(piece);
  std::vector<Reply> out;
  for (auto& c : conns) {
    Reply r;
    if (c->ok())
      if (const auto got = c->reply(FLOOD_ANSWER_S)) r = Reply{test::status_of(*got), test::body_of(*got)};
    out.push_back(recorded("PUT", "/api/settings", outsider ? Caller::Outside : Caller::LanDevice, RequestKind::Malformed, r));
  }
  return out;
}

void Day::lan_flood(const Step& s) {
  // Without the day's LAN the device would be this PC, whose stored values no share bounds.
  if (!lan()) {
    settle(false);
    return;
  }
  const uint64_t device = s.pick;
  const auto flood = (s.pick >> 24) % LEFT_BEHIND_ONE_IN == 0 ? Flood::LeftBehind
                                                               : static_cast<Flood>((s.pick >> 8) % static_cast<uint64_t>(Flood::Count));
  const int connections = 1 + static_cast<int>((s.pick >> 16) % FLOOD_CONNECTIONS_MAX);
  const bool framing = flood == Flood::EndlessExtension || flood == Flood::EndlessTrailer;
  // A framing flood one in two from the outside caller without the code: nobody holds more.
  const bool outsider = framing && outside() && ((s.pick >> 36) & 1);
  const std::string what = std::string(outsider ? "an outside caller's flood, without the code (" : "a LAN device's flood (") +
                           flood_name(flood) + ")";
  record_.op(std::string("lan flood: ") + flood_name(flood) + (outsider ? ", from outside without the code" : ""));
  const uint64_t before = resident_bytes(line_.server_pid());
  std::vector<Reply> replies;
  const auto flood_once = [&] {
    replies.clear();
    switch (flood) {
      case Flood::EndlessExtension: replies = endless_framing(device, false, connections, outsider); break;
      case Flood::EndlessTrailer: replies = endless_framing(device, true, connections, outsider); break;
      case Flood::EmptyArrays:
        replies.push_back(lan_call(device, "PUT", "/api/settings", empty_arrays(size_t{16} << 20), "application/json", RequestKind::Malformed));
        break;
      case Flood::ManyKeys:
        replies.push_back(lan_call(device, "PUT", "/api/settings", many_keys(80000), "application/json", RequestKind::Malformed));
        break;
      case Flood::LeftBehind: {
        // Each connection sends its whole save and closes its side at once, as a device that gives
        // up on its answer; the program must end each without an answer.
        const std::string host = called_address() + ":" + std::to_string(line_.port());
        const std::string body = "{\"alert_volume\": " + std::to_string(1 + (s.pick >> 32) % 99) + ", " + many_keys(65536).substr(1);
        const std::string request = "PUT /api/settings HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body;
        std::vector<std::unique_ptr<test::RawConnection>> conns;
        for (int i = 0; i < connections; ++i) {
          conns.push_back(std::make_unique<test::RawConnection>(device_socket(device), line_.port(), called_address()));
          if (conns.back()->ok() && conns.back()->send(request)) conns.back()->end_sending();
        }
        for (auto& c : conns) {
          Reply r;
          if (c->ok() && c->closed_by_server(FLOOD_ANSWER_S) && !c->pending().empty())
            r = Reply{test::status_of(c->pending()), test::body_of(c->pending())};
          replies.push_back(recorded("PUT", "/api/settings", Caller::LanDevice, RequestKind::Malformed, r));
        }
        break;
      }
      case Flood::LongColours: {
        Json colours = Json::object();
        for (int k = 0; k < 2000; ++k) colours["Part " + std::to_string(k)] = std::string(1000, 'c');
        replies.push_back(lan_call(device, "PUT", "/api/settings", Json{{"media_colors", colours}}.dump(), "application/json",
                                   RequestKind::Malformed));
        break;
      }
      default: {
        const std::string name = "not-there-" + std::to_string(s.index) + ".pdf";
        replies.push_back(lan_call(device, "POST", "/api/file-notes/" + line_.part(0) + "/" + name,
                                   Json{{"note", std::string(size_t{15} << 20, 'n')}}.dump(), "application/json",
                                   RequestKind::Malformed));
      }
    }
  };
  const auto all_refused = [&] {
    for (const Reply& r : replies) {
      if (flood == Flood::LeftBehind) {
        if (!check(r.status == 0, "a caller that left is not answered",
                   what + " is ended without an answer (its caller left before it); got " + std::to_string(r.status) + ": " +
                       r.body.substr(0, 300)))
          return false;
        continue;
      }
      const Json j = reply_json(r.body);
      const bool refused = framing ? (r.status == 400 || r.status == 431 || (outsider && r.status == 401))
                                   : (r.status >= 400 && r.status < 500 && j.is_object() && (j.contains("code") || j.contains("error")));
      if (!check(refused, "a LAN device's flood is refused with a clear answer",
                 what + " is answered with a refusal (" + (framing ? (outsider ? "400, 431 or 401" : "400 or 431") : "4xx with its code") + "); got " +
                     (r.status ? std::to_string(r.status) + ": " + r.body.substr(0, 300) : std::string("no answer"))))
        return false;
    }
    return true;
  };
  auto changed = change_around(flood_once);
  if (!all_refused()) return;
  // The program changes some things on its own (a designer upload's proxy drawn after it): a change
  // is held against the flood when a second one meets one too.
  if (changed && !changed->empty()) {
    record_.op("a caller refused changes nothing: a change met, the flood sent again");
    changed = change_around(flood_once);
    if (!all_refused()) return;
  }
  if (!changed) record_.op("a caller refused changes nothing: not judged, the line was not at rest");
  else if (!check(changed->empty(), "a caller refused changes nothing", what + " refused changes nothing; it changed " + *changed))
    return;
  std::error_code ec;
  const uintmax_t settings = fs::file_size(line_.program() / "tollmark_config.json", ec);
  if (!check(ec || settings <= SETTINGS_FILE_MAX_BYTES, "the settings file stays small",
             "the settings file holds at most " + std::to_string(SETTINGS_FILE_MAX_BYTES) + " bytes after " + what + "; it holds " +
                 std::to_string(settings)))
    return;
  check_memory_back(before, "memory comes back after a flood", what);
}

}  // namespace tollmark::shopday
