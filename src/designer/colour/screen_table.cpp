/*
 * Builds Little CMS transforms and the Base64 table of screen colours, and keeps both in the
 * shared ColourCache. A cached entry counts only while the profile file's write time equals the
 * one stored with it. The cache mutex is held just for looking up and storing, so files are read
 * and colours converted without blocking other threads; two threads may build the same entry, and
 * the later store stays.
 */
#include "designer/colour/screen_table.hpp"

#include <lcms2.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"

namespace tollmark::designer {
namespace {

int64_t mtime_ns(platform::FileSystem& files, const std::filesystem::path& path) {
  platform::FileStatus st;
  if (const std::error_code ec = files.status(path, st)) throw std::system_error(ec, "ICC profile " + path.string());
  return platform::write_time_ns(st);
}

uint8_t to_byte(double v) {
  const double r = std::nearbyint(v);  // ties to even in the default rounding mode
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

using Profile = std::unique_ptr<void, decltype(&cmsCloseProfile)>;

Profile open_file_profile(platform::FileSystem& files, const std::filesystem::path& path) {
  std::string bytes;
  if (const std::error_code ec = platform::read_whole_file(files, path, bytes))
    throw std::system_error(ec, "ICC profile " + path.string());
  // Little CMS copies the block it opens for reading, so the profile stays usable after `bytes` is
  // gone.
  Profile p(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())), cmsCloseProfile);
  if (!p) throw std::runtime_error("not an ICC profile: " + path.string());
  return p;
}

}  // namespace

IccTransform designer_icc_transform(core::App& app, const std::filesystem::path& icc_path,
                                    const std::string& direction, const std::string& source_icc) {
  // The time is taken before the file is read. If the file is replaced in between, the entry
  // carries the older time and is rebuilt on the next call.
  const int64_t version = mtime_ns(app.files(), icc_path);
  const bool to_cmyk = direction == "to_cmyk";
  // The source is part of the key only for "to_cmyk": art with its own profile is told apart by
  // the hash of the profile's bytes. Other directions ignore `source_icc`.
  const std::string source = !to_cmyk ? "" : source_icc.empty() ? "srgb" : util::sha1_hex(source_icc);
  const std::string key = icc_path.string() + "|" + source + "|" + direction;
  auto cache = app.service<ColourCache>();
  {
    util::MutexLock lk(cache->mu);
    auto it = cache->transforms.find(key);
    if (it != cache->transforms.end() && it->second.first == version) return it->second.second;
  }
  Profile printer = open_file_profile(app.files(), icc_path);
  Profile srgb(cmsCreate_sRGBProfile(), cmsCloseProfile);
  cmsHTRANSFORM t = nullptr;
  if (to_cmyk) {
    Profile art(nullptr, cmsCloseProfile);
    if (!source_icc.empty()) {
      art.reset(cmsOpenProfileFromMem(source_icc.data(), static_cast<cmsUInt32Number>(source_icc.size())));
      // An embedded profile that does not open or is not RGB is dropped, because the input is read
      // as three 8-bit RGB channels; sRGB then takes its place.
      if (art && cmsGetColorSpace(art.get()) != cmsSigRgbData) art.reset();
    }
    // A finished transform no longer needs its profiles, so they may close when this function
    // returns.
    t = cmsCreateTransform(art ? art.get() : srgb.get(), TYPE_RGB_8, printer.get(), TYPE_CMYK_8, INTENT_PERCEPTUAL,
                           cmsFLAGS_NOCACHE);
  } else {
    t = cmsCreateTransform(printer.get(), TYPE_CMYK_8, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_NOCACHE);
  }
  if (!t) throw std::runtime_error("cannot build a colour transform for " + icc_path.string());
  IccTransform made(t, [](void* p) { cmsDeleteTransform(p); });
  util::MutexLock lk(cache->mu);
  // Replaces the entry of an older file version. A thread still using the old transform keeps it
  // alive through its own shared pointer.
  cache->transforms[key] = {version, made};
  return made;
}

std::array<uint8_t, 3> designer_generic_screen(float c, float m, float y, float k) {
  // Black scales all three channels: k = 0.5 without other ink gives 127.5, rounded to 128, in
  // each.
  const float r = (1.0f - c) * (1.0f - k), g = (1.0f - m) * (1.0f - k), b = (1.0f - y) * (1.0f - k);
  return {to_byte(r * 255.0f), to_byte(g * 255.0f), to_byte(b * 255.0f)};
}

std::string color_grid_image(int n) {
  std::vector<uint8_t> steps(n);
  // Needs n of at least 2, since n - 1 divides. With n = 17 a step is 15.9375, so i = 1 gives 16,
  // i = 8 gives 128 and i = 16 gives 255.
  for (int i = 0; i < n; ++i) steps[i] = to_byte(i * 255.0 / (n - 1));
  std::string out;
  out.reserve(static_cast<size_t>(n) * n * n * n * 4);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d) {
          out += static_cast<char>(steps[a]);
          out += static_cast<char>(steps[b]);
          out += static_cast<char>(steps[c]);
          out += static_cast<char>(steps[d]);
        }
  return out;
}

std::pair<std::string, Json> designer_screen_table(core::App& app, const std::optional<PresetProfile>& profile) {
  const std::string grid = color_grid_image(DESIGNER_LUT_GRID);
  const size_t points = grid.size() / 4;
  // A preset without a profile path also gets the formula, but its id is still added to the facts.
  if (!profile || !profile->path) {
    std::string rgb;
    rgb.reserve(points * 3);
    for (size_t p = 0; p < points; ++p) {
      auto px = designer_generic_screen(static_cast<uint8_t>(grid[4 * p]) / 255.0f,
                                        static_cast<uint8_t>(grid[4 * p + 1]) / 255.0f,
                                        static_cast<uint8_t>(grid[4 * p + 2]) / 255.0f,
                                        static_cast<uint8_t>(grid[4 * p + 3]) / 255.0f);
      rgb.append(reinterpret_cast<const char*>(px.data()), 3);
    }
    Json facts{{"name", GENERIC_PROFILE_NAME}, {"generic", true}};
    if (profile) facts["preset"] = profile->record.value("id", "");
    return {util::base64_encode(rgb), facts};
  }
  const Json& icc = profile->record["icc"];
  Json facts{{"name", icc.is_object() ? icc.value("description", "") : ""},
             {"generic", false},
             {"preset", profile->record.value("id", "")}};
  const std::filesystem::path& path = *profile->path;
  const int64_t version = mtime_ns(app.files(), path);
  auto cache = app.service<ColourCache>();
  {
    // This lock must end before designer_icc_transform is called, which takes the same mutex.
    util::MutexLock lk(cache->mu);
    auto it = cache->tables.find(path.string());
    if (it != cache->tables.end() && it->second.first == version) return {it->second.second, facts};
  }
  IccTransform t = designer_icc_transform(app, path, "to_screen");
  std::string rgb(points * 3, '\0');
  // The count is in pixels, not bytes: 17 steps on four axes make 83521 pixels, so 334084 bytes go
  // in and 250563 come out.
  cmsDoTransform(t.get(), grid.data(), rgb.data(), static_cast<cmsUInt32Number>(points));
  std::string data = util::base64_encode(rgb);
  util::MutexLock lk(cache->mu);
  cache->tables[path.string()] = {version, data};
  return {data, facts};
}

}  // namespace tollmark::designer
