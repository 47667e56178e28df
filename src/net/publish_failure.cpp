#include "net/publish_failure.hpp"

#include <system_error>

#include "core/i18n.hpp"
#include "core/write_refusal.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "platform/write_error.hpp"
#include "web/request_text.hpp"

namespace tollmark::net {

std::string publish_failure_sentence(const core::App& app, const std::exception& e, const std::string& code,
                                     const std::string& folder, const core::Request* req) {
  // A folder of another PC is named by its host; one whose host cannot be told (a drive the
  // system does not resolve to its share) is told as a folder of this PC, by no name.
  if (path_is_remote(folder))
    if (const std::string host = unc_host(folder); host.starts_with("\\\\")) return net_error_sentence(code, host);
  if (code == "disk_full") return web::tr(app, req, core::DISK_FULL_KEY);
  std::string detail = code;
  if (const auto write = platform::write_failure_in(e)) detail = write->code.message();
  else if (const auto* os = dynamic_cast<const OsError*>(&e); os && os->err_no)
    detail = std::generic_category().message(os->err_no);
  return core::fill(web::tr(app, req, core::WRITE_FAILED_KEY), Json{{"detail", detail}});
}

}  // namespace tollmark::net
