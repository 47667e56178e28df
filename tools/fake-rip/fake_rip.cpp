// fake-rip: plays the RIP for tests and for trying the program without a printer. It watches the
// hot folders below an input folder, takes the PDFs that land there in name order, renders each
// one's first page per ink at a low resolution and spreads it over the dot grid of the preset's
// resolution (from its Info/Default.Set, else from its folder's name; the header names it, as the
// RIP's would), so the file has the page's size; after a short delay it writes
// the ripped (ISI) file into the output folder under the PDF's name (so the rip token in the name
// comes back), then removes the PDF.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "isi/ink_profiles.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "support/isi_writer.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

// Sleeps for `seconds`, waking early once a stop is asked for; false when it was.
bool pause_unless_stopped(double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!g_stop) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return false;
}

struct Seen {
  uintmax_t size = 0;
  fs::file_time_type mtime;
  int stable_polls = 0;
};

// The resolution the preset of a hot folder rips at, as the RIP writes it into the header: the
// print mode of its Info/Default.Set ("998x750"), else the one its folder's name carries
// ("Mugs_Glossy_998x750"), read as the program reads them; nullopt when neither names one.
std::optional<std::pair<double, double>> preset_resolution(const fs::path& hot_folder) {
  const fs::path info = hot_folder / "Info";
  std::error_code ec;
  std::string res;
  if (fs::is_directory(info, ec)) res = tollmark::rip::resolve_resolution_from_config(*tollmark::platform::local_file_system(), info);
  if (res.empty()) res = tollmark::rip::detect_resolution(hot_folder.filename().string());
  const auto x = res.find('x');
  if (x == std::string::npos) return std::nullopt;
  const auto h = tollmark::util::parse_double(res.substr(0, x));
  const auto v = tollmark::util::parse_double(res.substr(x + 1));
  if (!h || !v || *h <= 0 || *v <= 0) return std::nullopt;
  return std::make_pair(*h, *v);
}

// Name order as a file list shows it: runs of digits compare by their value, so "art_pg2.pdf"
// comes before "art_pg10.pdf"; otherwise character by character.
bool name_before(const std::string& a, const std::string& b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// The header's ink use: the raster's drops counted per plane with the machine's drop volumes (in
// picolitres), scaled from the render resolution to the header's, as millilitres per ink tag; and
// the largest drop level each ink uses (MaxDropSize), as a RIP printing with variable drops writes it.
void add_ink_use(tollmark::test::IsiSpec& spec, double render_dpi) {
  const auto& profile = tollmark::isi::profile_row("zond");
  const double scale = (spec.hdpi * spec.vdpi) / (render_dpi * render_dpi) * 1e-9;
  double total = 0;
  spec.ink_ml.clear();
  spec.max_drops.clear();
  for (size_t plane = 0; plane < profile.binary_order.size(); ++plane) {
    const std::string& channel = profile.binary_order[plane];
    auto tag = std::find_if(profile.isi_tags.begin(), profile.isi_tags.end(),
                            [&](const auto& t) { return t.first == channel; });
    if (tag == profile.isi_tags.end() || tag->second.empty()) continue;
    double volume = 0;
    int largest = 0;
    for (int64_t row = 0; row < spec.vdots; ++row)
      for (int64_t col = 0; col < spec.hdots; ++col) {
        const int level = spec.level(plane, row, col);
        largest = std::max(largest, level);
        auto v = profile.level_volumes.find(level);
        if (v != profile.level_volumes.end()) volume += v->second;
      }
    const double ml = volume * scale;
    total += ml;
    spec.ink_ml.emplace_back(tag->second.front(), tollmark::util::format_fixed(ml, 6));
    spec.max_drops.emplace_back(tag->second.front(), std::to_string(std::max(largest, 1)));
  }
  spec.ink_ml.emplace_back("Total", tollmark::util::format_fixed(total, 6));
}

// Puts the raster on the header's dot grid (the nearest rendered dot for each), so the ripped file
// has the page's true size at the preset's resolution and pixel ratio. Rows repeat, so each
// rendered row is packed once. A page that would need more than `max_dots` dots keeps the render
// grid.
void to_header_grid(tollmark::test::IsiSpec& spec, double render_dpi, double max_dots) {
  const int64_t src_w = spec.hdots, src_h = spec.vdots;
  if (src_w <= 0 || src_h <= 0 || render_dpi <= 0 || !spec.level) return;
  const int64_t w = std::max<int64_t>(1, std::llround(static_cast<double>(src_w) * spec.hdpi / render_dpi));
  const int64_t h = std::max<int64_t>(1, std::llround(static_cast<double>(src_h) * spec.vdpi / render_dpi));
  if (static_cast<double>(w) * static_cast<double>(h) > max_dots) return;
  std::vector<int64_t> columns(static_cast<size_t>(w));
  for (int64_t c = 0; c < w; ++c) columns[static_cast<size_t>(c)] = std::min(src_w - 1, c * src_w / w);
  struct Packed {
    int64_t row = -1;
    std::vector<std::string> planes;
  };
  auto packed = std::make_shared<Packed>();
  packed->planes.resize(spec.plane_count());
  auto level = spec.level;
  spec.plane_row = [=](size_t plane, int64_t row) {
    const int64_t src = std::min(src_h - 1, row * src_h / h);
    if (packed->row != src) {
      std::vector<int> levels(static_cast<size_t>(w));
      for (size_t p = 0; p < packed->planes.size(); ++p) {
        for (int64_t c = 0; c < w; ++c) levels[static_cast<size_t>(c)] = level(p, src, columns[static_cast<size_t>(c)]);
        packed->planes[p] = tollmark::test::pack_levels(levels);
      }
      packed->row = src;
    }
    return packed->planes[plane];
  };
  spec.hdots = w;
  spec.vdots = h;
}

bool is_candidate(const fs::path& p) {
  auto ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".pdf";
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  double dpi = 18.0, delay_s = 1.0, poll_s = 0.2, hdpi = 0, vdpi = 0, max_dots = 400e6;
  bool once = false, keep_pdf = false;
  CLI::App cli{"fake-rip: writes ripped files for the PDFs that land in hot folders"};
  cli.add_option("--input", input, "Folder whose sub-folders are hot folders (watched recursively)")->required();
  cli.add_option("--output", output, "Output folder for the ripped files")->required();
  cli.add_option("--dpi", dpi, "Render resolution of the raster (default 18)");
  cli.add_option("--hdpi", hdpi,
                 "Horizontal resolution written into the header (default: the preset's, else --dpi)");
  cli.add_option("--vdpi", vdpi, "Vertical resolution written into the header (default: the preset's, else --dpi)");
  cli.add_option("--max-dots", max_dots,
                 "Largest raster (dots) put on the header's grid; a larger page keeps the render grid (default 4e8)");
  cli.add_option("--delay", delay_s, "Seconds between taking a PDF and writing its ripped file");
  cli.add_option("--poll", poll_s, "Seconds between scans of the hot folders");
  cli.add_flag("--once", once, "Rip what is there now and exit");
  cli.add_flag("--keep-pdf", keep_pdf, "Leave the PDF in the hot folder");
  CLI11_PARSE(cli, argc, argv);

  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  std::recursive_mutex render_lock;
  std::map<fs::path, Seen> seen;
  fs::create_directories(output);
  std::cout << "fake-rip: watching " << input << ", writing to " << output << std::endl;

  while (!g_stop) {
    std::error_code ec;
    std::vector<fs::path> ready;
    for (auto it = fs::recursive_directory_iterator(input, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || !is_candidate(it->path())) continue;
      auto size = it->file_size(ec);
      auto mtime = it->last_write_time(ec);
      auto& s = seen[it->path()];
      if (s.size == size && s.mtime == mtime) ++s.stable_polls;
      else s = Seen{size, mtime, 0};
      // A PDF is taken once it has stopped changing (placement renames it into place whole).
      if (s.stable_polls >= 1 || once) ready.push_back(it->path());
    }
    // The files of a hot folder are taken in name order, as the RIP does.
    std::sort(ready.begin(), ready.end(), [](const fs::path& a, const fs::path& b) {
      if (a.parent_path() != b.parent_path()) return a.parent_path() < b.parent_path();
      return name_before(a.filename().string(), b.filename().string());
    });
    for (const auto& pdf : ready) {
      // A stop is honoured between files: what is not taken yet stays in the hot folder.
      if (g_stop) break;
      seen.erase(pdf);
      try {
        auto spec = tollmark::test::isi_spec_from_pdf(pdf, 0, dpi, render_lock);
        if (auto res = preset_resolution(pdf.parent_path())) {
          spec.hdpi = res->first;
          spec.vdpi = res->second;
        }
        if (hdpi > 0) spec.hdpi = hdpi;
        if (vdpi > 0) spec.vdpi = vdpi;
        add_ink_use(spec, dpi);
        to_header_grid(spec, dpi, max_dots);
        spec.image_name = pdf.stem().string();
        if (delay_s > 0 && !pause_unless_stopped(delay_s)) break;
        fs::path out = fs::path(output) / (pdf.stem().string() + ".isi");
        fs::path tmp = out;
        tmp += ".writing";
        tollmark::test::write_isi(tmp, spec);
        fs::rename(tmp, out);
        std::cout << "fake-rip: " << pdf.filename().string() << " -> " << out.filename().string() << std::endl;
        if (!keep_pdf) fs::remove(pdf, ec);
      } catch (const std::exception& e) {
        std::cerr << "fake-rip: could not rip " << pdf << ": " << e.what() << std::endl;
        fs::rename(pdf, pdf.string() + ".failed", ec);
      }
    }
    if (once) break;
    pause_unless_stopped(poll_s);
  }
  return 0;
}
