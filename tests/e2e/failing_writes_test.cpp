// Every kind of route that writes, through HTTP against a served App, with every file write under
// the program folder failing (the checked writer's test seam; the job database's writes too): a full
// disk is answered 507 "disk_full", a read-only disk 500 with a code naming what was not saved, no
// reply names a path of this PC, and what a restart would find (the files, the database rows, the
// settings) is what was there before. The same request with room again answers 2xx and all of it is
// there.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "app/leftover_sweep.hpp"
#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
#include "db/file_library.hpp"
#include "db/schema.hpp"
#include "designer/colour/font_builder.hpp"
#include "designer/colour/font_catalogue.hpp"
#include "designer/place/library_items.hpp"
#include "isi/isi_header.hpp"
#include "net/publish.hpp"
#include "platform/atomic_file.hpp"
#include "prep/raster_io.hpp"
#include "preview/rasteriser.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/eventually.hpp"
#include "support/isi_writer.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"
#include "support/temp_dir.hpp"
#include "util/ids.hpp"
#include "util/png.hpp"
#include "util/text.hpp"
#include "web/data_notices.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// A zlib stream of `raw` (a designer tile).
std::string zlib_of(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// What a restart finds: every file (by content) but the logs and the database, whose rows stand in
// for it, and the settings in memory.
struct State {
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> tables;
  std::string settings;
  // What the program's own reads answer (path -> status and body).
  std::map<std::string, std::string> shown;
  bool operator==(const State&) const = default;
};

std::string difference(const State& a, const State& b) {
  std::ostringstream out;
  for (const auto& [name, digest] : a.files)
    if (!b.files.count(name)) out << "gone: " << name << "\n";
    else if (b.files.at(name) != digest) out << "changed: " << name << "\n";
  for (const auto& [name, digest] : b.files)
    if (!a.files.count(name)) out << "new: " << name << "\n";
  for (const auto& [table, rows] : a.tables)
    if (!b.tables.count(table) || b.tables.at(table) != rows) out << "rows changed: " << table << "\n";
  if (a.settings != b.settings) out << "settings in memory changed\n";
  for (const auto& [path, text] : a.shown)
    if (!b.shown.count(path) || b.shown.at(path) != text)
      out << "GET " << path << " answered\n  " << text.substr(0, 3000) << "\nthen\n  "
          << (b.shown.count(path) ? b.shown.at(path).substr(0, 3000) : "") << "\n";
  return out.str();
}

// The members of a read that tell when it was made (a scan's time, the database's size, how long
// a job has waited), not what is stored.
void drop_clock_readings(Json& v) {
  static const char* const CLOCK[] = {"last_seen", "scanned_at", "history_db_bytes", "waited_s", "read_at"};
  if (v.is_object()) {
    for (const char* key : CLOCK) v.erase(key);
    for (auto& [key, member] : v.items()) drop_clock_readings(member);
  } else if (v.is_array()) {
    for (Json& e : v) drop_clock_readings(e);
  }
}

// A member of the reply's JSON object, or "" (a reply that is no object has none).
std::string member(const JsonReply& r, const char* key) {
  if (!r.body.is_object() || !r.body.contains(key)) return "";
  const Json& v = r.body[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

class FailingWrites : public ::testing::Test {
 public:  // the table's rows call the helpers
  TestApp t;
  // The shop's own folders (the art folder and the rows' new ones): never inside the program folder.
  // It sits beside it, so that the failing writes below their common folder reach both.
  TempDir shop{"tm-shop"};
  fs::path hot, art;
  std::string row_made;  // what the current row's `prepare` made

  void SetUp() override {
    hot = shop.path() / "rip" / "Mugs_998";
    art = shop.path() / "art";
    fs::create_directories(hot);
    fs::create_directories(art);
    one_page_pdf(art / "Mug.pdf", page());
    core::App& app = t.app();
    mark_setup_done(app);
    app.settings.update([&](Json& d) {
      d["onyx_root"] = (shop.path() / "rip").string();
      d["dev_features"] = Json::array({"designer", "prepress", "queue"});
      d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"},
                                       {"folder", hot.string()}, {"assigned_categories", Json::array({"Mugs"})}}});
      d["media_printer_folders"] = Json{{"Mugs", (t.base_dir() / "printer").string()}};
      d["isi_output_folder"] = (t.base_dir() / "rip_out").string();
      d["art_folders"] = Json::array({art.string()});
      d["alert_volume"] = 80;
    });
    app.settings.set_path(t.base_dir() / "tollmark_config.json");
    ASSERT_FALSE(app.settings.save());
    boot();
  }
  void TearDown() override { t.faults().stop_failing(); }

  // A start of the program on its folder: what the start loads (settings, translations, the job
  // database), then serving.
  void boot() {
    t.restart();
    core::App& app = t.app();
    app.shipped_build = false;
    app.settings.set_path(t.base_dir() / "tollmark_config.json");
    web::load_translations(app);
    app::load_config(app);
    web::ensure_secret_key(app);
    db::init_db(app);
    app.service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
    app.rasteriser_available = preview::rasteriser_usable();
    t.start();
  }


  static PageDef page() {
    PageDef p;
    p.media = Rect{0, 0, 288, 144};
    p.content = fill_rect_gray(10, 10, 100, 100);
    return p;
  }
  std::string pdf() { return *test::read_file(art / "Mug.pdf"); }
  // Art no earlier row sent (a grey of its own): its send stores a new file in the library.
  std::string new_art(double gray) {
    PageDef p = page();
    p.content = fill_rect_gray(10, 10, 100, 100, gray);
    return *test::read_file(one_page_pdf(shop.path() / "New.pdf", p));
  }

  JsonReply json(const std::string& method, const std::string& path, const Json& body) {
    return call_json(t, method, path, body.dump(), {{"Content-Type", "application/json"}});
  }
  std::string upload_for_prepare(const std::string& bytes = "") {
    auto r = post_multipart(t, "/api/prepare/upload", {{"file", "art.pdf", bytes.empty() ? pdf() : bytes}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return member(r, "temp_id");
  }
  std::string placed_for_prepare(const std::string& bytes = "") {
    const std::string id = upload_for_prepare(bytes);
    auto r = json("POST", "/api/prepare/configure", Json{{"temp_id", id}, {"artboard_w_in", 2}, {"artboard_h_in", 2}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return id;
  }
  Json trap_body(const std::string& id) { return Json{{"temp_id", id}, {"primer_pct", 50}, {"trap_px", 25}, {"render_dpi", 72}}; }
  std::string layered_for_prepare(const std::string& bytes = "") {
    const std::string id = placed_for_prepare(bytes);
    auto r = json("POST", "/api/prepare/trap", trap_body(id));
    EXPECT_EQ(r.status, 200) << r.raw;
    return id;
  }
  // A drop of art no other row dropped, its file collected as soon as its row goes: its id.
  std::string art_dropped(const std::string& name, double gray) {
    t.app().service<db::LibraryLock>()->set_grace_s(0);
    auto r = post_multipart(t, "/api/art-drop", {{"file", name, new_art(gray)}});
    EXPECT_EQ(r.status, 200) << r.raw;
    const JsonReply list = call_json(t, "GET", "/api/art-drop");
    for (const Json& file : list.body["group"]["files"])
      if (file.value("name", "") == name) return file.value("drop_id", "");
    ADD_FAILURE() << "no drop named " << name << ": " << list.raw;
    return "";
  }
  // A designer upload whose one chunk has arrived: its id.
  std::string designer_upload() {
    const std::string bytes = pdf();
    auto r = json("POST", "/api/designer/uploads", Json{{"name", "Mug.pdf"}, {"bytes", bytes.size()}});
    EXPECT_EQ(r.status, 201) << r.raw;
    const std::string id = member(r, "id");
    auto chunk = call_json(t, "PUT", "/api/designer/uploads/" + id + "/0", bytes, {}, "application/octet-stream");
    EXPECT_EQ(chunk.status, 200) << chunk.raw;
    return id;
  }
  JsonReply art_drop_delete(const std::string& id) { return json("DELETE", "/api/art-drop", Json{{"id", id}}); }
  void expect_no_drop(const std::string& id) {
    const JsonReply list = call_json(t, "GET", "/api/art-drop");
    for (const Json& file : list.body["group"]["files"]) EXPECT_NE(file.value("drop_id", ""), id);
  }
  std::string design() {
    auto r = json("POST", "/api/designer/docs", Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}});
    EXPECT_EQ(r.status, 201) << r.raw;
    return member(r, "id");
  }
  std::string autoprep_file() {
    auto r = post_multipart(t, "/api/autoprep/upload", {{"file", "art.pdf", pdf()}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return member(r, "file_id");
  }
  std::string artboard() {
    auto r = json("POST", "/api/autoprep/artboard/new", Json::object());
    EXPECT_EQ(r.status, 200) << r.raw;
    return member(r, "artboard_id");
  }
  std::string board_url(const std::string& made) { return "/api/autoprep/artboard/" + made.substr(0, made.find('/')); }
  JsonReply add_element(const std::string& board) {
    PageDef inch;
    inch.media = Rect{0, 0, 72, 72};
    inch.content = fill_rect_gray(0, 0, 72, 72);
    const std::string bytes = *test::read_file(one_page_pdf(t.base_dir() / "inch.pdf", inch));
    fs::remove(t.base_dir() / "inch.pdf");
    return post_multipart(t, "/api/autoprep/artboard/" + board + "/element", {{"file", "logo.pdf", bytes}});
  }
  // "<board>/<element>" of a new artboard holding one painted inch.
  std::string artboard_with_element() {
    const std::string board = artboard();
    auto r = add_element(board);
    EXPECT_EQ(r.status, 200) << r.raw;
    return board + "/" + member(r, "elem_id");
  }
  // A 2 x 1 in layout with the element at the top left.
  Json layout(const std::string& made) {
    const std::string elem = made.substr(made.find('/') + 1);
    return Json{{"width_in", 2}, {"height_in", 1},
                {"elements", Json::array({Json{{"elem_id", elem}, {"cx_pts", 36}, {"cy_pts", 36}, {"w_pts", 72}, {"h_pts", 72}}})}};
  }
  // A queue item of the art file: its id.
  std::string queued() {
    auto r = json("POST", "/api/queue", Json{{"path", (art / "Mug.pdf").string()}, {"preset_id", "p1"}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return member(r, "id");
  }
  // A part of the designer's own: its name.
  std::string designer_part(const std::string& name) {
    auto r = json("POST", "/api/designer/parts", Json{{"name", name}, {"units", "mm"}, {"max_diameter_mm", 76},
                                                      {"total_height_mm", 127}, {"print_height_mm", 100}});
    EXPECT_EQ(r.status, 201) << r.raw;
    return member(r, "id");
  }
  // A ripped file the RIP left in its output folder.
  fs::path ripped() {
    IsiSpec spec;
    spec.ink_ml = {{"Black", "1.5"}, {"Total", "1.5"}};
    const fs::path path = t.base_dir() / "rip_out" / "Mug.isi";
    fs::create_directories(path.parent_path());
    write_isi(path, spec);
    return path;
  }
  // A job sent with writes working: its id.
  std::string job() {
    auto r = post_multipart(t, "/api/process", {{"file", "art.pdf", pdf()}}, {{"preset_id", "p1"}});
    EXPECT_EQ(r.status, 200) << r.raw;
    return job_row()["id"].get<std::string>();
  }
  Json job_row() {
    const auto jobs = db::get_db(t.app()).query("SELECT * FROM jobs ORDER BY rowid DESC LIMIT 1");
    return jobs.empty() ? Json::object() : jobs[0];
  }
  // The newest job keeps its source as a file of the library.
  void expect_newest_source_in_library() {
    const auto jobs = db::get_db(t.app()).query("SELECT source_path FROM jobs ORDER BY rowid DESC LIMIT 1");
    ASSERT_EQ(jobs.size(), 1u);
    const std::string source = jobs[0]["source_path"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(source)) << source;
    EXPECT_NE(source.find("Library"), std::string::npos) << source;
  }
  // A ripped file waiting on the Unassigned card (the part Mugs has its printer folder): its item id.
  std::string waiting() {
    fs::create_directories(t.base_dir() / "printer");
    const fs::path isi = ripped();
    const auto header = isi::parse_isi_header(t.app().files(), isi, t.app().settings);
    return *rip::record_unassigned_file(t.app(), isi, header ? header->to_json() : Json::object());
  }
  size_t rows(const char* table) { return db::get_db(t.app()).query(std::string("SELECT * FROM ") + table).size(); }
  Json saved_settings() { return util::parse_json(*test::read_file(t.base_dir() / "tollmark_config.json")); }

  // The reads that show what the program holds in memory and in its database.
  static constexpr const char* READS[] = {"/api/config", "/api/settings", "/api/queue", "/api/jobs",
                                          "/api/designer/docs", "/api/designer/parts", "/api/site/printers",
                                          "/api/media/Mugs/groups", "/api/designer/fonts"};
  std::string queue_day;  // the day whose queue the looks read
  State state(const std::vector<std::string>& extra_reads = {}) {
    // A send asks for a report export in the background; what it writes is that work's, not the
    // request's, so the look waits until no export is under way.
    EXPECT_TRUE(eventually([&] {
      for (const auto& w : t.app().workers.snapshot())
        if (w->running() && w->name().rfind("ReportExport", 0) == 0) return false;
      return true;
    }, 30.0));
    State s;
    std::vector<std::string> reads(std::begin(READS), std::end(READS));
    reads.insert(reads.end(), extra_reads.begin(), extra_reads.end());
    for (std::string path : reads) {
      // The queue of one day, the first look's: a walk that runs past midnight reads the same one.
      if (path == "/api/queue") {
        if (queue_day.empty()) queue_day = call_json(t, "GET", path).body.value("date", "");
        path += "?date=" + queue_day;
      }
      JsonReply r = call_json(t, "GET", path);
      drop_clock_readings(r.body);
      s.shown[path] = std::to_string(r.status) + " " + (r.body.is_null() ? r.raw : r.body.dump());
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(t.base_dir(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      const std::string rel = it->path().lexically_relative(t.base_dir()).string();
      const std::string name = it->path().filename().string();
      if (name.find(".log") != std::string::npos || name.rfind("tollmark_jobs.db", 0) == 0) continue;
      if (auto bytes = test::read_file(it->path())) s.files[rel] = util::sha256_hex(*bytes);
    }
    core::Connection conn = db::get_db(t.app());
    for (const Json& table : conn.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      const std::string name = table["name"].get<std::string>();
      Json all = Json::array();
      for (const Json& row : conn.query("SELECT * FROM \"" + name + "\" ORDER BY rowid")) all.push_back(row);
      s.tables[name] = all.dump();
    }
    s.settings = t.app().settings.snapshot().dump();
    return s;
  }
};

using Reads = std::function<std::vector<std::string>(const std::string&)>;

// The read of what a row's `prepare` made: `prefix`, its id, `suffix`.
Reads read_of(std::string prefix, std::string suffix = "") {
  return [=](const std::string& id) { return std::vector<std::string>{prefix + id + suffix}; };
}

struct WriteRow {
  const char* name;
  // Makes what the request needs (with writes working); what it returns goes to `call`.
  std::function<std::string(FailingWrites&)> prepare;
  std::function<JsonReply(FailingWrites&, const std::string&)> call;
  int success;
  // After the 2xx and a restart: all of it is there (read back from the disk).
  std::function<void(FailingWrites&, const JsonReply&)> done;
  // The request works on what this run of the program holds (an upload being prepared, an
  // artboard): a restart would end it, so the row checks the disk without one.
  bool within_one_run = false;
  // Reads of what the request made, beside the common ones (given what `prepare` returned).
  Reads reads = nullptr;
  // The route answers 200 with a result per item ({"results": [{"ok", "code", "message"}]}): a
  // failed write is told in the item's result, never as a success.
  bool per_item = false;
  // The route only removes or renames (and records that): a full disk takes it, so under ENOSPC it
  // succeeds as with room.
  bool full_disk_takes_it = false;
  // What fails, given the fixture and the error: none fails every write of the one disk.
  std::function<void(FailingWrites&, int error)> fault = nullptr;
  // What a full disk took is made anew for the errors that follow (a removal takes it away).
  bool made_anew_once_taken = false;
  // What the request needs is made anew for each error: it ends by its own age (a designer's lock),
  // which a slow machine's restarts would reach within the row.
  bool made_anew_each_error = false;
};

// The fault of a hot folder or the file library on a drive of its own: that drive alone fails.
std::function<void(FailingWrites&, int)> drive_of(fs::path (*folder)(FailingWrites&)) {
  return [folder](FailingWrites& f, int error) { f.t.faults().fail_disk_at(folder(f), error); };
}
fs::path hot_folder(FailingWrites& f) { return f.hot; }
fs::path file_library(FailingWrites& f) { return db::library_root(f.t.app()); }

// What a row's refused call must answer for `error`.
void expect_refusal(const FailingWrites& f, const WriteRow& row, const JsonReply& r, int error) {
  if (row.per_item) {
    EXPECT_EQ(r.status, 200) << r.raw;
    ASSERT_TRUE(r.body.is_object() && r.body.contains("results") && r.body["results"].size() == 1) << r.raw;
    const Json& item = r.body["results"][0];
    EXPECT_EQ(item.value("ok", true), false) << r.raw;
    const std::string code = item.value("code", "");
    if (error == ENOSPC) EXPECT_TRUE(code.ends_with("disk_full")) << r.raw;
    else EXPECT_FALSE(code.empty()) << "the item names what was not saved: " << r.raw;
    EXPECT_FALSE(item.value("message", "").empty()) << r.raw;
  } else {
    if (error == ENOSPC) {
      EXPECT_EQ(r.status, 507) << r.raw;
      // The upload routes' own code is "upload_disk_full".
      EXPECT_TRUE(member(r, "code").ends_with("disk_full")) << r.raw;
    } else {
      EXPECT_EQ(r.status, 500) << r.raw;
      EXPECT_FALSE(member(r, "code").empty()) << "a 500 names what was not saved: " << r.raw;
    }
    EXPECT_FALSE(member(r, "error").empty()) << r.raw;
  }
  EXPECT_EQ(r.raw.find(f.t.base_dir().string()), std::string::npos) << "a path of this PC: " << r.raw;
}

// Each row under ENOSPC, EROFS and EIO, then with writes working.
template <size_t N>
void walk(FailingWrites& f, const WriteRow (&table)[N]) {
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    std::string made = row.prepare(f);
    const auto reads_of = [&row](const std::string& m) { return row.reads ? row.reads(m) : std::vector<std::string>{}; };
    std::vector<std::string> reads = reads_of(made);
    for (int error : {ENOSPC, EROFS, EIO}) {
      SCOPED_TRACE(error);
      if (row.made_anew_each_error && error != ENOSPC) {
        made = row.prepare(f);
        reads = reads_of(made);
      }
      const State before = f.state(reads);
      if (row.fault) row.fault(f, error);
      else f.t.faults().fail_writes_under(f.t.base_dir().parent_path(), error);
      const JsonReply r = row.call(f, made);
      f.t.faults().stop_failing();
      if (error == ENOSPC && row.full_disk_takes_it) {
        EXPECT_EQ(r.status, row.success) << r.raw;
        if (row.made_anew_once_taken) {
          made = row.prepare(f);
          reads = reads_of(made);
        }
        continue;
      }
      expect_refusal(f, row, r, error);
      if (!row.within_one_run) f.boot();
      State kept = before;
      State after = f.state(reads);
      // A failing disk may refuse the removal of a refused write's temporary file as well; such a
      // file (of the writer's own form, or a placement's temporary copy in a printer folder) is
      // never read, and the next start (or the folder's next placement) sweeps it. Any other
      // refusal leaves none.
      const auto temporaries = [](State& s) {
        std::set<std::string> names;
        const auto temporary = [](const std::string& name) {
          return platform::is_temporary_name(name) || name.ends_with(net::PUBLISH_TEMP_SUFFIX);
        };
        std::erase_if(s.files, [&](const auto& file) { return temporary(file.first) && names.insert(file.first).second; });
        return names;
      };
      const auto earlier = temporaries(kept);
      for (const std::string& name : temporaries(after)) {
        EXPECT_TRUE(error == EIO || earlier.count(name)) << "a temporary file left: " << name;
      }
      EXPECT_TRUE(kept == after) << difference(kept, after);
    }
    const JsonReply ok = row.call(f, made);
    ASSERT_EQ(ok.status, row.success) << ok.raw;
    if (!row.within_one_run) {
      const State shown = f.state(reads);
      f.boot();
      const State restarted = f.state(reads);
      EXPECT_EQ(shown.settings, restarted.settings) << "the settings after a restart";
      EXPECT_TRUE(shown.shown == restarted.shown) << difference(shown, restarted);
    }
    f.row_made = made;
    row.done(f, ok);
  }
}

// The writing routes in two tables, each its own test (a slow machine runs them side by side):
// the sends and the Prepare and AutoPrep pages' steps, then the rest.
TEST_F(FailingWrites, SendingRoutesTellTheFailureAndKeepNothingOfIt) {
  const auto none = [](FailingWrites&) { return std::string(); };
  const WriteRow table[] = {
      {"upload", none,
       [](FailingWrites& f, const std::string&) {
         return post_multipart(f.t, "/api/process", {{"file", "art.pdf", f.pdf()}}, {{"preset_id", "p1"}});
       },
       200,
       [](FailingWrites& f, const JsonReply&) {
         const auto jobs = db::get_db(f.t.app()).query("SELECT source_path, status FROM jobs");
         ASSERT_EQ(jobs.size(), 1u);
         EXPECT_EQ(jobs[0]["status"], "ok");
         EXPECT_TRUE(fs::is_regular_file(jobs[0]["source_path"].get<std::string>()));
         EXPECT_FALSE(fs::is_empty(f.hot));
       }},
      {"settings", none, [](FailingWrites& f, const std::string&) { return f.json("PUT", "/api/settings", Json{{"alert_volume", 30}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["alert_volume"], 30); }},
      // The settings file alone refuses (the job database takes its rows): the name is not recorded.
      {"printer name", none,
       [](FailingWrites& f, const std::string&) { return f.json("PUT", "/api/settings", Json{{"printer_name", "Press 9"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_EQ(f.saved_settings()["printer_name"], "Press 9");
         EXPECT_EQ(db::get_db(f.t.app()).query("SELECT name FROM printer_names WHERE name = 'Press 9'").size(), 1u);
       },
       false, nullptr, false, false, [](FailingWrites& f, int error) { f.t.faults().fail_nth_write(1, error); }},
      {"art folder pin", [](FailingWrites& f) { fs::create_directories(f.shop.path() / "art2"); return (f.shop.path() / "art2").string(); },
       [](FailingWrites& f, const std::string& folder) { return f.json("POST", "/api/art-folders", Json{{"path", folder}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["art_folders"].size(), 2u); }},
      {"preset", none,
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/presets", Json{{"name", "Two"}, {"category", "Mugs"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["presets"].size(), 2u); }},
      {"tab order", none, [](FailingWrites& f, const std::string&) { return f.json("PUT", "/api/tab-order", Json{{"order", {"Mugs"}}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["tab_order"], Json::array({"Mugs"})); }},
      {"queue", none,
       [](FailingWrites& f, const std::string&) {
         return f.json("POST", "/api/queue", Json{{"path", (f.art / "Mug.pdf").string()}, {"preset_id", "p1"}});
       },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.rows("queue_items"), 1u); }},
      {"prepare upload", none,
       [](FailingWrites& f, const std::string&) { return post_multipart(f.t, "/api/prepare/upload", {{"file", "art.pdf", f.pdf()}}); },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(member(r, "temp_id").empty()); }, true},
      {"prepare layers", [](FailingWrites& f) { return f.placed_for_prepare(); },
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/prepare/trap", f.trap_body(id)); }, 200,
       [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(member(r, "stage"), "final"); }, true},
      {"prepare finalize", [](FailingWrites& f) { return f.layered_for_prepare(); },
       [](FailingWrites& f, const std::string& id) {
         return f.json("POST", "/api/prepare/finalize", Json{{"temp_id", id}, {"preset_id", "p1"}, {"filename", "mug.pdf"}});
       },
       200,
       [](FailingWrites& f, const JsonReply&) { f.expect_newest_source_in_library(); }, true},
      {"AutoPrep upload", none,
       [](FailingWrites& f, const std::string&) { return post_multipart(f.t, "/api/autoprep/upload", {{"file", "art.pdf", f.pdf()}}); },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(member(r, "file_id").empty()); }, true},
      {"AutoPrep prep", [](FailingWrites& f) { return f.autoprep_file(); },
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/autoprep/prep", Json{{"file_id", id}}); }, 200,
       [](FailingWrites& f, const JsonReply& r) {
         EXPECT_GT(r.body.value("size_bytes", 0), 0);
         auto got = f.t.client()->Get(member(r, "download_url"));
         ASSERT_TRUE(got);
         EXPECT_EQ(got->status, 200);
         EXPECT_EQ(got->body.size(), r.body.value("size_bytes", 0u));
       }, true},
      {"artboard element", [](FailingWrites& f) { return f.artboard(); },
       [](FailingWrites& f, const std::string& board) { return f.add_element(board); }, 200,
       [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(member(r, "elem_id").empty()); }, true},
      // A picture: its upload arrives, the artboard's own folder refuses what is made of it.
      {"artboard PNG element", [](FailingWrites& f) { return f.artboard(); },
       [](FailingWrites& f, const std::string& board) {
         std::vector<uint8_t> pixels(8 * 8 * 3, 200);
         return post_multipart(f.t, "/api/autoprep/artboard/" + board + "/element", {{"file", "logo.png", util::encode_png_rgb(8, 8, pixels)}},
                               {{"remove_bg", "0"}});
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(member(r, "source_type"), "raster") << r.raw; }, true, nullptr, false, false,
       // The form's own file is the first write; what the element is made of, the second.
       [](FailingWrites& f, int error) { f.t.faults().fail_nth_write(2, error); }},
      {"artboard export", [](FailingWrites& f) { return f.artboard_with_element(); },
       [](FailingWrites& f, const std::string& made) { return f.json("POST", f.board_url(made) + "/export", f.layout(made)); }, 200,
       [](FailingWrites& f, const JsonReply& r) {
         auto got = f.t.client()->Get(member(r, "download_url"));
         ASSERT_TRUE(got);
         EXPECT_EQ(got->status, 200);
         EXPECT_EQ(got->body.size(), r.body.value("size_bytes", 0u));
         EXPECT_GT(got->body.size(), 0u);
       }, true},
      {"artboard submit", [](FailingWrites& f) { return f.artboard_with_element(); },
       [](FailingWrites& f, const std::string& made) {
         Json body = f.layout(made);
         body["preset_id"] = "p1";
         return f.json("POST", f.board_url(made) + "/submit", body);
       },
       200,
       [](FailingWrites& f, const JsonReply&) { f.expect_newest_source_in_library(); }, true},
      // The hot folder alone refuses: the source the library took for the send goes again.
      {"upload to a failing hot folder", [](FailingWrites& f) { return f.new_art(0.3); },
       [](FailingWrites& f, const std::string& bytes) {
         return post_multipart(f.t, "/api/process", {{"file", "art.pdf", bytes}}, {{"preset_id", "p1"}});
       },
       200, [](FailingWrites& f, const JsonReply&) { f.expect_newest_source_in_library(); }, false, nullptr, false, false,
       drive_of(hot_folder)},
      {"prepare finalize to a failing hot folder", [](FailingWrites& f) { return f.layered_for_prepare(f.new_art(0.6)); },
       [](FailingWrites& f, const std::string& id) {
         return f.json("POST", "/api/prepare/finalize", Json{{"temp_id", id}, {"preset_id", "p1"}, {"filename", "mug.pdf"}});
       },
       200, [](FailingWrites& f, const JsonReply&) { f.expect_newest_source_in_library(); }, true, nullptr, false, false,
       drive_of(hot_folder)},
      {"artboard submit to a failing hot folder", [](FailingWrites& f) { return f.artboard_with_element(); },
       [](FailingWrites& f, const std::string& made) {
         Json body = f.layout(made);
         body["preset_id"] = "p1";
         body["elements"][0]["cx_pts"] = 100;  // a board no earlier row sent
         return f.json("POST", f.board_url(made) + "/submit", body);
       },
       200, [](FailingWrites& f, const JsonReply&) { f.expect_newest_source_in_library(); }, true, nullptr, false, false,
       drive_of(hot_folder)},
  };
  walk(*this, table);
}

TEST_F(FailingWrites, EveryOtherWritingRouteTellsTheFailureAndKeepsNothingOfIt) {
  const auto none = [](FailingWrites&) { return std::string(); };
  const WriteRow table[] = {
      {"designer document", none,
       [](FailingWrites& f, const std::string&) {
         return f.json("POST", "/api/designer/docs", Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}});
       },
       201, [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(member(r, "id").empty()); }},
      {"designer version", [](FailingWrites& f) { return f.design(); },
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/designer/docs/" + id + "/versions", Json::object()); },
       201,
       [](FailingWrites&, const JsonReply& r) {
         // The refused tries never became versions: this one is the first.
         EXPECT_EQ(r.body.value("n", 0), 1);
       }, false, read_of("/api/designer/docs/", "/versions")},
      {"designer part", none,
       [](FailingWrites& f, const std::string&) {
         return f.json("POST", "/api/designer/parts",
                       Json{{"name", "Travel cup"}, {"units", "mm"}, {"max_diameter_mm", 76}, {"total_height_mm", 127},
                            {"print_height_mm", 100}});
       },
       201, [](FailingWrites&, const JsonReply&) {}},
      {"problem report", none,
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/report-problem", Json{{"description", "slow"}}); }, 200,
       [](FailingWrites& f, const JsonReply& r) {
         EXPECT_TRUE(fs::is_regular_file(f.t.base_dir() / "reports" / (member(r, "report_id") + ".zip")));
       }},
      {"wizard save", none, [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/wizard/save", Json{{"machine", "Press 9"}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["machine"], "Press 9"); }},
      {"wizard finish", none,
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/wizard/finish", Json{{"eula_accepted", true}, {"site_pulse", true}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["site_pulse"], true); }},
      {"create media", [](FailingWrites& f) { fs::create_directories(f.shop.path() / "parts" / "Cups"); return (f.shop.path() / "parts" / "Cups").string(); },
       [](FailingWrites& f, const std::string& folder) { return f.json("POST", "/api/create-media", Json{{"name", "Cups"}, {"isi_folder", folder}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_TRUE(f.saved_settings()["media_printer_folders"].contains("Cups")); }},
      {"language", none, [](FailingWrites& f, const std::string&) { return f.json("PUT", "/api/language", Json{{"language", "de"}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["language"], "de"); }},
      {"config", none, [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/config", Json{{"multi_mode", true}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["multi_mode"], true); }},
      {"preset change", none,
       [](FailingWrites& f, const std::string&) { return f.json("PUT", "/api/presets/p1", Json{{"name", "Changed"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["presets"][0]["name"], "Changed"); }},
      {"site printers", none,
       [](FailingWrites& f, const std::string&) { return f.json("PUT", "/api/site/printers", Json{{"printers", Json::array({"http://10.0.0.7"})}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["site_printers"].size(), 1u); }},
      {"part group", none, [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/media/Mugs/groups", Json{{"name", "Spring"}}); },
       201, [](FailingWrites&, const JsonReply&) {}},
      {"job notes", [](FailingWrites& f) { return f.job(); },
       [](FailingWrites& f, const std::string& id) { return f.json("PUT", "/api/jobs/" + id + "/notes", Json{{"notes", "rush"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.job_row()["notes"], "rush"); }, false, read_of("/api/jobs/")},
      {"job rename", [](FailingWrites& f) { return f.job(); },
       [](FailingWrites& f, const std::string& id) { return f.json("PUT", "/api/jobs/" + id + "/rename", Json{{"new_name", "Other.pdf"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.job_row()["filename"], "Other.pdf"); }, false, read_of("/api/jobs/")},
      {"job delete", [](FailingWrites& f) { return f.job(); },
       [](FailingWrites& f, const std::string& id) { return f.json("DELETE", "/api/jobs/" + id, Json::object()); }, 200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_TRUE(db::get_db(f.t.app()).query("SELECT id FROM jobs WHERE id = ?", {f.row_made}).empty());
       }},
      {"designer document change", [](FailingWrites& f) { return f.design(); },
       [](FailingWrites& f, const std::string& id) {
         return f.json("PUT", "/api/designer/docs/" + id, Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Cup"}, {"partId", "p1"}}}});
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(member(r, "name"), "Cup"); }, false, read_of("/api/designer/docs/")},
      {"designer tile", [](FailingWrites& f) { return f.design(); },
       [](FailingWrites& f, const std::string& id) {
         return call_json(f.t, "PUT", "/api/designer/docs/" + id + "/tiles/art/2_3", zlib_of("pixels"), {}, "application/octet-stream");
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(member(r, "tile"), "2_3"); }, false, read_of("/api/designer/docs/", "/tiles")},
      {"font upload", none,
       [](FailingWrites& f, const std::string&) {
         FontSpec font;
         font.family = "Tollmark Sans";
         font.style = "Regular";
         font.postscript = "TollmarkSans";
         return call_json(f.t, "POST", "/api/designer/fonts", font_file(font), {}, "application/octet-stream");
       },
       200, [](FailingWrites&, const JsonReply&) {}},
      {"queue change", [](FailingWrites& f) { return f.queued(); },
       [](FailingWrites& f, const std::string& id) { return f.json("PUT", "/api/queue/" + id, Json{{"quantity", 5}, {"notes", "rush"}}); },
       200,
       [](FailingWrites& f, const JsonReply&) {
         const auto items = db::get_db(f.t.app()).query("SELECT quantity FROM queue_items WHERE id = ?", {f.row_made});
         ASSERT_EQ(items.size(), 1u);
         EXPECT_EQ(items[0]["quantity"], 5);
       },
       false, read_of("/api/queue/")},
      {"file settings", [](FailingWrites& f) { return f.art.string(); },
       [](FailingWrites& f, const std::string& folder) {
         return f.json("POST", "/api/file-settings/Mugs/Mug.pdf?folder=" + folder, Json{{"settings", {{"copies", 5}}}});
       },
       200, [](FailingWrites&, const JsonReply&) {}, false, read_of("/api/file-settings/Mugs/Mug.pdf?folder=")},
      {"file note", [](FailingWrites& f) { return f.art.string(); },
       [](FailingWrites& f, const std::string& folder) {
         return f.json("POST", "/api/file-notes/Mugs/Mug.pdf?folder=" + folder, Json{{"note", "rush"}});
       },
       200, [](FailingWrites&, const JsonReply&) {}, false, read_of("/api/file-notes/Mugs/Mug.pdf?folder=")},
      {"designer part change", [](FailingWrites& f) { return f.designer_part("Cup"); },
       [](FailingWrites& f, const std::string& part) {
         return f.json("PUT", "/api/designer/parts/" + part,
                       Json{{"name", "Cup"}, {"units", "mm"}, {"max_diameter_mm", 80}, {"total_height_mm", 127}, {"print_height_mm", 100}});
       },
       200, [](FailingWrites&, const JsonReply&) {}},
      {"designer part delete", [](FailingWrites& f) { return f.designer_part("Bowl"); },
       [](FailingWrites& f, const std::string& part) { return f.json("DELETE", "/api/designer/parts/" + part, Json::object()); },
       200, [](FailingWrites&, const JsonReply&) {}},
      {"manual ISI assign", [](FailingWrites& f) { return f.job() + "|" + f.ripped().string(); },
       [](FailingWrites& f, const std::string& made) {
         return f.json("POST", "/api/parse-isi-to-job", Json{{"job_id", made.substr(0, made.find('|'))}, {"path", made.substr(made.find('|') + 1)}});
       },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_FALSE(f.job_row()["isi_path"].get<std::string>().empty()); }},
      {"send from an art folder", none,
       [](FailingWrites& f, const std::string&) {
         return f.json("POST", "/api/process-file", Json{{"path", (f.art / "Mug.pdf").string()}, {"preset_id", "p1"}});
       },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.job_row()["status"], "ok"); }},
      {"job settings", [](FailingWrites& f) { return f.job(); },
       [](FailingWrites& f, const std::string& id) { return f.json("PUT", "/api/jobs/" + id + "/settings", Json{{"notes", "slow"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.job_row()["notes"], "slow"); }, false, read_of("/api/jobs/")},
      {"jobs bulk delete", [](FailingWrites& f) { return f.job(); },
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/jobs/bulk-delete", Json{{"ids", {id}}}); }, 200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_TRUE(db::get_db(f.t.app()).query("SELECT id FROM jobs WHERE id = ?", {f.row_made}).empty());
       }},
      // Last: these two take the part and the preset the rows above use.
      {"rename tab", none,
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/rename-tab", Json{{"old", "Mugs"}, {"new", "Plates"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_EQ(f.saved_settings()["presets"][0]["assigned_categories"], Json::array({"Plates"}));
       }},
      {"preset delete", none, [](FailingWrites& f, const std::string&) { return f.json("DELETE", "/api/presets/p1", Json::object()); },
       200,
       [](FailingWrites& f, const JsonReply&) {
         // A deleted preset is kept hidden (its folder stays in the RIP).
         const Json saved = f.saved_settings();
         for (const Json& preset : saved["presets"])
           if (preset["id"] == "p1") {
             EXPECT_EQ(preset.value("hidden", false), true) << preset.dump();
           }
       }},
  };
  walk(*this, table);
}

// A designer job's outcome as the table reads a reply: its result when done (200), its code when
// it failed (507 for a full disk, else 500). The job's record carries a code, which the page words.
JsonReply job_outcome(FailingWrites& f, const JsonReply& posted) {
  if (posted.status != 202 || member(posted, "job").empty()) return posted;
  const std::string url = "/api/designer/jobs/" + member(posted, "job");
  JsonReply last;
  std::string state;
  if (!eventually(
          [&] {
            last = call_json(f.t, "GET", url);
            state = member(last, "state");
            return state == "done" || state == "failed";
          },
          60)) {
    ADD_FAILURE() << "the job did not end: " << last.raw;
    return last;
  }
  if (state == "done") return JsonReply{200, last.body["result"], last.body["result"].dump(), {}};
  const Json error = last.body["error"];
  const std::string code = error.value("code", "");
  const Json body{{"code", code}, {"error", error.dump()}};
  return JsonReply{code == "disk_full" ? 507 : 500, body, body.dump(), {}};
}

TEST_F(FailingWrites, ItemPartAndDesignerRoutesTellTheFailureAndKeepNothingOfIt) {
  const auto none = [](FailingWrites&) { return std::string(); };
  const auto waiting = [](FailingWrites& f) { return f.waiting(); };
  // A group of the part Mugs: its id.
  const auto group = [](FailingWrites& f) {
    auto r = f.json("POST", "/api/media/Mugs/groups", Json{{"name", "Spring"}});
    EXPECT_EQ(r.status, 201) << r.raw;
    return r.body["group"].value("id", "");
  };
  const Json device = Json{{"device", "device-one"}};
  const WriteRow table[] = {
      {"unassigned send", waiting,
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}}); },
       200,
       [](FailingWrites& f, const JsonReply& r) {
         EXPECT_EQ(r.body["results"][0]["ok"], true) << r.raw;
         EXPECT_TRUE(fs::is_regular_file(f.t.base_dir() / "printer" / "Mug.isi"));
       },
       false, [](const std::string&) { return std::vector<std::string>{"/api/unassigned"}; }, true},
      {"unassigned delete", waiting,
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/unassigned/delete", Json{{"ids", {id}}}); }, 200,
       [](FailingWrites& f, const JsonReply& r) {
         EXPECT_EQ(r.body["results"][0]["ok"], true) << r.raw;
         EXPECT_FALSE(fs::exists(f.t.base_dir() / "rip_out" / "Mug.isi"));
       },
       false, [](const std::string&) { return std::vector<std::string>{"/api/unassigned"}; }, true},
      {"queue upload version", [](FailingWrites& f) { return f.queued(); },
       [](FailingWrites& f, const std::string& id) {
         return post_multipart(f.t, "/api/queue/" + id + "/upload-version", {{"file", "Mug v2.pdf", f.pdf()}});
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body.value("version", 0), 2) << r.raw; }, false, read_of("/api/queue/")},
      {"queue reorder", [](FailingWrites& f) { return f.queued() + "," + f.queued(); },
       [](FailingWrites& f, const std::string& ids) {
         const auto comma = ids.find(',');
         return f.json("POST", "/api/queue/reorder",
                       Json{{"ids", {std::stoll(ids.substr(comma + 1)), std::stoll(ids.substr(0, comma))}}});
       },
       200,
       [](FailingWrites& f, const JsonReply&) {
         const auto comma = f.row_made.find(',');
         const auto order = [&](const std::string& id) {
           return db::get_db(f.t.app()).query("SELECT sort_order FROM queue_items WHERE id = ?", {std::stoll(id)})[0]["sort_order"];
         };
         EXPECT_LT(order(f.row_made.substr(comma + 1)), order(f.row_made.substr(0, comma)));
       }},
      {"part group rename", group,
       [](FailingWrites& f, const std::string& id) { return f.json("PUT", "/api/media/Mugs/groups/" + id, Json{{"name", "Summer"}}); },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body["group"]["name"], "Summer") << r.raw; }},
      {"job group", [group](FailingWrites& f) { return f.job() + "|" + group(f); },
       [](FailingWrites& f, const std::string& made) {
         return f.json("PUT", "/api/jobs/" + made.substr(0, made.find('|')) + "/group", Json{{"group", made.substr(made.find('|') + 1)}});
       },
       200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_EQ(db::get_db(f.t.app()).query("SELECT * FROM job_groups").size(), 1u);
       }},
      {"job remove", [](FailingWrites& f) { return f.job(); },
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/jobs/" + id + "/remove", Json{{"force", true}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_FALSE(f.job_row()["removed_at"].get<std::string>().empty()); }, false,
       read_of("/api/jobs/")},
      {"part group delete", [](FailingWrites& f) { return call_json(f.t, "GET", "/api/media/Mugs/groups").body["groups"].begin().key(); },
       [](FailingWrites& f, const std::string& id) { return f.json("DELETE", "/api/media/Mugs/groups/" + id, Json::object()); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.rows("part_groups"), 1u); }},
      {"art drop", none,
       [](FailingWrites& f, const std::string&) { return post_multipart(f.t, "/api/art-drop", {{"file", "Dropped.pdf", f.pdf()}}); },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body["files"].size(), 1u) << r.raw; }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/art-drop"}; }},
      // The dropped file arrives (the form's temporary file is written) and the file library's
      // drive alone fails.
      {"art drop into the library", none,
       [](FailingWrites& f, const std::string&) { return post_multipart(f.t, "/api/art-drop", {{"file", "Dropped4.pdf", f.new_art(0.4)}}); },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body["files"].size(), 1u) << r.raw; }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/art-drop"}; }, false, false, drive_of(file_library)},
      {"art drop delete", [](FailingWrites& f) { return f.art_dropped("Gone.pdf", 0.7); },
       [](FailingWrites& f, const std::string& id) { return f.art_drop_delete(id); }, 200,
       [](FailingWrites& f, const JsonReply&) { f.expect_no_drop(f.row_made); }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/art-drop"}; }},
      // The row goes and the file library's drive alone refuses the removal of its file: the row
      // comes back. A full drive takes the removal.
      {"art drop delete whose file the library keeps", [](FailingWrites& f) { return f.art_dropped("Kept.pdf", 0.8); },
       [](FailingWrites& f, const std::string& id) { return f.art_drop_delete(id); }, 200,
       [](FailingWrites& f, const JsonReply&) { f.expect_no_drop(f.row_made); }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/art-drop"}; }, false, true, drive_of(file_library), true},
      {"ink set", none,
       [](FailingWrites& f, const std::string&) {
         return f.json("POST", "/api/printer/ink-set",
                       Json{{"channels", {Json{{"name", "black"}, {"enabled", true}, {"channels", 2}}}}, {"primer", false}, {"source", "manual"}});
       },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["ink_set"]["source"], "manual"); }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/printer/ink-set"}; }},
      {"designer lock", [](FailingWrites& f) { return f.design(); },
       [device](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/designer/docs/" + id + "/lock", device); }, 200,
       [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(r.body["lock"].is_null()) << r.raw; }, false, read_of("/api/designer/docs/")},
      {"designer picture",
       [](FailingWrites& f) {
         const std::string id = f.design();
         auto r = f.json("POST", "/api/designer/docs/" + id + "/versions", Json::object());
         EXPECT_EQ(r.status, 201) << r.raw;
         return id;
       },
       [](FailingWrites& f, const std::string& id) {
         return call_json(f.t, "PUT", "/api/designer/docs/" + id + "/versions/1/pictures/front",
                          std::string("\x89PNG\r\n\x1a\n", 8) + "picture", {}, "image/png");
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body.value("side", ""), "front") << r.raw; }, false,
       read_of("/api/designer/docs/", "/versions")},
      {"designer place",
       [](FailingWrites& f) {
         const std::string doc = f.design();
         const std::string upload = util::uuid4_hex();
         const fs::path dir = designer::place_upload_dir(f.t.app(), upload);
         fs::create_directories(dir);
         EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), dir / "data", f.pdf()).ok());
         const Json meta = {{"state", "done"}, {"name", "Mug.pdf"}, {"kind", "pdf"}, {"bytes", f.pdf().size()},
                            {"created_at", "2026-01-01T00:00:00Z"}, {"finished_at", "2026-01-01T00:00:00Z"}, {"file", "data"}};
         EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), dir / "meta.json", meta.dump()).ok());
         return doc + "|u_" + upload;
       },
       [](FailingWrites& f, const std::string& made) {
         const std::string doc = made.substr(0, made.find('|'));
         return job_outcome(f, f.json("POST", "/api/designer/docs/" + doc + "/place",
                                      Json{{"item", made.substr(made.find('|') + 1)}, {"layer_id", "art2"}, {"width_in", 1},
                                           {"height_in", 1}, {"ppi", 72}}));
       },
       200,
       [](FailingWrites& f, const JsonReply&) {
         auto placed = call_json(f.t, "GET", "/api/designer/docs/" + f.row_made.substr(0, f.row_made.find('|')) + "/placed");
         EXPECT_EQ(placed.body["placed"].size(), 1u) << placed.raw;
       },
       false, [](const std::string& made) { return std::vector<std::string>{"/api/designer/docs/" + made.substr(0, made.find('|')) + "/placed"}; }},
      {"usage",
       [](FailingWrites& f) {
         f.t.app().settings.update([](Json& d) {
           d["usage_analytics"] = true;
           d["onboarding_completed"] = true;
         });
         EXPECT_FALSE(f.t.app().settings.save());
         return std::string();
       },
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/usage", Json{{"event", "page_view"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_FALSE(f.saved_settings().value("install_id", "").empty());
         EXPECT_TRUE(fs::is_regular_file(f.t.base_dir() / "usage-outbox.json"));
       }},
      {"legal accept",
       [](FailingWrites& f) {
         EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), f.t.base_dir() / "EULA.txt", "End user licence\nVersion 3.1, 2026\n").ok());
         return std::string();
       },
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/legal/accept", Json::object()); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["eula_accepted_version"], "3.1"); }},
      {"data notice dismiss",
       [](FailingWrites& f) {
         web::add_data_notice(f.t.app(), "db_reset");
         const JsonReply r = call_json(f.t, "GET", "/api/data-notices");
         EXPECT_EQ(r.body["notices"].size(), 1u) << r.raw;
         return r.body["notices"][0]["id"].dump();
       },
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/data-notices/dismiss", Json{{"id", Json::parse(id)}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_TRUE(f.saved_settings()["data_notices"].empty()); }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/data-notices"}; }},
      {"profiles in use", none,
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/profiles-in-use/set", Json{{"group", "single:p1"}, {"in_use", false}}); },
       200, [](FailingWrites&, const JsonReply&) {}},
      // The backup of the current settings is written, the settings file then refuses.
      {"wizard import whose settings save is refused",
       [](FailingWrites& f) {
         const fs::path old = f.t.base_dir() / "old_install";
         fs::create_directories(old);
         EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), old / "tollmark_config.json", Json{{"machine", "Press 7"}, {"onyx_root", (f.shop.path() / "rip").string()}}.dump()).ok());
         return old.string();
       },
       [](FailingWrites& f, const std::string& old) { return f.json("POST", "/api/wizard/import", Json{{"path", old}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["machine"], "Press 7"); },
       false, nullptr, false, false, [](FailingWrites& f, int error) { f.t.faults().fail_nth_write(2, error); }},
      // The same with a backup of earlier settings there: a refused import keeps it as it was.
      {"wizard import whose settings save is refused, beside an earlier backup",
       [](FailingWrites& f) {
         const fs::path old = f.t.base_dir() / "old_install_2";
         fs::create_directories(old);
         EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), old / "tollmark_config.json", Json{{"machine", "Press 8"}, {"onyx_root", (f.shop.path() / "rip").string()}}.dump()).ok());
         EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), f.t.base_dir() / "tollmark_config.backup.json", Json{{"machine", "Press 1"}}.dump()).ok());
         return old.string();
       },
       [](FailingWrites& f, const std::string& old) { return f.json("POST", "/api/wizard/import", Json{{"path", old}}); }, 200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_EQ(f.saved_settings()["machine"], "Press 8");
         const auto backup = test::read_file(f.t.base_dir() / "tollmark_config.backup.json");
         EXPECT_NE(backup.value_or("").find("Press 7"), std::string::npos) << "the settings before the import: " << backup.value_or("");
       },
       false, nullptr, false, false, [](FailingWrites& f, int error) { f.t.faults().fail_nth_write(2, error); }},
      {"wizard import",
       [](FailingWrites& f) {
         const fs::path old = f.t.base_dir() / "old_install";
         fs::create_directories(old);
         EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), old / "tollmark_config.json", Json{{"machine", "Press 7"}, {"onyx_root", (f.shop.path() / "rip").string()}}.dump()).ok());
         return old.string();
       },
       [](FailingWrites& f, const std::string& old) { return f.json("POST", "/api/wizard/import", Json{{"path", old}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["machine"], "Press 7"); }},
      {"scan", [](FailingWrites& f) { return (f.shop.path() / "rip").string(); },
       [](FailingWrites& f, const std::string& root) { return f.json("POST", "/api/scan", Json{{"path", root}}); }, 200,
       [](FailingWrites&, const JsonReply& r) { EXPECT_GE(r.body.value("count", 0), 1) << r.raw; }},
      {"profile change",
       [](FailingWrites& f) {
         // A preset folder named as the RIP names a profile's: the scan gives its presets that profile.
         fs::create_directories(f.shop.path() / "rip" / "Gloss_998x750");
         auto r = f.json("POST", "/api/scan", Json{{"path", (f.shop.path() / "rip").string()}});
         EXPECT_EQ(r.status, 200) << r.raw;
         return std::string("gloss");
       },
       [](FailingWrites& f, const std::string& key) { return f.json("PUT", "/api/profiles/" + key, Json{{"code", "GL"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["profile_codes"]["gloss"], "GL"); }},
      {"profile assign", [](FailingWrites&) { return std::string("gloss"); },
       [](FailingWrites& f, const std::string& key) { return f.json("POST", "/api/profiles/" + key + "/assign", Json{{"tab", "Mugs"}}); },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body["assigned"], true) << r.raw; }},
      {"profiles in use list", none,
       [](FailingWrites& f, const std::string&) { return f.json("PUT", "/api/profiles-in-use", Json{{"groups", {"single:p1"}}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["profiles_in_use"], Json::array({"single:p1"})); }},
      {"file settings delete",
       [](FailingWrites& f) {
         auto r = f.json("POST", "/api/file-settings/Mugs/Mug.pdf?folder=" + f.art.string(), Json{{"settings", {{"copies", 5}}}});
         EXPECT_EQ(r.status, 200) << r.raw;
         return f.art.string();
       },
       [](FailingWrites& f, const std::string& folder) {
         return f.json("DELETE", "/api/file-settings/Mugs/Mug.pdf?folder=" + folder, Json::object());
       },
       200, [](FailingWrites&, const JsonReply&) {}, false, read_of("/api/file-settings/Mugs/Mug.pdf?folder=")},
      {"designer unlock",
       [device](FailingWrites& f) {
         const std::string id = f.design();
         auto r = f.json("POST", "/api/designer/docs/" + id + "/lock", device);
         EXPECT_EQ(r.status, 200) << r.raw;
         return id;
       },
       [](FailingWrites& f, const std::string& id) {
         return call_json(f.t, "DELETE", "/api/designer/docs/" + id + "/lock", "{}", {{"X-Designer-Device", "device-one"}});
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_TRUE(r.body["lock"].is_null()) << r.raw; }, false, read_of("/api/designer/docs/"),
       false, false, nullptr, false, true},
      {"art folder unpin", none,
       [](FailingWrites& f, const std::string&) { return f.json("DELETE", "/api/art-folders", Json{{"path", f.art.string()}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_TRUE(f.saved_settings()["art_folders"].empty()); }},
      // Last: these two take the part the rows above use.
      {"preset on several parts", none,
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/presets/p1/assign-multi", Json{{"tabs", {"Cups"}}}); },
       200, [](FailingWrites& f, const JsonReply&) {
         const Json saved = f.saved_settings();
         for (const Json& preset : saved.at("presets"))
           if (preset["id"] == "p1") {
             EXPECT_EQ(preset["assigned_categories"].size(), 2u) << preset;
           }
       }},
      {"delete tab", none,
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/delete-tab", Json{{"category", "Mugs"}}); }, 200,
       [](FailingWrites& f, const JsonReply&) { EXPECT_FALSE(f.saved_settings()["media_printer_folders"].contains("Mugs")); }},
  };
  walk(*this, table);
}

// A design with one raster layer "t" of a 4 x 4 painted tile, and its version 1.
std::string design_with_version(FailingWrites& f) {
  const std::string id = f.design();
  std::string raw(512 * 512 * 5, '\0');
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 4; ++x) raw[(y * 512 + x) * 5 + 3] = raw[(y * 512 + x) * 5 + 4] = '\xff';
  auto tile = call_json(f.t, "PUT", "/api/designer/docs/" + id + "/tiles/t/0_0", zlib_of(raw), {}, "application/octet-stream");
  EXPECT_EQ(tile.status, 200) << tile.raw;
  auto version = f.json("POST", "/api/designer/docs/" + id + "/versions", Json::object());
  EXPECT_EQ(version.status, 201) << version.raw;
  return id;
}

Json print_doc() {
  return Json::parse(R"({"format":"quarvel-designer-print","version":3,"width_in":2,"height_in":1,"layers":[)"
                     R"({"id":"r","kind":"raster","layer":"t","pixels":[4,4],"x_in":0.5,"y_in":0.25,"width_in":0.5,"height_in":0.5}],)"
                     R"("plates":{},"name":"Mug"})");
}

// An adopted row: a ripped file sent from the Unassigned card to the part's printer folder, with
// the recipe the printer keeps beside it. Its job id.
std::string adopted(FailingWrites& f) {
  const std::string item = f.waiting();
  auto r = f.json("POST", "/api/unassigned/send", Json{{"ids", {item}}, {"part", "Mugs"}});
  EXPECT_EQ(r.body["results"][0]["ok"], true) << r.raw;
  const std::string sent = r.body["results"][0].value("sent_name", "");
  const fs::path recipe = f.t.base_dir() / "printer" / (fs::path(sent).stem().string() + ".XML");
  EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), recipe, "<?xml version='1.0'?><PrintRecipe><UsePartDefault>false</UsePartDefault>"
                                                  "<PrinterSettings><PrintGap>2.5</PrintGap>"
                                                  "</PrinterSettings></PrintRecipe>").ok());
  return r.body["results"][0].value("job_id", "");
}

// An object mask over a 72 x 72 px element: its left half kept.
Json mask_body() {
  prep::RgbaRaster mask{72, 72, std::vector<uint8_t>(72 * 72 * 4, 0)};
  for (size_t i = 0; i < mask.px.size(); i += 4) {
    mask.px[i + 3] = 255;
    if ((i / 4) % 72 < 36) mask.px[i] = mask.px[i + 1] = mask.px[i + 2] = 255;
  }
  return Json{{"mask_png", util::base64_encode(prep::encode_png_rgba(mask, 1))}};
}

// "<board>/<element>" of a raster element rasterized from a painted inch at 72 dpi.
std::string raster_element(FailingWrites& f) {
  const std::string made = f.artboard_with_element();
  auto r = f.json("POST", f.board_url(made) + "/element/" + made.substr(made.find('/') + 1) + "/rasterize", Json{{"dpi", 72}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return made.substr(0, made.find('/')) + "/" + member(r, "elem_id");
}

TEST_F(FailingWrites, JobFileDesignerAndArtboardActionsTellTheFailureAndKeepNothingOfIt) {
  const WriteRow table[] = {
      {"jobs files delete",
       [](FailingWrites& f) {
         const std::string id = f.job();
         // Sent long ago: the RIP is no longer at work on it.
         db::get_db(f.t.app()).execute("UPDATE jobs SET timestamp = '2020-01-01 09:00:00' WHERE id = ?", {id});
         return id;
       },
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/jobs/files-delete", Json{{"job_ids", {id}}}); }, 200,
       [](FailingWrites& f, const JsonReply& r) {
         EXPECT_EQ(r.body["deleted"], Json::array({f.row_made})) << r.raw;
         EXPECT_FALSE(f.job_row()["files_deleted_at"].get<std::string>().empty());
       },
       false, read_of("/api/jobs/")},
      {"recipe keep", adopted,
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/jobs/" + id + "/recipe/keep", Json::object()); }, 200,
       [](FailingWrites& f, const JsonReply& r) {
         EXPECT_EQ(r.body["created"], true) << r.raw;
         EXPECT_EQ(f.rows("job_recipes"), 1u);
       },
       false, read_of("/api/jobs/", "/recipe")},
      {"adopted delete", adopted,
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/adopted/delete", Json{{"ids", {id}}}); }, 200,
       [](FailingWrites& f, const JsonReply& r) {
         EXPECT_EQ(r.body["results"][0]["ok"], true) << r.raw;
         EXPECT_TRUE(db::get_db(f.t.app()).query("SELECT id FROM jobs WHERE id = ?", {f.row_made}).empty());
       },
       false, nullptr, true},
      {"designer profile update", [](FailingWrites&) { return std::string("p1"); },
       [](FailingWrites& f, const std::string& id) { return f.json("PUT", "/api/designer/profiles/" + id, Json{{"pass_through", true}}); },
       200, [](FailingWrites& f, const JsonReply&) { EXPECT_EQ(f.saved_settings()["designer_pass_through"]["p1"], true); }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/designer/profiles"}; }},
      {"designer part confirm",
       [](FailingWrites& f) {
         const fs::path root = f.shop.path() / "parts_root";
         fs::create_directories(root / "Cup");
         EXPECT_TRUE(platform::write_file_atomic(f.t.app().files(), root / "Cup" / "Cup.KSJ", "KSJ,M,0,100,80").ok());
         f.t.app().settings.update([&](Json& d) { d["autoprep_parts_root"] = root.string(); });
         EXPECT_FALSE(f.t.app().settings.save());
         return std::string("Cup");
       },
       [](FailingWrites& f, const std::string& part) {
         return f.json("POST", "/api/designer/parts/" + part + "/confirm",
                       Json{{"max_diameter_mm", 80}, {"total_height_mm", 100}, {"print_height_mm", 90}});
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body["sizes_confirmed"], true) << r.raw; }},
      {"designer compile", design_with_version,
       [](FailingWrites& f, const std::string& id) {
         return job_outcome(f, f.json("POST", "/api/designer/docs/" + id + "/compile", Json{{"print_doc", print_doc()}}));
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(r.body.empty()) << r.raw; }, false,
       read_of("/api/designer/docs/", "/versions")},
      {"designer send", design_with_version,
       [](FailingWrites& f, const std::string& id) {
         return job_outcome(f, f.json("POST", "/api/designer/docs/" + id + "/send",
                                      Json{{"print_doc", print_doc()}, {"part", "Mugs"}, {"version", 1}}));
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(member(r, "send_id").empty()) << r.raw; }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/designer/sends"}; }},
      {"designer send to a failing library", design_with_version,
       [](FailingWrites& f, const std::string& id) {
         Json doc = print_doc();
         doc["layers"][0]["x_in"] = 1.25;  // a print no earlier row sent
         return job_outcome(f, f.json("POST", "/api/designer/docs/" + id + "/send",
                                      Json{{"print_doc", doc}, {"part", "Mugs"}, {"version", 1}}));
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(member(r, "send_id").empty()) << r.raw; }, false,
       [](const std::string&) { return std::vector<std::string>{"/api/designer/sends"}; }, false, false,
       drive_of(file_library)},
      {"artboard element duplicate", [](FailingWrites& f) { return f.artboard_with_element(); },
       [](FailingWrites& f, const std::string& made) {
         return f.json("POST", f.board_url(made) + "/element/" + made.substr(made.find('/') + 1) + "/duplicate", Json::object());
       },
       200,
       [](FailingWrites& f, const JsonReply& r) {
         const std::string elem = member(r, "elem_id");
         ASSERT_FALSE(elem.empty()) << r.raw;
         auto got = f.t.client()->Get(f.board_url(f.row_made) + "/element/" + elem + "/source");
         ASSERT_TRUE(got);
         EXPECT_EQ(got->status, 200);
       },
       true},
      {"artboard element delete", [](FailingWrites& f) { return f.artboard_with_element(); },
       [](FailingWrites& f, const std::string& made) {
         return call_json(f.t, "DELETE", f.board_url(made) + "/element/" + made.substr(made.find('/') + 1));
       },
       200,
       [](FailingWrites& f, const JsonReply& r) {
         EXPECT_EQ(r.body.value("ok", false), true) << r.raw;
         auto got = f.t.client()->Get(f.board_url(f.row_made) + "/element/" + f.row_made.substr(f.row_made.find('/') + 1) + "/source");
         ASSERT_TRUE(got);
         EXPECT_EQ(got->status, 404);
       },
       true, nullptr, false, true, nullptr, true},
      {"artboard element rasterize", [](FailingWrites& f) { return f.artboard_with_element(); },
       [](FailingWrites& f, const std::string& made) {
         return f.json("POST", f.board_url(made) + "/element/" + made.substr(made.find('/') + 1) + "/rasterize", Json{{"dpi", 72}});
       },
       200,
       [](FailingWrites& f, const JsonReply& r) {
         auto got = f.t.client()->Get(member(r, "thumb_url"));
         ASSERT_TRUE(got);
         EXPECT_EQ(got->status, 200);
       },
       true},
      {"artboard element background", raster_element,
       [](FailingWrites& f, const std::string& made) {
         return f.json("POST", f.board_url(made) + "/element/" + made.substr(made.find('/') + 1) + "/background",
                       Json{{"remove_bg", true}, {"bg_tolerance", 20}});
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body["background_removed"], true) << r.raw; }, true},
      {"artboard element mask", raster_element,
       [](FailingWrites& f, const std::string& made) {
         return f.json("POST", f.board_url(made) + "/element/" + made.substr(made.find('/') + 1) + "/background/mask", mask_body());
       },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(r.body["bg_mode"], "object") << r.raw; }, true},
  };
  walk(*this, table);
}

// The routes whose first change on disk is a new folder, a removal or a rename (the rows above make
// folders too, on their way to writes).
TEST_F(FailingWrites, FoldersRemovalsAndRenamesTellTheFailureAndKeepNothingOfIt) {
  const auto none = [](FailingWrites&) { return std::string(); };
  const WriteRow table[] = {
      {"designer tile delete",
       [](FailingWrites& f) {
         const std::string id = f.design();
         auto tile = call_json(f.t, "PUT", "/api/designer/docs/" + id + "/tiles/art/2_3", zlib_of("pixels"), {}, "application/octet-stream");
         EXPECT_EQ(tile.status, 200) << tile.raw;
         // The delete records its time: one in the same second as the tile's upload would find
         // the row as it is and write nothing to the database.
         db::get_db(f.t.app()).execute("UPDATE designer_docs SET updated_at = '2026-01-01T00:00:00Z' WHERE id = ?", {id});
         return id;
       },
       [](FailingWrites& f, const std::string& id) {
         return call_json(f.t, "DELETE", "/api/designer/docs/" + id + "/tiles/art/2_3", "", {}, "application/octet-stream");
       },
       200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_EQ(call_json(f.t, "GET", "/api/designer/docs/" + f.row_made + "/tiles/art/2_3").status, 404);
       },
       false, read_of("/api/designer/docs/", "/tiles")},
      {"designer upload start", none,
       [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/designer/uploads", Json{{"name", "a.pdf"}, {"bytes", 10}}); },
       201, [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(member(r, "id").empty()) << r.raw; }},
      {"artboard new", none, [](FailingWrites& f, const std::string&) { return f.json("POST", "/api/autoprep/artboard/new", Json::object()); },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_FALSE(member(r, "artboard_id").empty()) << r.raw; }, true},
      {"prepare configure", [](FailingWrites& f) { return f.upload_for_prepare(); },
       [](FailingWrites& f, const std::string& id) {
         return f.json("POST", "/api/prepare/configure", Json{{"temp_id", id}, {"artboard_w_in", 2}, {"artboard_h_in", 2}});
       },
       200, [](FailingWrites&, const JsonReply&) {}, true},
      {"artboard preview", [](FailingWrites& f) { return f.artboard_with_element(); },
       [](FailingWrites& f, const std::string& made) { return f.json("POST", f.board_url(made) + "/preview", f.layout(made)); }, 200,
       [](FailingWrites&, const JsonReply& r) { EXPECT_TRUE(r.body.contains("coverage")) << r.raw; }, true},
      {"create media with its new folder",
       [](FailingWrites& f) {
         fs::create_directories(f.shop.path() / "parts");
         return (f.shop.path() / "parts" / "Bowls").string();
       },
       [](FailingWrites& f, const std::string& folder) {
         return f.json("POST", "/api/create-media", Json{{"name", "Bowls"}, {"isi_folder", folder}, {"create_folder", true}});
       },
       200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_TRUE(f.saved_settings()["media_printer_folders"].contains("Bowls"));
         EXPECT_TRUE(fs::is_directory(f.row_made));
       }},
      {"designer upload finish",
       [](FailingWrites& f) { return f.designer_upload(); },
       [](FailingWrites& f, const std::string& id) { return f.json("POST", "/api/designer/uploads/" + id + "/finish", Json::object()); },
       200, [](FailingWrites&, const JsonReply& r) { EXPECT_EQ(member(r, "kind"), "pdf") << r.raw; }, false,
       read_of("/api/designer/uploads/")},
      {"designer upload delete",
       [](FailingWrites& f) { return f.designer_upload(); },
       [](FailingWrites& f, const std::string& id) { return f.json("DELETE", "/api/designer/uploads/" + id, Json::object()); },
       200,
       [](FailingWrites& f, const JsonReply&) {
         EXPECT_EQ(call_json(f.t, "GET", "/api/designer/uploads/" + f.row_made).status, 404);
       },
       false, read_of("/api/designer/uploads/"), false, true, nullptr, true},
  };
  walk(*this, table);
}

// The routes that read an uploaded file before they take it, given one they cannot use (a damaged
// PDF, no PDF, an empty file): a refusal that names no path of this PC (nor a name the program gave
// the file) and keeps nothing of it, no file and no row. A send of such a file is a failed job, told
// without a path either.
// Writers whose temporary file a failing disk keeps (its removal refused too): each keeps it under
// the program's one temporary form, so the next start's sweep takes it and the folder is as it was.
TEST_F(FailingWrites, ATemporaryFileAFailingDiskKeepsIsTakenByTheNextStart) {
  const auto listing = [](const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      names.insert(it->path().lexically_relative(folder).string());
    return names;
  };
  const std::string pdf_bytes = pdf();
  const std::string digest = util::sha256_hex(pdf_bytes);
  struct Case {
    const char* name;
    fs::path folder;  // where the write fails
    std::function<void()> write;
  };
  const Case cases[] = {
      {"font upload", designer::fonts_folder(t.app()) / designer::FONT_UPLOAD_DIR,
       [&] {
         FontSpec font;
         font.family = "Tollmark Sans";
         font.postscript = "TollmarkSans";
         call_json(t, "POST", "/api/designer/fonts", font_file(font), {}, "application/octet-stream");
       }},
      {"queue item version", art,
       [&] {
         const std::string id = queued();
         post_multipart(t, "/api/queue/" + id + "/upload-version", {{"file", "Mug v2.pdf", pdf_bytes}});
       }},
      {"file library copy", db::library_root(t.app()) / digest.substr(0, db::LIBRARY_SHARD_CHARS) / digest,
       [&] { db::library_put_ex(t.app(), (art / "Mug.pdf").string()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    const auto before = listing(c.folder);
    t.faults().fail_writes_under(c.folder, EIO);
    c.write();
    t.faults().stop_failing();
    EXPECT_NE(listing(c.folder), before) << "the failing disk kept the temporary file";
    app::sweep_leftovers(t.app());
    EXPECT_EQ(listing(c.folder), before);
  }
}

TEST_F(FailingWrites, AnUnusableUploadIsRefusedWithoutAPathAndLeavesNothing) {
  const std::string board = artboard();
  const std::pair<std::string, bool> routes[] = {{"/api/prepare/upload", true},
                                                 {"/api/autoprep/upload", true},
                                                 {"/api/autoprep/artboard/" + board + "/element", true},
                                                 {"/api/process", false}};
  const std::pair<const char*, std::string> files[] = {
      {"damaged", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\ntrailer garbage"},
      {"no PDF", "just some words, no document"},
      {"empty", ""}};
  for (const auto& [path, refused] : routes) {
    for (const auto& [kind, bytes] : files) {
      SCOPED_TRACE(path + " / " + kind);
      const State before = state();
      std::vector<std::pair<std::string, std::string>> fields;
      if (!refused) fields.emplace_back("preset_id", "p1");
      const JsonReply r = post_multipart(t, path, {{"file", "Customer art.pdf", bytes}}, fields);
      EXPECT_GE(r.status, 400) << r.raw;
      EXPECT_LT(r.status, 500) << r.raw;
      EXPECT_EQ(r.raw.find(t.base_dir().string()), std::string::npos) << r.raw;
      for (const char* inner : {"_prepare_temp", "_temp", "stage_", ".part", ".tmp"})
        EXPECT_EQ(r.raw.find(inner), std::string::npos) << "a name of the program's own: " << r.raw;
      if (!refused) continue;
      const State after = state();
      EXPECT_TRUE(before == after) << difference(before, after);
    }
  }
}

// A settings file the start could not read (a folder in its place, a file too large to be one) is
// kept as it is, and the start runs on the mirror's values: a save then cannot reach the file the
// next start reads, so it is refused and nothing of it stays in memory either.
TEST_F(FailingWrites, ASettingsSaveThatCannotReachItsFileIsRefused) {
  const fs::path config = t.base_dir() / "tollmark_config.json";
  const std::pair<const char*, void (*)(const fs::path&)> unreadable[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"too large", [](const fs::path& p) {
         std::ofstream(p).close();
         fs::resize_file(p, 65u << 20);  // sparse: no room taken
       }},
  };
  for (const auto& [kind, make] : unreadable) {
    SCOPED_TRACE(kind);
    fs::remove_all(config);
    make(config);
    boot();
    const JsonReply notices = call_json(t, "GET", "/api/data-notices");
    ASSERT_EQ(notices.body["notices"].size(), 1u) << notices.raw;
    EXPECT_EQ(notices.body["notices"][0]["kind"], "config_unreadable") << notices.raw;
    const State before = state();
    const JsonReply r = json("PUT", "/api/settings", Json{{"alert_volume", 30}});
    EXPECT_EQ(r.status, 500) << r.raw;
    EXPECT_EQ(member(r, "code"), "settings_not_saved") << r.raw;
    EXPECT_EQ(r.raw.find(t.base_dir().string()), std::string::npos) << r.raw;
    const State after = state();
    EXPECT_TRUE(before == after) << difference(before, after);
    EXPECT_EQ(t.app().settings.get("alert_volume"), 80);
    boot();
    EXPECT_EQ(t.app().settings.get("alert_volume"), 80);
  }
}

// A background change or object mask whose picture was written but whose thumbnail was not: the
// element keeps the picture it had.
TEST_F(FailingWrites, ABackgroundChangeThatFailsPartWayKeepsTheElementAsItWas) {
  const std::string made = raster_element(*this);
  const std::string element = board_url(made) + "/element/" + made.substr(made.find('/') + 1);
  const std::pair<const char*, Json> edits[] = {{"/background", Json{{"remove_bg", true}, {"bg_tolerance", 20}}},
                                                {"/background/mask", mask_body()}};
  for (const auto& [route, body] : edits) {
    for (uint64_t nth : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(route) + " " + std::to_string(nth));
      const State before = state();
      t.faults().fail_nth_write(nth, ENOSPC);
      const JsonReply r = json("POST", element + route, body);
      t.faults().stop_failing();
      if (r.status == 200) break;  // the edit made fewer writes than this
      EXPECT_EQ(r.status, 507) << r.raw;
      const State after = state();
      EXPECT_TRUE(before == after) << difference(before, after);
    }
  }
}

// A placement whose proxy, or whose record, is not written (the kept original of an upload is a
// link, no write): the job fails and nothing of the placement stays.
TEST_F(FailingWrites, APlacementThatFailsPartWayLeavesNothing) {
  const std::string doc = design();
  const std::string upload = util::uuid4_hex();
  const fs::path dir = designer::place_upload_dir(t.app(), upload);
  fs::create_directories(dir);
  ASSERT_TRUE(platform::write_file_atomic(t.app().files(), dir / "data", pdf()).ok());
  const Json meta = {{"state", "done"}, {"name", "Mug.pdf"}, {"kind", "pdf"}, {"bytes", pdf().size()}, {"file", "data"}};
  ASSERT_TRUE(platform::write_file_atomic(t.app().files(), dir / "meta.json", meta.dump()).ok());
  const Json body{{"item", "u_" + upload}, {"layer_id", "art2"}, {"width_in", 1}, {"height_in", 1}, {"ppi", 72}};
  for (uint64_t nth : {1, 2}) {
    SCOPED_TRACE(nth);
    const State before = state();
    t.faults().fail_nth_write(nth, ENOSPC);
    const JsonReply r = job_outcome(*this, json("POST", "/api/designer/docs/" + doc + "/place", body));
    t.faults().stop_failing();
    EXPECT_EQ(r.status, 507) << r.raw;
    const State after = state();
    EXPECT_TRUE(before == after) << difference(before, after);
    EXPECT_TRUE(call_json(t, "GET", "/api/designer/docs/" + doc + "/placed").body["placed"].empty());
  }
}

// An unassigned send whose copy reached the printer folder but whose record the job database did
// not take: the item says so, the copy goes again and the file waits where it was.
TEST_F(FailingWrites, AnUnassignedSendWhoseRecordIsNotWrittenMovesNothing) {
  const std::string id = waiting();
  fs::path wal = t.app().db.path();  // the database is in WAL mode: its writes go here first
  wal += "-wal";
  const State before = state({"/api/unassigned"});
  t.faults().fail_writes_under(wal, ENOSPC);
  const JsonReply r = json("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}});
  t.faults().stop_failing();
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["results"][0]["ok"], false) << r.raw;
  EXPECT_EQ(r.body["results"][0]["code"], "disk_full") << r.raw;
  const State after = state({"/api/unassigned"});
  EXPECT_TRUE(before == after) << difference(before, after);
  const JsonReply again = json("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}});
  EXPECT_EQ(again.body["results"][0]["ok"], true) << again.raw;
  EXPECT_TRUE(fs::is_regular_file(t.base_dir() / "printer" / "Mug.isi"));
}

// An unassigned send whose adopted row the database took but whose item status it refused: neither
// is kept, so no job row names the copy that was removed again, and the file waits where it was.
TEST_F(FailingWrites, AnUnassignedSendWhoseStatusIsNotWrittenKeepsNoAdoptedRow) {
  const std::string id = waiting();
  db::get_db(t.app()).exec("CREATE TRIGGER refuse_status BEFORE UPDATE ON unassigned_isi BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const size_t jobs_before = rows("jobs");
  const JsonReply r = json("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(r.status == 200 && r.body["results"][0].value("ok", false)) << r.raw;
  EXPECT_EQ(rows("jobs"), jobs_before) << "an adopted row of a send that did not happen";
  for (const Json& job : db::get_db(t.app()).query("SELECT adopted_path FROM jobs WHERE adopted_path != ''"))
    EXPECT_TRUE(fs::exists(job["adopted_path"].get<std::string>())) << job;
  EXPECT_FALSE(fs::exists(t.base_dir() / "printer" / "Mug.isi"));
  EXPECT_TRUE(fs::exists(t.base_dir() / "rip_out" / "Mug.isi"));
  db::get_db(t.app()).exec("DROP TRIGGER refuse_status");
  const JsonReply again = json("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}});
  EXPECT_EQ(again.body["results"][0]["ok"], true) << again.raw;
  EXPECT_EQ(rows("jobs"), jobs_before + 1);
}

// A printer name the settings file takes but the job database does not: the save is answered as
// done, and the answer says that the name is recorded among this printer's names at the next start,
// which records it.
TEST_F(FailingWrites, APrinterNameTheDatabaseDoesNotRecordIsSavedAndSaysSo) {
  fs::path wal = t.app().db.path();  // the database is in WAL mode: its writes go here first
  wal += "-wal";
  t.faults().fail_writes_under(wal, ENOSPC);
  const JsonReply r = json("PUT", "/api/settings", Json{{"printer_name", "Press 9"}});
  t.faults().stop_failing();
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body.value("printer_name_recorded", true), false) << r.raw;
  EXPECT_NE(member(r, "notice").find("next start"), std::string::npos) << r.raw;
  EXPECT_EQ(saved_settings()["printer_name"], "Press 9");
  const auto recorded = [&] { return db::get_db(t.app()).query("SELECT name FROM printer_names WHERE name = 'Press 9'").size(); };
  EXPECT_EQ(recorded(), 0u);
  boot();
  EXPECT_EQ(recorded(), 1u);
  // With room the answer carries no such word.
  const JsonReply again = json("PUT", "/api/settings", Json{{"printer_name", "Press 10"}});
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_FALSE(again.body.contains("printer_name_recorded")) << again.raw;
}

// A designer version whose files were written but whose row in the job database was not: the
// version is refused and removed, so the next version is number 1, not 2.
TEST_F(FailingWrites, ADesignerVersionWhoseRowIsNotWrittenNeverAppears) {
  const std::string id = design();
  fs::path wal = t.app().db.path();  // the database is in WAL mode: its writes go here first
  wal += "-wal";
  t.faults().fail_writes_under(wal, ENOSPC);
  auto refused = json("POST", "/api/designer/docs/" + id + "/versions", Json::object());
  t.faults().stop_failing();
  EXPECT_EQ(refused.status, 507) << refused.raw;
  EXPECT_EQ(member(refused, "code"), "disk_full") << refused.raw;
  auto made = json("POST", "/api/designer/docs/" + id + "/versions", Json::object());
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(made.body.value("n", 0), 1);
  auto list = call_json(t, "GET", "/api/designer/docs/" + id + "/versions");
  EXPECT_EQ(list.body["versions"].size(), 1u) << list.raw;
}

}  // namespace
}  // namespace tollmark::test
