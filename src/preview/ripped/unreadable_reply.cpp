/*
 * Answers with status 503 and a JSON body holding a translated sentence and a fixed code for
 * programs.
 */
#include "preview/ripped/unreadable_reply.hpp"

#include "core/app.hpp"
#include "web/request_text.hpp"

namespace tollmark::preview {

core::Response isi_unreadable_reply(core::App& app, const core::Request& req) {
  return core::Response::json(Json{{"error", web::tr(app, &req, "err_could_not_read_isi")}, {"code", "isi_unreadable"}}, 503);
}

}  // namespace tollmark::preview
