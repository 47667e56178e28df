#pragma once
// The clock of the server's own caches, paces and deadlines (the learned host names, this PC's
// addresses, the LAN snapshots, the refused-caller log, the reach tokens): seconds of the steady
// clock, which a jump of the PC's clock (set back by its time server, or forward by hand) does not
// move. Timestamps shown to the operator or stored stay on the wall clock. Safe from any thread.

namespace tollmark::core {
class App;
}

namespace tollmark::web {

// Seconds of the steady clock (from an arbitrary start) as `app`'s caches count them.
double cache_clock(core::App& app);
// Tests: moves `app`'s cache clock `seconds` further on, as if that much time had passed.
void pass_cache_time_for_tests(core::App& app, double seconds);

}  // namespace tollmark::web
