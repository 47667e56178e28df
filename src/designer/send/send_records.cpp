/*
 * Opens the job database for the send rows and ties each send to its own folder by a 12-digit hex
 * id, which new_send_id makes and is_send_id recognises.
 */
#include "designer/send/send_records.hpp"

#include "core/app.hpp"
#include "designer/data_folder.hpp"
#include "util/ids.hpp"

namespace tollmark::designer {

core::Connection send_db(core::App& app) {
  return app.db.connect();
}

fs::path send_design_dir(core::App& app, const std::string& send_id) {
  return designer_data_root(app) / "sends" / send_id;
}

std::string new_send_id() { return util::uuid4_hex().substr(0, 12); }

bool is_send_id(std::string_view text) {
  if (text.size() != 12) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace tollmark::designer
