/*
 * Rebuilds prints from a single pass over the event messages and reads cache details out of
 * caching messages in the database. The pass keeps three pieces of state: the running cycle, the
 * open print and the latest print of the process, all dropped when the process id changes. Each
 * message is tested against the patterns in a fixed order, and facts seen before a start message
 * are copied into the print it opens. print_values then lays a print out for storage.
 */
#include "hmi/print_assembly.hpp"

#include "core/connection.hpp"
#include "isi/text_pattern.hpp"
#include "util/text.hpp"

namespace tollmark::hmi {

namespace {

struct Patterns {
  isi::TextPattern cycle{R"(^Print Cycle Started\b)"};
  isi::TextPattern height{R"(^ISINote: image height = ([\d.]+))"};
  isi::TextPattern zd{R"(^Maximum ZD print speed: ([\d.]+))"};
  // The name is matched lazily up to ", total N passes", so it may contain commas itself: "A, B,
  // total 4 passes" gives "A, B".
  isi::TextPattern start{R"(^Starting print of (.+?), total (\d+) passes, R-Speed\s*([\d.]+))"};
  isi::TextPattern started{R"(^Print Started:)"};
  isi::TextPattern complete{R"(^Print complete:\s*([\d.]+)\s*sec)"};
  isi::TextPattern stopped{R"(^print \((\w+)\) is stopped for '(.*)'$)"};
  isi::TextPattern epfq{R"(^\(EPFQ\b)"};
  isi::TextPattern cached{R"(^Finished caching - (.+)\.vfi\.swath$)"};
};

const Patterns& patterns() {
  // Built on the first call and shared afterwards; C++ makes this initialisation safe when threads
  // race for it.
  static const Patterns p;
  return p;
}

// A captured number; a text such as "1.2.3" that the pattern admits reads as no value.
std::optional<double> number(const std::string& s) { return util::parse_double(s); }

struct Cycle {
  int64_t id = 0;
  int64_t pid = 0;
  std::optional<double> height, zd;
  // Positions in the result vector, not pointers, because the vector moves its elements as it
  // grows.
  std::vector<size_t> prints;
};

}  // namespace

bool is_cycle_start(const std::string& text) { return patterns().cycle.search(text).has_value(); }

std::vector<PrintRecord> assemble_prints(const std::vector<EventRecord>& rows) {
  const Patterns& re = patterns();
  std::vector<PrintRecord> prints;
  std::vector<bool> started_flag;
  std::optional<Cycle> cycle;
  constexpr size_t NONE = static_cast<size_t>(-1);
  size_t current = NONE, last = NONE;

  for (const EventRecord& ev : rows) {
    // Runs before the message is read, so that a completion logged by a new process cannot close a
    // print of the old one.
    if (current != NONE && prints[current].pid != ev.pid) {
      prints[current].ended = "restart";
      current = NONE;
    }
    if (cycle && cycle->pid != ev.pid) cycle.reset();
    if (last != NONE && prints[last].pid != ev.pid) last = NONE;

    const std::string& t = ev.text;
    if (re.cycle.search(t)) {
      if (current != NONE) prints[current].ended = "unknown", current = NONE;
      cycle = Cycle{ev.record_id, ev.pid, std::nullopt, std::nullopt, {}};
    } else if (auto m = cycle ? re.height.search(t) : std::nullopt) {
      cycle->height = number(m->group(1));
    } else if (auto z = cycle ? re.zd.search(t) : std::nullopt) {
      cycle->zd = number(z->group(1));
    } else if (auto s = re.start.search(t)) {
      if (current != NONE) prints[current].ended = "unknown";
      PrintRecord p;
      p.start_record_id = ev.record_id;
      // A print seen without its cycle message, as when the rows begin in mid-cycle, uses its own
      // record id.
      p.cycle_record_id = cycle ? cycle->id : ev.record_id;
      p.start_utc = ev.time_utc;
      p.isi_name = util::trim(s->group(1));
      p.passes = util::parse_int(s->group(2)).value_or(0);
      p.r_speed = number(s->group(3));
      if (cycle) p.image_height = cycle->height, p.max_zd_speed = cycle->zd;
      p.pid = ev.pid;
      prints.push_back(std::move(p));
      started_flag.push_back(false);
      last = prints.size() - 1;
      if (cycle) cycle->prints.push_back(last);
      current = last;
    } else if (re.started.search(t)) {
      // Only the first such message moves the start time from the start message to the real
      // beginning; repeats leave it alone.
      if (current != NONE && !started_flag[current]) {
        prints[current].start_utc = ev.time_utc;
        started_flag[current] = true;
      }
    } else if (auto c = re.complete.search(t)) {
      if (current != NONE) {
        PrintRecord& p = prints[current];
        p.duration_s = number(c->group(1));
        // An empty reason marks a known clean end, while a print with no end message keeps no
        // value at all.
        p.stop_reason = "";
        p.ended = "clean";
        current = NONE;
      }
    } else if (auto st = re.stopped.search(t)) {
      if (current != NONE) {
        PrintRecord& p = prints[current];
        p.stop_reason = util::trim(st->group(2));
        // A stop message with nothing between its quotes counts as a clean end.
        p.ended = p.stop_reason->empty() ? "clean" : "stopped";
        current = NONE;
      }
    }
    // Stands after the chain, so a "Print Started:" row carrying this event id still sets the time
    // first. On another row it fixes the time already held.
    if (ev.event_id == 4 && current != NONE) started_flag[current] = true;
    if (re.epfq.search(t)) {
      // Marks every print the cycle has so far, including finished ones; a print started later
      // needs a marker of its own. Without a cycle, only the latest print of this process is
      // marked.
      if (cycle) {
        for (size_t i : cycle->prints) prints[i].queue = 1;
      } else if (last != NONE) {
        prints[last].queue = 1;
      }
    }
  }
  // A print whose end is not among the rows leaves here with `ended` still "open".
  return prints;
}

// Splits the name after "<isi_name>.isi_" from both ends: "1234_ab12_fine_draft_2" gives 1234
// bytes, hash "ab12", mode "fine_draft" and cacher "2". Only the mode may therefore contain
// underscores. A message that does not fit is skipped and the next older one tried.
std::optional<CacheFacts> cache_info(core::Connection& conn, const std::string& isi_name, int64_t pid,
                                     int64_t before_id) {
  auto st = conn.prepare(
      "SELECT text FROM hmi_log WHERE pid = ? AND record_id < ? AND text LIKE 'Finished caching - %' "
      "ORDER BY record_id DESC LIMIT 200");
  st.bind(1, pid).bind(2, before_id);
  const std::string prefix = util::to_lower(isi_name + ".isi_");
  while (st.step()) {
    const auto m = patterns().cached.search(st.get_text(0));
    if (!m) continue;
    const std::string name = m->group(1);
    if (util::to_lower(name).rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const auto us = rest.rfind('_');
    const std::string left = us == std::string::npos ? "" : rest.substr(0, us);
    const std::string cacher = us == std::string::npos ? rest : rest.substr(us + 1);
    const auto a = left.find('_');
    if (a == std::string::npos) continue;
    const auto b = left.find('_', a + 1);
    if (b == std::string::npos) continue;
    const std::string bytes = left.substr(0, a);
    // Only plain digits pass, so a signed number or other text is not taken for a size.
    if (bytes.empty() || bytes.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto n = util::parse_int(bytes);
    if (!n) continue;
    return CacheFacts{*n, left.substr(a + 1, b - a - 1), left.substr(b + 1), cacher};
  }
  return std::nullopt;
}

// The order must stay that of PRINT_COLS: 12 values of the print, then 4 of its cache. A print
// without cache facts gets four nulls, so the array always has 16 entries.
Json print_values(const PrintRecord& p) {
  auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
  Json v = Json::array();
  v.push_back(p.cycle_record_id);
  v.push_back(p.start_utc);
  v.push_back(opt(p.duration_s));
  v.push_back(p.isi_name);
  v.push_back(p.passes);
  v.push_back(opt(p.r_speed));
  v.push_back(opt(p.image_height));
  v.push_back(opt(p.max_zd_speed));
  v.push_back(opt(p.stop_reason));
  v.push_back(p.ended);
  v.push_back(p.queue);
  v.push_back(p.pid);
  if (p.cache) {
    v.push_back(p.cache->cache_bytes);
    v.push_back(p.cache->cache_hash);
    v.push_back(p.cache->print_mode);
    v.push_back(p.cache->cacher_id);
  } else {
    for (int i = 0; i < 4; ++i) v.push_back(nullptr);
  }
  return v;
}

}  // namespace tollmark::hmi
