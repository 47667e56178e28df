#pragma once
// Moving the site pulse: the regular tick that builds a pulse when one is due and forwards the
// outbox, and the forwarding itself with its back-off.
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr double PULSE_UPLOAD_TIMEOUT_S = 20;

// Pulses accepted by the server in this pass; 0 when pulses are off. `now` 0: the current time;
// a tick given a time of its own takes that much time as passed on the steady clock as well.
// A pulse is due a day of steady time after the last one of this process, so that a PC clock set
// back or forward neither holds it for the jump's length nor builds it at once. The first tick
// after a start takes what is left of the day since the stored last pulse, a day at most (a stored
// time ahead of now was stored before the clock was set back).
int pulse_tick(core::App& app, double now = 0);
// Pulses accepted by the server; with `force` the back-off time is not looked at.
int forward_pulse_outbox(core::App& app, bool force = false);
// {enabled, site_pulse, queued, pulse}: a pulse built now, neither queued nor recorded.
Json pulse_preview(core::App& app);

}  // namespace tollmark::setup
