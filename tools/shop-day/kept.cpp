// Told truly across a start: what a write answered 2xx changed is there after the next start, the
// power cut's too. Each such write's change (the program's files it wrote or removed, the rows of
// its tables it added or removed) is noted as it is judged; before each kill the day takes the
// program's state, and after the start every change still as the write left it before the kill
// must be there: a file with the content it had, a file removed still gone, each row added there
// and each row removed not back. A change something did again before the kill (a later request, the
// program's own work) is no longer that write's to judge. The line's own work (a send's rows and
// copies) is left out: a start goes on with it, and its own checks follow it.
#include <algorithm>

#include "day.hpp"
#include "designer/data_folder.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;

namespace {

// A file's content as the check keeps it: whole up to this, else its digest.
constexpr size_t KEPT_CONTENT_MAX_BYTES = 256 << 10;

std::string content_of(const std::string& bytes) {
  if (bytes.size() <= KEPT_CONTENT_MAX_BYTES) return bytes;
  return "digest " + std::to_string(std::hash<std::string>{}(bytes)) + "/" + std::to_string(bytes.size());
}

// Where two contents first differ, with a little of each around it.
std::string first_difference(const std::string& was, const std::string& is) {
  size_t at = 0;
  while (at < was.size() && at < is.size() && was[at] == is[at]) ++at;
  const size_t from = at < 60 ? 0 : at - 60;
  return "at byte " + std::to_string(at) + " of " + std::to_string(was.size()) + " -> " + std::to_string(is.size()) + ": \"" +
         was.substr(from, 160) + "\" -> \"" + is.substr(from, 160) + "\"";
}

// A file of zeros (room a write reserved) holds nothing a caller sent: a cut may leave it shorter.
bool zeros(const std::string& bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }

// What a start reads again of each preset from the RIP's folder, whatever a write left in them: the
// folder's names, the profile its name gives, whether it is there, its resolution, where it came
// from, and a name for one that has none.
bool read_from_the_rip(const std::string& key, const std::string& field, const Json& value) {
  static const std::set<std::string> fields{"raw_name", "auto_name", "missing", "source", "resolution", "profile_key", "duplicate_of"};
  return key == "presets" && (fields.count(field) || (field == "name" && value.is_string() && value.get<std::string>().empty()));
}

// A JSON file's rows: each key's value; an object's, each of its keys' values; an array's, each of
// its items, and of an item with an id each of its keys' values (a start fills in the keys of a
// preset it reads again). Nullopt when it is no object.
std::optional<std::set<std::string>> json_rows(const std::string& text) {
  const Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  std::set<std::string> out;
  for (const auto& [k, v] : doc.items()) {
    if (v.is_object()) {
      for (const auto& [field, value] : v.items()) out.insert(k + "." + field + " = " + value.dump());
    } else if (v.is_array()) {
      for (const auto& item : v) {
        const bool named = item.is_object() && item.contains("id") && item["id"].is_string();
        if (!named) {
          out.insert(k + "[] " + item.dump());
          continue;
        }
        const std::string at = k + "[" + item["id"].get<std::string>() + "]";
        out.insert(at);
        for (const auto& [field, value] : item.items())
          if (!read_from_the_rip(k, field, value)) out.insert(at + "." + field + " = " + value.dump());
      }
    } else {
      out.insert(k + " = " + v.dump());
    }
  }
  return out;
}

// A designer upload is its record: its delete removes the record durably and the rest of its
// folder without a sync, which a cut may bring back as a folder that is no upload to any route, and
// which a start removes once it is as old as an idle upload. Such a file back is not the delete's.
bool left_by_a_deleted_upload(const std::string& key, const std::map<std::string, std::string>& state) {
  const fs::path p(key.substr(5));
  const fs::path uploads = fs::path(designer::DESIGNER_DATA_DIR) / "uploads";
  fs::path upload = p.parent_path();
  if (upload.parent_path() != uploads) return false;
  return !state.count("file " + (upload / UPLOAD_RECORD_NAME).string());
}

// What a write's change is judged by: the program's files and tables, the line's work aside, and a
// file's backup (the settings' former file, which each save and start moves along), the program's
// own, not what a write told.
bool noted_key(const std::string& key) {
  return (key.starts_with("file ") || key.starts_with("table ")) && !line_work(key) && !key.ends_with(".bak");
}

// The rows (of a table, or of a JSON file) in `after` and not in `before` go into `added`, and the
// other way round into `removed`.
void rows_changed(const std::set<std::string>& before, const std::set<std::string>& after, std::set<std::string>& added,
                  std::set<std::string>& removed) {
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(removed, removed.end()));
}

// What of a write's rows `held` lost: a row it added not there, or one it removed back; "" when none.
std::string rows_lost(const std::set<std::string>& added, const std::set<std::string>& removed, const std::set<std::string>& held,
                      const char* what) {
  for (const auto& row : added)
    if (!held.count(row)) return std::string("a ") + what + " it added is not there: " + row.substr(0, 300);
  for (const auto& row : removed)
    if (held.count(row)) return std::string("a ") + what + " it removed is back: " + row.substr(0, 300);
  return "";
}

}  // namespace

void Day::note_acknowledged(const std::string& route, const StateChange& change) {
  for (const auto& [key, value] : change.to) {
    if (!noted_key(key)) continue;
    Acknowledged a{value, "", {}, {}, false, current_.index, route};
    if (key.starts_with("file ") && value != GONE) a.content = content_of(text_of(line_.program() / key.substr(5)));
    if (key.starts_with("file ") && key.ends_with(".json")) {
      const auto b = change.json_before.find(key);
      const auto before = b == change.json_before.end() ? std::optional<std::set<std::string>>(std::set<std::string>{}) : json_rows(b->second);
      const auto after = value == GONE ? std::optional<std::set<std::string>>(std::set<std::string>{}) : json_rows(a.content);
      if (before && after) {
        a.json = true;
        rows_changed(*before, *after, a.added, a.removed);
      }
    }
    if (key.starts_with("table ")) {
      static const std::set<std::string> none;
      const auto b = change.rows_before.find(key), f = change.rows_after.find(key);
      const auto& before = b == change.rows_before.end() ? none : b->second;
      const auto& after = f == change.rows_after.end() ? none : f->second;
      rows_changed(before, after, a.added, a.removed);
    }
    acknowledged_[key] = std::move(a);
  }
}

std::map<std::string, std::string> Day::json_files() const {
  std::map<std::string, std::string> out;
  const fs::path program = line_.program();
  for (const auto& f : files_below(program)) {
    if (f.extension() != ".json") continue;
    const std::string key = "file " + f.lexically_relative(program).string();
    if (!line_work(key)) out[key] = text_of(f);
  }
  return out;
}

void Day::take_state_before_restart(std::vector<std::string> in_flight) {
  if (before_restart_) return;
  before_restart_ = program_state();
  in_flight_at_restart_ = std::move(in_flight);
}

bool Day::check_acknowledged_kept() {
  if (!before_restart_) return true;
  const auto before = std::move(*before_restart_);
  before_restart_.reset();
  const auto in_flight = std::move(in_flight_at_restart_);
  in_flight_at_restart_.clear();
  if (acknowledged_.empty()) return true;
  TableRows rows;
  const auto after = program_state(&rows);
  if (before.count(UNREAD) || after.count(UNREAD)) {
    record_.op("acknowledged writes after the start: not judged, the day could not read the state");
    acknowledged_.clear();
    return true;
  }
  const auto value_in = [](const std::map<std::string, std::string>& state, const std::string& key) {
    const auto it = state.find(key);
    return it == state.end() ? std::string(GONE) : it->second;
  };
  for (auto it = acknowledged_.begin(); it != acknowledged_.end();) {
    const std::string& key = it->first;
    Acknowledged& a = it->second;
    const bool flying = std::any_of(in_flight.begin(), in_flight.end(), [&](const std::string& p) { return key.starts_with(p); });
    if (flying || value_in(before, key) != a.value) {
      it = acknowledged_.erase(it);  // changed again since, or by what the kill's moment sent
      continue;
    }
    const std::string now = value_in(after, key);
    if (now == GONE && in_an_expired_upload(key, before)) {
      it = acknowledged_.erase(it);  // the program's sweep took the idle upload: no longer the write's
      continue;
    }
    const fs::path file = line_.program() / key.substr(5);
    std::string lost;
    if (now == a.value) {
      // as the write left it
    } else if (key.starts_with("table ")) {
      lost = rows_lost(a.added, a.removed, rows[key], "row");
    } else if (a.value != GONE && now == GONE) {
      lost = "it is gone";
    } else if (a.json) {
      const auto held = json_rows(text_of(file));
      lost = held ? rows_lost(a.added, a.removed, *held, "value") : "it is no JSON object";
    } else if (a.value == GONE) {
      if (!left_by_a_deleted_upload(key, after)) lost = "it is back";
    } else if (const std::string is = content_of(text_of(file)); is != a.content && !(zeros(a.content) && zeros(is))) {
      lost = "its content is not what the write left, " + first_difference(a.content, is);
    }
    if (!check(lost.empty(), "an acknowledged write is there after the start",
               a.route + " answered 2xx at step " + std::to_string(a.step) + " and changed " + key +
                   ", which held what it left until the kill; after the start " + lost))
      return false;
    a.value = now;  // kept, as the start may have rewritten it (the same content, rows of its own beside)
    ++it;
  }
  return true;
}

}  // namespace tollmark::shopday
