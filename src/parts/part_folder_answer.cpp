/*
 * Tells a folder that fails to answer from one that is absent, using the probe's record for a
 * remote path and a direct look for a local one, and builds the 503 reply.
 */
#include "parts/part_folder_answer.hpp"

#include "core/app.hpp"
#include "net/folder_probe.hpp"
#include "net/net_paths.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "web/request_text.hpp"

namespace tollmark::parts {

bool folder_does_not_answer(core::App& app, const std::string& folder) {
  if (folder.empty()) return false;
  if (net::path_is_remote(folder)) {
    const net::ProbeState st = app.service<net::FolderProbe>()->state(folder);
    // While the probe has no result, reachable is unset and the answer is false; a failure
    // classified as "not_found" gives false too.
    return st.reachable.has_value() && !*st.reachable && net::classify_probe_result(st.reachable, st.code) != "not_found";
  }
  return platform::look_fails(app.files(), platform::local_path(folder));
}

core::Response part_folder_unreachable_reply(core::App& app, const core::Request* req) {
  return core::Response::json(Json{{"error", web::tr(app, req, "err_printer_folder_unreachable")}, {"code", "folder_unreachable"}}, 503);
}

}  // namespace tollmark::parts
