#pragma once
// The release key of a test of the whole program (the shop day's update): with the environment
// variable TOLLMARK_TEST_ONLY_RELEASE_KEY naming a control file, the base64 Ed25519 public key it
// holds signs the releases the program takes, in place of the key the build carries, so that a test
// can offer an update from a stand-in of the maker's server on this PC. Read once, at the start.
// Never in a shipped build: there the variable is ignored with a warning.
#include "core/app.hpp"

namespace tollmark::app {

inline constexpr const char* TEST_RELEASE_KEY_ENV = "TOLLMARK_TEST_ONLY_RELEASE_KEY";

// Puts the control file's key in the updater's place; a file that holds no text leaves the build's.
void trust_test_release_key(core::App& app);

}  // namespace tollmark::app
