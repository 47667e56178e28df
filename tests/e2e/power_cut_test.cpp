// A power cut right after each acknowledged change: the change is made through its route on a
// served App whose file system remembers what was synced, the power is cut as soon as the 2xx is
// in, and a new App started on what the cut left finds all of it (the files, the database rows,
// the settings, what its reads answer).
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
#include "db/file_library.hpp"
#include "db/schema.hpp"
#include "designer/colour/font_builder.hpp"
#include "designer/designer_fixture.hpp"
#include "isi/isi_header.hpp"
#include "preview/rasteriser.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "rip/submit/upload_route.hpp"
#include "setup/telemetry/problem_report.hpp"
#include "support/eventually.hpp"
#include "support/isi_writer.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/power_cut_file_system.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "support/temp_dir.hpp"
#include "util/png.hpp"
#include "web/data_notices.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// Every regular file below `folder` (its name below it -> its content).
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) out[it->path().lexically_relative(folder).string()] = test::read_file(it->path()).value_or("");
  }
  return out;
}

std::string names(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [name, content] : files) out += name + " (" + std::to_string(content.size()) + " bytes)\n";
  return out;
}

// A program folder and the shop's folders beside it, on a disk whose power a row cuts.
struct World {
  std::shared_ptr<PowerCutFileSystem> power = std::make_shared<PowerCutFileSystem>();
  TestApp t{power};
  TempDir shop{"tm-shop"};
  fs::path hot = t.base_dir() / "rip" / "Mugs_998";
  fs::path art = shop.path() / "art";
  fs::path printer = t.base_dir() / "printer";

  World() {
    fs::create_directories(hot);
    fs::create_directories(art);
    fs::create_directories(printer);
    PageDef page;
    page.media = Rect{0, 0, 288, 144};
    page.content = fill_rect_gray(10, 10, 100, 100);
    one_page_pdf(art / "Mug.pdf", page);
    core::App& app = t.app();
    mark_setup_done(app);
    app.settings.update([&](Json& d) {
      d["onyx_root"] = (t.base_dir() / "rip").string();
      d["dev_features"] = Json::array({"designer", "prepress", "queue"});
      d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"},
                                       {"folder", hot.string()}, {"assigned_categories", Json::array({"Mugs"})}}});
      d["media_printer_folders"] = Json{{"Mugs", printer.string()}};
      d["art_folders"] = Json::array({art.string()});
      d["alert_volume"] = 80;
    });
    EXPECT_FALSE(app.settings.save());
    boot();
  }

  // A start of the program on its folder: what the start loads, then serving. The App before it
  // stops first, with the power still off when a row cut it, so that nothing it does on its way
  // out reaches the disk.
  // `before_db` runs before the start's database step.
  void boot(const std::function<void()>& before_db = {}) {
    t.restart();
    power->power_on();
    core::App& app = t.app();
    app.shipped_build = false;
    web::load_translations(app);
    app::load_config(app);
    web::ensure_secret_key(app);
    if (before_db) before_db();
    db::init_db(app);
    app.service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
    app.rasteriser_available = preview::rasteriser_usable();
    t.start();
  }

  JsonReply json(const std::string& method, const std::string& path, const Json& body) {
    return call_json(t, method, path, body.dump(), {{"Content-Type", "application/json"}});
  }
  Json get(const std::string& path) {
    JsonReply r = call_json(t, "GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.raw;
    return r.body;
  }
  Json saved_settings() { return util::parse_json(test::read_file(t.base_dir() / "tollmark_config.json").value_or("")); }
  core::Connection db() { return db::get_db(t.app()); }
};

// What a row checks after the cut and the new start.
using Check = std::function<void(World&)>;

struct Row {
  const char* name;
  // Makes the change through its route, expects its 2xx and returns what must be found after a
  // power cut right then.
  std::function<Check(World&)> change;
};

Check settings_save(World& w) {
  JsonReply r = w.json("PUT", "/api/settings", Json{{"alert_volume", 30}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return [](World& after) {
    EXPECT_EQ(after.saved_settings()["alert_volume"], 30);
    EXPECT_EQ(after.get("/api/settings").value("alert_volume", Json()), 30);
  };
}

Check wizard_save(World& w) {
  JsonReply r = w.json("POST", "/api/wizard/save", Json{{"machine", "Press 9"}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return [](World& after) {
    EXPECT_EQ(after.saved_settings()["machine"], "Press 9");
    EXPECT_EQ(after.t.app().settings.snapshot().value("machine", ""), "Press 9");
  };
}

Check upload(World& w) {
  const std::string pdf = test::read_file(w.art / "Mug.pdf").value_or("");
  JsonReply r = post_multipart(w.t, "/api/process", {{"file", "art.pdf", pdf}}, {{"preset_id", "p1"}});
  EXPECT_EQ(r.status, 200) << r.raw;
  const auto jobs = w.db().query("SELECT * FROM jobs");
  EXPECT_EQ(jobs.size(), 1u);
  if (jobs.size() != 1) return [](World&) {};
  const Json job = jobs[0];
  const auto handed = contents_of(w.hot);
  EXPECT_FALSE(handed.empty()) << "the job's files are handed to the RIP";
  return [job, handed, pdf](World& after) {
    const auto rows = after.db().query("SELECT * FROM jobs WHERE id = ?", {job["id"].get<std::string>()});
    ASSERT_EQ(rows.size(), 1u) << "the job row";
    EXPECT_EQ(rows[0], job);
    const fs::path source = job.value("source_path", "");
    EXPECT_EQ(test::read_file(source).value_or(""), pdf) << "the job's source " << source;
    const auto now = contents_of(after.hot);
    EXPECT_TRUE(now == handed) << "handed to the RIP:\n" << names(handed) << "after the cut:\n" << names(now);
  };
}

// A ripped file waiting in the RIP's output, recorded as unassigned; its id.
std::string unassigned_file(World& w, const fs::path& isi) {
  fs::create_directories(isi.parent_path());
  IsiSpec spec;
  spec.ink_ml = {{"Black", "1.5"}, {"Total", "1.5"}};
  write_isi(isi, spec);
  const auto header = isi::parse_isi_header(w.t.app().files(), isi, w.t.app().settings);
  const auto id = rip::record_unassigned_file(w.t.app(), isi, header ? header->to_json() : Json::object());
  EXPECT_TRUE(id);
  return id.value_or("");
}

Check publish(World& w) {
  const fs::path isi = w.t.base_dir() / "rip_out" / "Mug.isi";
  const std::string id = unassigned_file(w, isi);
  const std::string bytes = test::read_file(isi).value_or("");
  JsonReply r = w.json("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}});
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["results"][0]["ok"], true) << r.raw;
  const Json waiting = w.get("/api/unassigned");
  return [bytes, waiting](World& after) {
    EXPECT_EQ(test::read_file(after.printer / "Mug.isi").value_or(""), bytes) << "the published file, whole";
    EXPECT_EQ(contents_of(after.printer).size(), 1u) << names(contents_of(after.printer));
    EXPECT_EQ(after.get("/api/unassigned"), waiting);
  };
}

Check designer_save(World& w) {
  JsonReply made = w.json("POST", "/api/designer/docs", Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}});
  EXPECT_EQ(made.status, 201) << made.raw;
  const std::string id = made.body.value("id", "");
  JsonReply r = w.json("PUT", "/api/designer/docs/" + id, Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Cup"}, {"partId", "p1"}}}});
  EXPECT_EQ(r.status, 200) << r.raw;
  const Json doc = w.get("/api/designer/docs/" + id);
  EXPECT_EQ(doc.value("name", ""), "Cup") << doc.dump();
  return [id, doc](World& after) { EXPECT_EQ(after.get("/api/designer/docs/" + id), doc); };
}

// A version's picture and an uploaded font: new files of the designer's folder, each placed under
// its name by a rename that must reach the disk before the answer.
Check designer_picture(World& w) {
  JsonReply made = w.json("POST", "/api/designer/docs", Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}});
  EXPECT_EQ(made.status, 201) << made.raw;
  const std::string id = made.body.value("id", "");
  JsonReply version = w.json("POST", "/api/designer/docs/" + id + "/versions", Json::object());
  EXPECT_EQ(version.status, 201) << version.raw;
  const std::string picture = "/api/designer/docs/" + id + "/versions/1/pictures/front";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "front";
  JsonReply r = call_json(w.t, "PUT", picture, png, {}, "image/png");
  EXPECT_EQ(r.status, 200) << r.raw;
  return [id, picture, png](World& after) {
    EXPECT_EQ(after.get("/api/designer/docs/" + id + "/versions")["versions"].size(), 1u) << "the version";
    JsonReply got = call_json(after.t, "GET", picture);
    EXPECT_EQ(got.status, 200) << "the version's picture";
    EXPECT_EQ(got.raw, png);
  };
}

Check font_upload(World& w) {
  FontSpec font;
  font.family = "Tollmark Sans";
  font.postscript = "TollmarkSans";
  JsonReply r = call_json(w.t, "POST", "/api/designer/fonts", font_file(font), {}, "application/octet-stream");
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_TRUE(r.body.value("stored", false)) << r.raw;
  return [](World& after) {
    const Json fonts = after.get("/api/designer/fonts");
    bool listed = false;
    for (const auto& f : fonts.value("fonts", Json::array())) listed |= f.value("postscript_name", "") == "TollmarkSans";
    EXPECT_TRUE(listed) << "the uploaded font: " << fonts.dump().substr(0, 400);
  };
}

// Every file of the program folder and of the shop's folders (the database's and the logs' aside).
std::map<std::string, std::string> files_of(World& w) {
  std::map<std::string, std::string> out;
  for (const fs::path& folder : {w.t.base_dir(), w.shop.path()})
    for (auto& [name, content] : contents_of(folder))
      if (!name.starts_with("tollmark_jobs.db") && !name.starts_with("logs/")) out[(folder / name).string()] = std::move(content);
  return out;
}

// What a delete removed: the files there before it and gone after it.
std::vector<std::string> removed_since(World& w, const std::map<std::string, std::string>& before) {
  const auto now = files_of(w);
  std::vector<std::string> gone;
  for (const auto& [name, content] : before)
    if (!now.count(name)) gone.push_back(name);
  EXPECT_FALSE(gone.empty()) << "the delete removed files";
  return gone;
}

void still_removed(const std::vector<std::string>& gone) {
  for (const std::string& file : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "back after the cut: " << file;
}

Check job_delete(World& w) {
  upload(w);
  const auto jobs = w.db().query("SELECT id FROM jobs");
  if (jobs.size() != 1) return [](World&) { ADD_FAILURE() << "no job to delete"; };
  const std::string id = jobs[0]["id"].get<std::string>();
  const auto before = files_of(w);
  JsonReply r = w.json("DELETE", "/api/jobs/" + id, Json::object());
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body.value("failed", Json()), Json::array()) << r.raw;
  const auto gone = removed_since(w, before);
  return [id, gone](World& after) {
    EXPECT_TRUE(after.db().query("SELECT id FROM jobs WHERE id = ?", {id}).empty());
    still_removed(gone);
  };
}

Check unassigned_delete(World& w) {
  const std::string id = unassigned_file(w, w.t.base_dir() / "rip_out" / "Mug.isi");
  const Json waiting = w.get("/api/unassigned");
  const auto before = files_of(w);
  JsonReply r = w.json("POST", "/api/unassigned/delete", Json{{"ids", {id}}});
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body.value("deleted", -1), 1) << r.raw;
  const auto gone = removed_since(w, before);
  const Json left = w.get("/api/unassigned");
  EXPECT_NE(left, waiting);
  return [gone, left](World& after) {
    still_removed(gone);
    EXPECT_EQ(after.get("/api/unassigned"), left);
  };
}

Check tile_delete(World& w) {
  JsonReply made = w.json("POST", "/api/designer/docs", Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}});
  EXPECT_EQ(made.status, 201) << made.raw;
  const std::string tile = "/api/designer/docs/" + made.body.value("id", "") + "/tiles/art/2_3";
  JsonReply put = call_json(w.t, "PUT", tile, zlib_of("pixels"), {}, "application/octet-stream");
  EXPECT_EQ(put.status, 200) << put.raw;
  const auto before = files_of(w);
  JsonReply r = call_json(w.t, "DELETE", tile, "", {}, "application/octet-stream");
  EXPECT_EQ(r.status, 200) << r.raw;
  const auto gone = removed_since(w, before);
  return [tile, gone](World& after) {
    EXPECT_EQ(call_json(after.t, "GET", tile).status, 404) << "the deleted tile";
    still_removed(gone);
  };
}

// A designer job's view once it has ended (done or failed).
Json designer_job_ended(World& w, const std::string& id) {
  const std::string job = "/api/designer/jobs/" + id;
  EXPECT_TRUE(test::eventually([&] {
    const JsonReply state = call_json(w.t, "GET", job);
    return state.status == 200 && (state.body.value("state", "") == "done" || state.body.value("state", "") == "failed");
  }));
  return w.get(job);
}

// A designer upload of `bytes` under `name`, finished: its library item ("u_" + its id).
std::string designer_item(World& w, const std::string& name, const std::string& bytes) {
  JsonReply upload = w.json("POST", "/api/designer/uploads", Json{{"name", name}, {"bytes", bytes.size()}});
  EXPECT_EQ(upload.status, 201) << upload.raw;
  const std::string item = upload.body.value("id", "");
  EXPECT_EQ(call_json(w.t, "PUT", "/api/designer/uploads/" + item + "/0", bytes, {}, "application/octet-stream").status, 200);
  EXPECT_EQ(w.json("POST", "/api/designer/uploads/" + item + "/finish", Json::object()).status, 200);
  return "u_" + item;
}

// A placement: the job answered done has put what it made under its names (a PDF's original
// beside the design, a picture's tiles in the layer's folder), by renames of their folders that
// must reach the disk before the job says so.
Check designer_placement(World& w) {
  JsonReply made = w.json("POST", "/api/designer/docs", Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}});
  EXPECT_EQ(made.status, 201) << made.raw;
  const std::string id = made.body.value("id", "");
  const std::string design = "designer-data/docs/" + id + "/";
  std::map<std::string, std::string> placed;
  const std::pair<std::string, std::string> files[] = {
      {"Mug.pdf", test::read_file(w.art / "Mug.pdf").value_or("")},
      {"Logo.png", util::encode_png_rgb(3, 2, {10, 20, 30, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 64, 128, 192})}};
  for (const auto& [name, bytes] : files) {
    const std::string item = designer_item(w, name, bytes);
    const auto before = contents_of(w.t.base_dir());
    const std::string layer = name == "Mug.pdf" ? "art" : "logo";
    JsonReply r = w.json("POST", "/api/designer/docs/" + id + "/place",
                         Json{{"item", item}, {"layer_id", layer}, {"width_in", 1}, {"height_in", 1}, {"ppi", 72}});
    EXPECT_EQ(r.status, 202) << r.raw;
    const Json ended = designer_job_ended(w, r.body.value("job", ""));
    EXPECT_EQ(ended.value("state", ""), "done") << name << ": " << ended.dump();
    size_t made_here = 0;
    for (const auto& [file, content] : contents_of(w.t.base_dir()))
      if (file.starts_with(design) && !before.count(file)) placed[file] = content, ++made_here;
    EXPECT_GT(made_here, 0u) << name << ": the placement made nothing in the design's folder";
  }
  EXPECT_TRUE(std::any_of(placed.begin(), placed.end(), [](const auto& f) { return f.first.find("/tiles/") != std::string::npos; }))
      << "the picture's placement made no tile: " << names(placed);
  return [placed](World& after) {
    const auto now = contents_of(after.t.base_dir());
    for (const auto& [file, content] : placed) {
      const auto it = now.find(file);
      EXPECT_TRUE(it != now.end() && it->second == content) << "what a placement made: " << file;
    }
  };
}

// A send: the job answered done has kept the design for the RIP (its print document and the
// placed PDF it draws, in the send's folder) and its PDF in the library, under the names its row
// gives.
Check designer_send(World& w) {
  JsonReply made = w.json("POST", "/api/designer/docs", Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}});
  EXPECT_EQ(made.status, 201) << made.raw;
  const std::string id = made.body.value("id", "");
  const std::string item = designer_item(w, "Mug.pdf", test::read_file(w.art / "Mug.pdf").value_or(""));
  JsonReply place = w.json("POST", "/api/designer/docs/" + id + "/place",
                           Json{{"item", item}, {"layer_id", "art"}, {"width_in", 1}, {"height_in", 1}, {"ppi", 72}});
  EXPECT_EQ(place.status, 202) << place.raw;
  const Json placed = designer_job_ended(w, place.body.value("job", ""));
  const std::string place_id = placed["result"].value("place_id", "");
  EXPECT_FALSE(place_id.empty()) << placed.dump();
  JsonReply version = w.json("POST", "/api/designer/docs/" + id + "/versions", Json::object());
  EXPECT_EQ(version.status, 201) << version.raw;
  const Json print_doc{{"format", "quarvel-designer-print"}, {"version", 3}, {"width_in", 2}, {"height_in", 1}, {"plates", Json::object()},
                       {"layers", Json::array({Json{{"id", "p"}, {"kind", "pdf"}, {"place", place_id}, {"page", 1}, {"x_in", 0.5},
                                                    {"y_in", 0.25}, {"width_in", 0.5}, {"height_in", 0.5}}})}};
  const auto before = contents_of(w.t.base_dir());
  JsonReply r = w.json("POST", "/api/designer/docs/" + id + "/send",
                       Json{{"print_doc", print_doc}, {"part", "Mugs"}, {"version", version.body.value("n", 0)}});
  EXPECT_EQ(r.status, 202) << r.raw;
  const Json ended = designer_job_ended(w, r.body.value("job", ""));
  EXPECT_EQ(ended.value("state", ""), "done") << ended.dump();
  const std::string send_id = ended["result"].value("send_id", "");
  const std::string kept = "designer-data/sends/" + send_id + "/";
  std::map<std::string, std::string> sent;
  for (const auto& [file, content] : contents_of(w.t.base_dir()))
    if (!before.count(file)) sent[file] = content;
  for (const char* file : {"print.json", "send.json"})
    EXPECT_TRUE(sent.count(kept + file)) << "the send kept no " << file << ": " << names(sent);
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto& f) { return f.first.starts_with(kept + "originals/"); }))
      << "the send kept no placed PDF: " << names(sent);
  return [sent, send_id](World& after) {
    const auto now = contents_of(after.t.base_dir());
    for (const auto& [file, content] : sent) {
      const auto it = now.find(file);
      EXPECT_TRUE(it != now.end() && it->second == content) << "what the send kept: " << file;
    }
    const Json sends = after.get("/api/designer/sends");
    EXPECT_NE(sends.dump().find(send_id), std::string::npos) << sends.dump();
  };
}

Check designer_upload_delete(World& w) {
  const std::string pdf = test::read_file(w.art / "Mug.pdf").value_or("");
  JsonReply made = w.json("POST", "/api/designer/uploads", Json{{"name", "Mug.pdf"}, {"bytes", pdf.size()}});
  EXPECT_EQ(made.status, 201) << made.raw;
  const std::string upload = "/api/designer/uploads/" + made.body.value("id", "");
  JsonReply chunk = call_json(w.t, "PUT", upload + "/0", pdf, {}, "application/octet-stream");
  EXPECT_EQ(chunk.status, 200) << chunk.raw;
  JsonReply done = w.json("POST", upload + "/finish", Json::object());
  EXPECT_EQ(done.status, 200) << done.raw;
  const auto before = files_of(w);
  JsonReply r = w.json("DELETE", upload, Json::object());
  EXPECT_EQ(r.status, 200) << r.raw;
  removed_since(w, before);
  return [upload](World& after) { EXPECT_EQ(call_json(after.t, "GET", upload).status, 404) << "the deleted upload"; };
}

// A new version of a queue item's art, placed in the art folder beside its source and listed on
// the item: its file is there under the name the reply gave, and the item's art answers it.
Check queue_version(World& w) {
  w.db().execute("INSERT INTO queue_items (queue_date, filename, source_path, preset_id, created_at) VALUES (?, ?, ?, ?, ?)",
                 {"2026-03-02", "Mug.pdf", (w.art / "Mug.pdf").string(), "p1", "2026-03-01 09:00:00"});
  const int64_t id = w.db().scalar("SELECT MAX(id) FROM queue_items")->get<int64_t>();
  const std::string pdf = test::read_file(w.art / "Mug.pdf").value_or("");
  JsonReply r = post_multipart(w.t, "/api/queue/" + std::to_string(id) + "/upload-version", {{"file", "Mug proof.pdf", pdf}});
  EXPECT_EQ(r.status, 200) << r.raw;
  const std::string path = r.body.value("path", "");
  const int64_t version = r.body.value("version", int64_t{0});
  return [id, path, version, pdf](World& after) {
    EXPECT_EQ(test::read_file(path).value_or(""), pdf) << "the version " << path;
    const auto art = call_json(after.t, "GET", "/api/queue/" + std::to_string(id) + "/art?v=" + std::to_string(version));
    EXPECT_EQ(art.status, 200) << art.raw;
  };
}

Check art_drop_delete(World& w) {
  // Collected at once, not kept back for a store that may still name it.
  w.t.app().service<db::LibraryLock>()->set_grace_s(0);
  const std::string pdf = test::read_file(w.art / "Mug.pdf").value_or("");
  JsonReply dropped = post_multipart(w.t, "/api/art-drop", {{"file", "Dropped.pdf", pdf}});
  EXPECT_EQ(dropped.status, 200) << dropped.raw;
  const Json files = w.get("/api/art-drop")["group"]["files"];
  if (files.size() != 1) return [](World&) { ADD_FAILURE() << "no art drop to delete"; };
  const auto before = files_of(w);
  JsonReply r = w.json("DELETE", "/api/art-drop", Json{{"id", files[0]["drop_id"]}});
  EXPECT_EQ(r.status, 200) << r.raw;
  const auto gone = removed_since(w, before);
  return [gone](World& after) {
    EXPECT_EQ(after.get("/api/art-drop")["group"]["files"], Json::array());
    still_removed(gone);
  };
}

// The Prepare page's clean-up of a file it uploaded: answered, the working copies stay gone.
Check prepare_cleanup(World& w) {
  const std::string pdf = test::read_file(w.art / "Mug.pdf").value_or("");
  JsonReply up = post_multipart(w.t, "/api/prepare/upload", {{"file", "Mug.pdf", pdf}});
  EXPECT_EQ(up.status, 200) << up.raw;
  // What the upload wrote counts as on the disk: the row is the clean-up's.
  w.power->power_on();
  const auto before = files_of(w);
  JsonReply r = w.json("POST", "/api/prepare/cleanup", Json{{"temp_id", up.body.value("temp_id", "")}});
  EXPECT_EQ(r.status, 200) << r.raw;
  const auto gone = removed_since(w, before);
  return [gone](World&) { still_removed(gone); };
}

// A problem report made while the maker's server cannot be reached, beyond the reports kept: it is
// kept, and the oldest waiting goes for good.
Check problem_report_beyond_those_kept(World& w) {
  w.t.app().settings.set("update_url", "");
  std::vector<std::string> waiting;
  for (size_t i = 0; i < setup::REPORTS_KEPT_MAX; ++i) {
    const auto made = setup::make_problem_report(w.t.app(), Json{{"description", "waiting"}});
    EXPECT_TRUE(made.saved);
    waiting.push_back(made.report_id);
  }
  // The reports waiting count as on the disk: the row is the new one's.
  w.power->power_on();
  const auto before = files_of(w);
  JsonReply r = w.json("POST", "/api/report-problem", Json{{"description", "one more"}});
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body.value("saved", false), true) << r.raw;
  const fs::path made = w.t.base_dir() / "reports" / (r.body.value("report_id", "") + ".zip");
  EXPECT_TRUE(fs::exists(made)) << "the report answered saved is kept, whatever its name's place among those of the same second";
  const auto gone = removed_since(w, before);
  EXPECT_EQ(gone.size(), 1u);
  const auto kept = contents_of(w.t.base_dir() / "reports");
  EXPECT_EQ(kept.size(), setup::REPORTS_KEPT_MAX);
  return [gone, kept](World& after) {
    still_removed(gone);
    EXPECT_EQ(names(contents_of(after.t.base_dir() / "reports")), names(kept));
  };
}

constexpr int BACKED_UP_JOBS = 3;

// Leaves a database that the next start finds damaged beyond salvage, beside a healthy backup of
// its jobs; returns the damaged bytes.
std::string damage_database(World& w) {
  for (int i = 0; i < BACKED_UP_JOBS; ++i)
    w.db().execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, '2026-01-01 10:00:00', ?)",
                   {"job" + std::to_string(i), "art" + std::to_string(i) + ".pdf"});
  w.boot();  // finds the file healthy and backs it up
  EXPECT_TRUE(fs::exists(w.t.base_dir() / "tollmark_jobs.db.premigration.bak"));
  w.t.restart();  // stopped: nothing writes the file while it is damaged
  const fs::path db = w.t.base_dir() / "tollmark_jobs.db";
  std::string noise(static_cast<size_t>(fs::file_size(db)), '\0');
  std::mt19937 rng(5);
  for (auto& c : noise) c = static_cast<char>(rng());
  write_file(db, noise);
  return noise;
}

// The files that hold a damaged database set aside (name -> content).
std::map<std::string, std::string> set_aside(World& w) {
  std::map<std::string, std::string> out;
  for (const auto& [name, content] : contents_of(w.t.base_dir()))
    if (name.starts_with("tollmark_jobs.db.corrupt-") && name.find('/') == std::string::npos) out[name] = content;
  return out;
}

// The start restores the backup and tells the operator so (the change acknowledged is the start).
Check database_recovery(World& w) {
  const std::string noise = damage_database(w);
  w.boot();
  const Json notices = w.get("/api/data-notices");
  EXPECT_EQ(notices["notices"].size(), 1u) << notices.dump();
  EXPECT_EQ(notices["notices"][0].value("kind", ""), "db_restored") << notices.dump();
  const fs::path kept = w.t.base_dir() / notices["notices"][0].value("file", "none");
  EXPECT_EQ(test::read_file(kept).value_or(""), noise) << "the damaged file kept aside as told";
  EXPECT_EQ(w.get("/api/jobs?limit=100").value("count", -1), BACKED_UP_JOBS);
  return [notices, kept, noise](World& after) {
    EXPECT_EQ(after.get("/api/jobs?limit=100").value("count", -1), BACKED_UP_JOBS) << "the restored jobs";
    EXPECT_EQ(after.get("/api/data-notices"), notices) << "the start after the cut found the restored database";
    EXPECT_EQ(test::read_file(kept).value_or(""), noise) << "the damaged file is still where the notice says";
  };
}

// The same with the power cut once the restored database is in place, before the notice is saved
// (whose save would sync the database's folder): the restored file must stand by itself.
Check database_recovery_before_its_notice(World& w) {
  const std::string noise = damage_database(w);
  try {
    w.boot([&] { w.power->cut_power_before_writing(w.t.base_dir() / "tollmark_config.json"); });
  } catch (const std::exception&) {
    // The rest of the start runs on the disk the cut left, which a program whose power went
    // never meets: what it throws there tells nothing.
  }
  return [noise](World& after) {
    EXPECT_EQ(after.get("/api/jobs?limit=100").value("count", -1), BACKED_UP_JOBS) << "the restored jobs";
    const Json notices = after.get("/api/data-notices");
    EXPECT_TRUE(notices["notices"].empty()) << "the start after the cut recovered again: " << notices.dump();
    const auto aside = set_aside(after);
    ASSERT_EQ(aside.size(), 1u) << names(aside);
    EXPECT_EQ(aside.begin()->second, noise) << "the damaged file, kept aside";
  };
}

TEST(PowerCut, EveryAcknowledgedChangeIsFoundAfterACutRightAfterIt) {
  const Row table[] = {
      {"settings save", settings_save},
      {"wizard save", wizard_save},
      {"upload to a preset", upload},
      {"publish into the part's printer folder", publish},
      {"designer document save", designer_save},
      {"designer version picture", designer_picture},
      {"designer font upload", font_upload},
      {"designer placement", designer_placement},
      {"designer send", designer_send},
      {"job delete", job_delete},
      {"unassigned ripped file delete", unassigned_delete},
      {"designer tile delete", tile_delete},
      {"designer upload delete", designer_upload_delete},
      {"art drop delete", art_drop_delete},
      {"queue item's new art version", queue_version},
      {"Prepare clean-up", prepare_cleanup},
      {"problem report beyond those kept", problem_report_beyond_those_kept},
      {"database restored at the start", database_recovery},
      {"database restored at the start, cut before its notice", database_recovery_before_its_notice},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    try {
      World w;
      const Check check = row.change(w);
      w.power->cut_power();
      w.boot();
      check(w);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
}  // namespace tollmark::test
