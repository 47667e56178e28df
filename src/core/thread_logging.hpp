#pragma once
namespace tollmark::core {
// Puts the logging of thread failures in front of the start-up guard's handler: one ERROR line
// "Unhandled exception in thread <name>" with the error, then the guard's note while starting.
void install_unhandled_exception_logging();
}  // namespace tollmark::core
