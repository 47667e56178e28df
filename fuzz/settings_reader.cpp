// The settings document reader: any file is read as a settings object or reported as damaged,
// never crashes; what is read goes through the same clean-up as at start-up.
#include "fuzz_support.hpp"
#include "settings/settings_sanitize.hpp"
#include "settings/settings_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const auto path = fuzz::input_file(data, size, "tollmark_config.json");
  const settings::ConfigRead read = settings::read_config_file(*platform::local_file_system(), path);
  if (read.status == settings::ConfigRead::Status::ok) {
    fuzz::require(read.value.is_object(), "a settings document read as ok is an object");
    Json doc = read.value;
    (void)settings::sanitize_config_values(doc);
    (void)settings::drop_non_finite(doc);
    fuzz::require(!settings::has_non_finite(doc), "no non-finite number is left");
    (void)settings::config_json(doc);
  }
  return 0;
}
