#pragma once
// The kinds of connection one LAN device keeps open to hold the server's connections and threads,
// each kept going as the server lets it: for the tests and benchmarks of what one device may hold.
// The requests are for /api/ping, PUT /t/echo and GET /t/big (routes the test adds; Host
// 127.0.0.1:5111).
#include <string>

#include "support/raw_connection.hpp"

namespace tollmark::test {

enum class HeldKind { SlowHead, SlowBody, SlowReader, IdleKeepAlive };
inline constexpr HeldKind HELD_KINDS[] = {HeldKind::SlowHead, HeldKind::SlowBody, HeldKind::SlowReader, HeldKind::IdleKeepAlive};

// What a connection of `kind` sends first: a head without its end, a head and 1 KiB of a body of a
// million bytes, 16 requests of 1 MiB replies, or a whole ping.
std::string held_opening(HeldKind kind);

// One step of `kind`, meant every half second, well above any pace the server asks: one more field
// line, 2 KiB more of the body, 64 KiB more of the replies taken (on loopback the window opens a
// segment of 64 KiB at a time); an idle one does nothing. `round` counts the steps.
void held_step(RawConnection& conn, HeldKind kind, int round);

}  // namespace tollmark::test
