/*
 * Supplies the bytes for connections that stay unfinished or idle: held_opening gives the first
 * send, and held_step is then called repeatedly on the same connection.
 */
#include "support/held_connections.hpp"

namespace tollmark::test {

std::string held_opening(HeldKind kind) {
  switch (kind) {
    case HeldKind::SlowHead:
      return "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:5111\r\n";
    case HeldKind::SlowBody:
      // At 2048 bytes a step, the remaining 998976 bytes last 488 steps.
      return "PUT /t/echo HTTP/1.1\r\nHost: 127.0.0.1:5111\r\nContent-Length: 1000000\r\n\r\n" + std::string(1024, 'b');
    case HeldKind::SlowReader: {
      std::string burst;
      for (int r = 0; r < 16; ++r) burst += "GET /t/big HTTP/1.1\r\nHost: 127.0.0.1:5111\r\n\r\n";
      return burst;
    }
    case HeldKind::IdleKeepAlive:
      break;
  }
  // The blank line ends this head, unlike SlowHead's, so the request is complete.
  return "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:5111\r\n\r\n";
}

void held_step(RawConnection& conn, HeldKind kind, int round) {
  if (kind == HeldKind::SlowHead) conn.send("X-Slow-" + std::to_string(round) + ": 1\r\n");
  if (kind == HeldKind::SlowBody) conn.send(std::string(2048, 'b'));
  if (kind == HeldKind::SlowReader) conn.drop_some(65536);
}

}  // namespace tollmark::test
