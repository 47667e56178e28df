#pragma once
// The Content-Disposition of a file sent as a download. The name may come from a request, so it
// never reaches the header as it stands: the quoted form holds safe ASCII only, and the exact name
// follows percent-encoded (RFC 5987) whenever the quoted form had to change it.
#include <string>
#include <string_view>

namespace tollmark::web {

// attachment; filename="<safe ASCII>"[; filename*=UTF-8''<percent-encoded name>]
std::string attachment_disposition(std::string_view name);

}  // namespace tollmark::web
