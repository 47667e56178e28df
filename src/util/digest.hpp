#pragma once
// Digests of bytes in memory, as lower-case hexadecimal text. Safe from any thread.
#include <string>
#include <string_view>

namespace tollmark::util {

std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace tollmark::util
