/*
 * Converts a band of pixels to five bytes each, C, M, Y, K and alpha, and records which conversion
 * was used. Alpha is filled first for every mode, then one branch fills the inks. The order of the
 * branches matters: CMYK and grey are settled before the profile is looked at, so a preset with a
 * profile changes neither. Other modes go through the profile when it has a path, and through the
 * generic formula otherwise.
 */
#include "designer/place/cmyka.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "designer/colour/screen_table.hpp"

namespace tollmark::designer {

namespace {

uint8_t to_byte(float v) {
  const float scaled = v * 255.0f;
  return static_cast<uint8_t>(std::clamp(std::nearbyint(scaled), 0.0f, 255.0f));  // halves to even
}

Json facts_of(const char* name, bool generic, const std::optional<PresetProfile>& profile) {
  Json f = {{"name", name}, {"generic", generic}};
  if (profile) f["preset"] = profile->record.value("id", "");
  return f;
}

}  // namespace

std::array<uint8_t, 4> generic_rgb_to_cmyk(uint8_t r8, uint8_t g8, uint8_t b8) {
  const float r = r8 / 255.0f, g = g8 / 255.0f, b = b8 / 255.0f;
  const float k = 1.0f - std::max({r, g, b});
  // Pure black leaves here, because room would be 0 and the divisions below would fail.
  if (k >= 1.0f) return {0, 0, 0, 255};
  const float room = 1.0f - k;
  // Each ink is what remains after black, scaled to the room left. For 200, 50, 0, k is 55/255 and
  // the result is 0, 191, 255, 55.
  return {to_byte((1.0f - r - k) / room), to_byte((1.0f - g - k) / room), to_byte((1.0f - b - k) / room), to_byte(k)};
}

CmykaBand place_cmyka(core::App& app, const PlaceImage& band, const std::optional<PresetProfile>& profile,
                      const std::string& source_icc) {
  const size_t n = static_cast<size_t>(band.width) * static_cast<size_t>(band.height);
  const int ch = band.channels;
  CmykaBand out;
  out.px.assign(n * 5, 0);
  uint8_t* dst = out.px.data();
  const uint8_t* src = band.px.data();
  const bool alpha = band.mode == "RGBA" || band.mode == "LA";
  // Alpha is the last channel of a pixel and is copied unchanged; modes without it become opaque.
  for (size_t i = 0; i < n; ++i) dst[i * 5 + 4] = alpha ? src[i * ch + ch - 1] : 255;

  if (band.mode == "CMYK") {
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) dst[i * 5 + c] = src[i * 4 + c];
    out.facts = facts_of("CMYK as is", false, profile);
    return out;
  }
  if (band.mode == "L" || band.mode == "LA") {
    // Only K is written; C, M and Y keep the zeros of the assign above. Grey 200 gives K 55, and
    // the step of ch skips the alpha of LA.
    for (size_t i = 0; i < n; ++i) dst[i * 5 + 3] = static_cast<uint8_t>(255 - src[i * ch]);
    out.facts = facts_of("Grayscale to K", true, profile);
    return out;
  }
  if (profile && profile->path && !profile->path->empty()) {
    auto transform = designer_icc_transform(app, *profile->path, "to_cmyk", source_icc);
    // The transform gets tightly packed RGB, three bytes a pixel, so the alpha of RGBA must be
    // left out of its input.
    std::vector<uint8_t> rgb(n * 3), cmyk(n * 4);
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = src[i * ch + c];
    // In pieces of a million pixels: the count is a 32-bit number.
    for (size_t at = 0; at < n; at += 1000000) {
      // The last piece may be shorter: 2,300,000 pixels go as two full pieces and one of 300,000.
      const size_t count = std::min<size_t>(1000000, n - at);
      cmsDoTransform(static_cast<cmsHTRANSFORM>(transform.get()), rgb.data() + at * 3, cmyk.data() + at * 4,
                     static_cast<cmsUInt32Number>(count));
    }
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) dst[i * 5 + c] = cmyk[i * 4 + c];
    const Json icc = profile->record.value("icc", Json());
    // A record without an icc object gives an empty name, and the conversion still stands.
    const std::string name = icc.is_object() ? icc.value("description", "") : "";
    out.facts = Json{{"name", name}, {"generic", false}, {"preset", profile->record.value("id", "")}};
    return out;
  }
  // Reached when there is no profile, or when its path is absent or empty; only the first three
  // channels are read.
  for (size_t i = 0; i < n; ++i) {
    const auto cmyk = generic_rgb_to_cmyk(src[i * ch], src[i * ch + 1], src[i * ch + 2]);
    for (int c = 0; c < 4; ++c) dst[i * 5 + c] = cmyk[c];
  }
  out.facts = facts_of(GENERIC_PROFILE_NAME, true, profile);
  return out;
}

}  // namespace tollmark::designer
