#pragma once
// The fixed heights page previews are made at, and the small pure functions that pick one for a
// request, recognise a thumbnail request and scale a page to a thumbnail. Safe from any thread.
#include <array>

#include "util/json.hpp"

namespace tollmark::preview {

inline constexpr std::array<int, 4> HEIGHT_BUCKETS = {500, 900, 1400, 2000};  // ascending
inline constexpr int DEFAULT_HEIGHT = 500;
inline constexpr int MAX_HEIGHT = 2000;
inline constexpr long long MAX_TOTAL_PIXELS = 12000000;
inline constexpr const char* THUMB = "thumb";
inline constexpr int THUMB_LONG_SIDE = 64;
inline constexpr int PROXY_TARGET_PX = 1400;

// True when `raw` is text that, trimmed and lower-cased, is "thumb". Numbers and null: false.
bool is_thumb(const Json& raw);
// long_side divided by the longer of the two sides (a missing side counts as 0); 1 when that is
// not above 0.
double thumb_scale(double page_width, double page_height, double long_side = THUMB_LONG_SIDE);
// The largest bucket at most `value`; the smallest bucket when every bucket is above it.
int floor_bucket(double value);
// A requested height (number, text or null) rounded up to a bucket: nothing usable or <= 0 gives
// DEFAULT_HEIGHT, above every bucket gives MAX_HEIGHT.
int validated_height(const Json& raw);
// The pixel height to render a bucket at: never above proxy_cap from a proxy, lowered a bucket at a
// time while the render would pass MAX_TOTAL_PIXELS, and below the smallest bucket for pages so
// wide that even it would; sizes in points, 0 when unknown.
int clamp_for_page(int bucket, double page_width_pt, double page_height_pt, bool via_proxy,
                   int proxy_cap = PROXY_TARGET_PX);

}  // namespace tollmark::preview
