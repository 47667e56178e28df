#pragma once
// The netsh side of the firewall read, used when the PowerShell read of the rules fails or gives
// no profile masks: the program's inbound rules and the current profiles' states, in the shapes of
// the PowerShell read. English netsh output only. Readers answer nullopt when the facts could not
// be read (the cause goes to a DEBUG line). Safe from any thread.
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::net::lan {

using tollmark::Json;

constexpr double NETSH_RULES_TIMEOUT_S = 25.0;
constexpr double NETSH_PROFILES_TIMEOUT_S = 15.0;

// Replaces %NAME% references from the environment (names without regard to case); unknown ones stay.
std::string expand_env(const std::string& path);

// Raw rule records {n, app, act, en, prof, proto, ra} of the inbound rules that name `program`,
// in listing order; [] when none does; nullopt when the listing cannot be read.
std::optional<Json> parse_netsh_rules(const std::string& text, const std::string& program);
std::optional<Json> netsh_rules(const std::string& program);

// {profiles: {name: {on, block_all}}, current: [names]} of the current profiles; nullopt when a
// section lacks a readable State or Firewall Policy, or there is none.
std::optional<Json> parse_netsh_profiles(const std::string& text);
std::optional<Json> netsh_profiles();

// The same record from the profile masks {cur, on, ba}; nullopt when they are not all integers.
std::optional<Json> fw_profiles_from_masks(const Json& st);

}  // namespace tollmark::net::lan
