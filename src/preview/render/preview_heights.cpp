/*
 * Maps whatever height a request carries to one of a few fixed render heights, and fits such a
 * height to a page. validated_height rounds a request up to a bucket, while clamp_for_page steps
 * down through floor_bucket until the image fits the pixel limit. Few distinct heights mean that
 * similar requests end at the same cached image.
 */
#include "preview/render/preview_heights.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace tollmark::preview {

namespace {

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A decimal whole number, optionally signed, blanks around it allowed; saturated to long long.
bool parse_whole(const std::string& text, long long& out) {
  std::string t = trim(text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i >= t.size()) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    // Further digits are still checked but no longer added, so v stays below 10^13 and cannot
    // overflow; such a number is above every bucket anyway.
    if (v < 1000000000000LL) v = v * 10 + (t[i] - '0');
  }
  out = neg ? -v : v;
  return true;
}

}  // namespace

bool is_thumb(const Json& raw) {
  if (!raw.is_string()) return false;
  std::string t = trim(raw.get<std::string>());
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t == THUMB;
}

double thumb_scale(double page_width, double page_height, double long_side) {
  // A side that is NaN or infinite counts as 0, so a page of 640 by NaN scales by 64 / 640 = 0.1.
  double w = std::isfinite(page_width) ? page_width : 0, h = std::isfinite(page_height) ? page_height : 0;
  double longest = std::max(w, h);
  return longest > 0 ? long_side / longest : 1.0;
}

int floor_bucket(double value) {
  int out = HEIGHT_BUCKETS.front();
  // The last bucket not above the value wins: 1399 gives 900, 1400 gives 1400, and 300 keeps the
  // starting 500.
  for (int b : HEIGHT_BUCKETS) {
    if (b > value) break;
    out = b;
  }
  return out;
}

int validated_height(const Json& raw) {
  long long n = 0;
  if (raw.is_number_integer()) {
    n = raw.get<long long>();
  } else if (raw.is_number_float()) {
    double d = raw.get<double>();
    if (!std::isfinite(d)) return DEFAULT_HEIGHT;
    d = std::trunc(d);
    // Limited before the cast, because converting a double outside the range of long long is
    // undefined.
    n = d > 1e12 ? 1000000000000LL : (d < -1e12 ? -1000000000000LL : static_cast<long long>(d));
  } else if (raw.is_string()) {
    if (!parse_whole(raw.get<std::string>(), n)) return DEFAULT_HEIGHT;
  } else {
    return DEFAULT_HEIGHT;
  }
  if (n <= 0) return DEFAULT_HEIGHT;
  // 500 stays 500, 501 becomes 900, and 2500 falls through to 2000.
  for (int b : HEIGHT_BUCKETS)
    if (b >= n) return b;
  return MAX_HEIGHT;
}

int clamp_for_page(int bucket, double page_width_pt, double page_height_pt, bool via_proxy, int proxy_cap) {
  int height = bucket;
  // The result is a bucket again even when the cap is not one: bucket 2000 with a cap of 1000
  // gives 900.
  if (via_proxy) height = floor_bucket(std::min(bucket, proxy_cap));
  if (page_width_pt > 0 && page_height_pt > 0 && std::isfinite(page_width_pt) && std::isfinite(page_height_pt)) {
    // The width is height times aspect, so the pixel count is height squared times aspect. At
    // aspect 4, 2000 would need 16 million and 1400 needs 7.84 million, so 1400 is taken. At
    // aspect 100 even 500 needs 25 million, and the square root below gives 346.
    double aspect = page_width_pt / page_height_pt;
    while (height > HEIGHT_BUCKETS.front() &&
           static_cast<double>(height) * height * aspect > static_cast<double>(MAX_TOTAL_PIXELS))
      height = floor_bucket(height - 1);
    // The smallest bucket keeps to the pixel limit too: a very wide page renders lower.
    if (static_cast<double>(height) * height * aspect > static_cast<double>(MAX_TOTAL_PIXELS))
      height = std::max(1, static_cast<int>(std::floor(std::sqrt(static_cast<double>(MAX_TOTAL_PIXELS) / aspect))));
  }
  return height;
}

}  // namespace tollmark::preview
