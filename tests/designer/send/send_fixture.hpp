#pragma once
// A served App with the designer on, a part "Mugs 11oz/x" served by three presets (the device's
// own resolution and twice a finer one), a design with one raster layer and a saved version, and
// helpers to follow designer jobs.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "designer/names.hpp"
#include "designer/send/rip_recompile.hpp"
#include "../designer_fixture.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {

inline const std::string PART = "Mugs 11oz/x";

class SendTest : public DesignerTest {
 protected:
  TempDir beside;  // the RIP and printer folders lie beside the program folder, never inside it
  fs::path hot, printer;

  void SetUp() override {
    DesignerTest::SetUp();
    hot = beside.path() / "rip" / "Mugs";
    printer = beside.path() / "printer" / "Mugs";
    fs::create_directories(hot);
    fs::create_directories(printer);
    app().settings.update([&](Json& d) {
      auto preset = [&](const char* id, const char* res) {
        return Json{{"id", id}, {"name", id}, {"resolution", res}, {"folder", hot.string()},
                    {"assigned_categories", Json::array({PART})}};
      };
      d["onyx_root"] = (beside.path() / "rip").string();
      d["presets"] = Json::array({preset("dev", "624x600"), preset("fine", "1247x900"), preset("fine2", "1247x900")});
      d["media_printer_folders"] = Json{{PART, printer.string()}};
    });
  }

  // A design whose raster layer "t" has one 4 x 4 tile, and version 1 of it.
  std::string design() {
    const std::string id = create();
    std::string raw(512 * 512 * 5, '\0');
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) raw[(static_cast<size_t>(y) * 512 + x) * 5 + 3] = raw[(static_cast<size_t>(y) * 512 + x) * 5 + 4] = '\xff';
    const fs::path tile = data_root() / "docs" / id / *designer::tile_rel("t", "0_0");
    fs::create_directories(tile.parent_path());
    std::ofstream(tile, std::ios::binary) << zlib_of(raw);
    EXPECT_EQ(call("POST", "/api/designer/docs/" + id + "/versions", "{}").status, 201);
    return id;
  }

  static std::string print_doc(const std::string& extra = R"(,"name":"CON")") {
    return R"({"format":"quarvel-designer-print","version":3,"width_in":2,"height_in":1,"layers":[)"
           R"({"id":"r","kind":"raster","layer":"t","pixels":[4,4],"x_in":0.5,"y_in":0.25,"width_in":0.5,"height_in":0.5}],)"
           R"("plates":{})" + extra + "}";
  }

  // The job's record once it is done or failed (or the last one seen after 120 s).
  Json wait_job(const std::string& job) {
    Json last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      last = call("GET", "/api/designer/jobs/" + job).body;
      if (last.is_object() && (last.value("state", "") == "done" || last.value("state", "") == "failed")) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "job " << job << " did not end: " << last.dump();
    return last;
  }

  // Posts and waits; the finished job record.
  Json run(const std::string& path, const std::string& body) {
    auto r = call("POST", path, body);
    EXPECT_EQ(r.status, 202) << r.raw;
    return wait_job(r.body.value("job", ""));
  }

  std::string send_body(const std::string& doc, const Json& part = PART, const std::string& version = "1") {
    return R"({"print_doc":)" + doc + R"(,"part":)" + part.dump() + R"(,"version":)" + version + "}";
  }

  struct Sent {
    std::string doc_id, send_id, library_path;
  };
  // A new design sent to the part, once the compiles ahead of its send have ended ("" members
  // after a failure, which is reported).
  Sent sent_design() {
    Sent out;
    out.doc_id = design();
    Json job = run("/api/designer/docs/" + out.doc_id + "/send", send_body(print_doc()));
    EXPECT_EQ(job["state"], "done") << job.dump();
    if (job["state"] != "done") return out;
    out.send_id = job["result"]["send_id"];
    auto row = app().db.connect().scalar("SELECT library_path FROM designer_sends WHERE id = ?", {out.send_id});
    if (row && row->is_string()) out.library_path = row->get<std::string>();
    auto recompiles = app().service<designer::SendRecompiles>();
    EXPECT_TRUE(eventually([&] { return recompiles->pending() == 0; }, 120));
    return out;
  }
};

}  // namespace tollmark::test
