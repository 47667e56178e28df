#pragma once
namespace tollmark::app {
// The process entry: start-up sequence, serving, stop. Returns the exit code.
int run_main(int argc, char** argv);
}  // namespace tollmark::app
