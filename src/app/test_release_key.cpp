/*
 * Puts the text of a control file in place of the updater's public key, trimmed first so that a
 * trailing newline is not part of it. A file of blanks counts as empty.
 */
#include "app/test_release_key.hpp"

#include "app/test_only_control.hpp"
#include "setup/updates/updater.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::app {

void trust_test_release_key(core::App& app) {
  const auto control = test_only_control(TEST_RELEASE_KEY_ENV);
  if (!control) return;
  const std::string key = util::trim(read_control_file(*control));
  if (key.empty()) {
    log::warning(std::string(TEST_RELEASE_KEY_ENV) + " names a file that holds no key: the build's key stays");
    return;
  }
  app.service<setup::Updater>()->set_public_key(key);
  log::warning("The release key of a test is trusted (" + std::string(TEST_RELEASE_KEY_ENV) + ")");
}

}  // namespace tollmark::app
