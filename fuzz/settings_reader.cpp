// The settings document reader: any file is read as a settings object or reported as damaged,
// never crashes; what is read goes through the same clean-up as at start-up, which leaves each
// part map holding exactly its entries of the right kind (texts for the folders, colours and
// scan-code names, numbers for the turns).
#include <utility>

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
    static const std::pair<const char*, bool> PART_MAPS[] = {
        {"media_printer_folders", true}, {"media_colors", true}, {"scan_code_part_map", true}, {"media_rotations", false}};
    for (const auto& [key, text] : PART_MAPS) {
      const auto was = read.value.find(key);
      if (was == read.value.end() || !was->is_object()) continue;
      const auto now = doc.find(key);
      fuzz::require(now != doc.end() && now->is_object(), "a part map stays a map");
      for (auto it = was->begin(); it != was->end(); ++it) {
        const bool right = text ? it.value().is_string() : it.value().is_number();
        const auto kept = now->find(it.key());
        fuzz::require(right == (kept != now->end()), "a part map keeps exactly its entries of the right kind");
      }
    }
    (void)settings::drop_non_finite(doc);
    fuzz::require(!settings::has_non_finite(doc), "no non-finite number is left");
    (void)settings::config_json(doc);
  }
  return 0;
}
