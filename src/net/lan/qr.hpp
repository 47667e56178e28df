#pragma once
// QR codes as 1-bit PNG: error correction M, the smallest version that holds the text, 10 pixels
// per module, a quiet zone of 4 modules. Safe from any thread.
#include <string>

namespace tollmark::net::lan {

// The PNG bytes; "" when the text cannot be encoded.
std::string qr_png(const std::string& text);

}  // namespace tollmark::net::lan
