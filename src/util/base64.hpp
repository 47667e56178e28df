#pragma once
// Base64 text of bytes: the standard alphabet with padding, and the URL-safe alphabet without
// padding (signed cookies). Safe from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::util {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// Decodes either alphabet, with or without padding; nullopt for any other character or a bad length.
std::optional<std::string> base64_decode(std::string_view text);
// Decodes the standard alphabet only, padded to a multiple of four characters; nullopt for any other
// character (white space included), missing or misplaced padding, or anything after the padding.
std::optional<std::string> base64_decode_strict(std::string_view text);
// The length base64_decode_strict would give, without decoding; nullopt where it would fail on length
// or padding alone (characters are not checked).
std::optional<size_t> base64_strict_decoded_size(std::string_view text);

}  // namespace tollmark::util
