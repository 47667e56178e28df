#pragma once
// What the request gates remember about callers from the LAN: the refused callers (one record per
// address, the 20 most recent) and the reach-test tokens with their latest visit. One lock guards
// both tables; log lines are written after it is released. Safe from any thread.
#include <functional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {

using tollmark::Json;

constexpr size_t LAN_REFUSED_MAX = 20;
constexpr double LAN_REACH_TTL = 900;
constexpr size_t LAN_REACH_MAX_TOKENS = 8;

// Tests: the clock (seconds) of these tables; empty restores the cache clock.
void set_lan_clock(core::App& app, std::function<double()> clock);

// Records one refusal of `addr` with the reason code `why`.
void lan_note_refused(core::App& app, const std::string& addr, const std::string& why);
// [{ip, ago_s, why, count}, ...] in the order the addresses were first refused.
Json lan_refused_list(core::App& app);
// The one-line English text of such a list ("" for none).
std::string lan_refused_text(const Json& entries);

// The remote-access code test: `value` is the stored code (compared in constant time).
bool remote_code_matches(core::App& app, const std::string& value);
// Notes a caller outside the private ranges that has no grant and brought no valid code.
// Never throws.
void lan_note_gate_caller(core::App& app, const std::string& addr, const std::string& ra, bool ra_ok);

// Reach-test tokens: 12 URL-safe characters, valid 900 s.
std::string lan_reach_new(core::App& app);
bool lan_reach_valid(core::App& app, const std::string& token);
// "tablet", "phone", "computer" or "device".
std::string lan_device_word(const std::string& user_agent);
// Records a visit of the reach link; false when the token is not valid or the caller is this PC.
bool lan_reach_note(core::App& app, const std::string& token, const std::string& remote_addr, const std::string& user_agent);
// {valid, expires_in, hit: null | {ip, device, ago_s}}.
Json lan_reach_state(core::App& app, const std::string& token);

}  // namespace tollmark::web
