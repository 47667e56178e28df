/*
 * Takes a print document from request body to stored PDF. The body is parsed and checked first,
 * and compiled_bytes_at_most estimates the room its PDF may need. The job then compiles, makes
 * sure the hold covers the real size, writes the file and prunes older ones. Faults found while
 * reading the request become error responses, while faults inside the compile step are thrown as
 * PlaceError. The small readers of print values give empty or zero results for absent members, so
 * the estimate does not fail on them.
 */
#include "designer/send/compile_step.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/app.hpp"
#include "designer/compiler/compile_pdf.hpp"
#include "designer/compiler/pdf_report.hpp"
#include "designer/compiler/plate_raster.hpp"
#include "designer/compiler/print_constants.hpp"
#include "designer/files.hpp"
#include "designer/place/place_error.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/print_doc/print_check.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/shell.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tollmark::designer {

core::Response send_error(core::App& app, const core::Request& req, int status, const std::string& key,
                         const std::string& field, const std::string& code) {
  return designer_error(app, req, status, key, field, Json{{"code", code}});
}

std::variant<PrintValue, core::Response> send_print_doc(core::App& app, const core::Request& req,
                                                       const std::vector<std::string_view>& keys) {
  std::optional<PrintValue> body;
  if (req.declares_json()) {
    // The two size exceptions are caught ahead of std::exception, so an oversized body is answered
    // 413; other parse failures clear the body and end in the 400 below.
    try {
      body = parse_print_json(req.body);
    } catch (const PrintJsonOverBudget&) {
      return designer_error(app, req, 413, "err_invalid_field", "print_doc",
                            Json{{"code", "too_large"}, {"limit", "the memory one caller's requests may hold"}});
    } catch (const PrintJsonTooLarge&) {
      return designer_error(app, req, 413, "err_invalid_field", "print_doc",
                            Json{{"code", "too_large"}, {"limit", "up to " + std::to_string(PRINT_JSON_MAX_VALUES) + " values"}});
    } catch (const std::exception&) {
      body.reset();
    }
  }
  auto refused = [&] { return designer_error(app, req, 400, "err_invalid_field", "body", Json{{"code", "invalid"}}); };
  // With distinct keys, an equal count plus every key found leaves no place for an extra or
  // repeated member: for two keys, a body holding print_doc twice passes the count but fails the
  // lookup of the other key.
  if (!body || !body->is_object() || body->members.size() != keys.size()) return refused();
  for (std::string_view k : keys)
    if (!body->find(k)) return refused();
  try {
    designer_print_check(*body->find("print_doc"));
  } catch (const DesignerPrintError& e) {
    const std::string field = "print_doc." + e.field();
    return send_error(app, req, 400, "err_invalid_field", field, "invalid");
  }
  return std::move(*body);
}

CompiledPdf send_compile(core::App& app, const std::string& doc_id, const PrintValue& print_doc,
                         const DesignerDocAssets* assets, std::optional<DeviceDpi> dpi) {
  // Declared outside the if because assets points into it until the compile is done.
  std::optional<DesignerDocAssets> own;
  if (!assets) {
    try {
      own.emplace(designer_doc_assets(app, doc_id));
    } catch (const DesignerAssetNotFound&) {
      throw PlaceError("not_found");
    }
    assets = &*own;
  }
  const DeviceDpi resolution = dpi ? *dpi : designer_device_dpi(app);
  CompiledPdf out;
  try {
    out.bytes = designer_compile_pdf(&app, print_doc, assets, resolution);
  } catch (const DesignerPrintError& e) {
    throw PlaceError("invalid", std::nullopt, "print_doc." + e.field());
  }
  out.report = designer_pdf_report(out.bytes);
  return out;
}

void send_write(platform::FileSystem& files, const fs::path& path, std::string_view data) {
  StagedFile staged(files, path, data);
  staged.commit();
}

void prune_compiled(platform::FileSystem& files, const fs::path& folder) {
  struct Entry {
    fs::path path;
    int64_t mtime_ns;
  };
  std::vector<Entry> pdfs;
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = files.list_folder(folder, entries)) {
    // A folder that does not exist yet simply has nothing to prune, so it is not logged.
    if (ec != std::errc::no_such_file_or_directory)
      log::warning("Designer compile: could not list the compiled PDFs to prune: " + ec.message());
    return;
  }
  for (const auto& e : entries) {
    const std::string& name = e.name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pdf") != 0) continue;
    platform::FileStatus st;
    // Entries that cannot be looked at or are not plain files neither count towards the kept
    // number nor get removed.
    if (files.link_status(folder / name, st) || st.kind != platform::FileKind::file) continue;
    pdfs.push_back({folder / name, platform::write_time_ns(st)});
  }
  if (pdfs.size() <= SEND_COMPILED_KEPT) return;
  std::stable_sort(pdfs.begin(), pdfs.end(), [](const Entry& a, const Entry& b) { return a.mtime_ns < b.mtime_ns; });
  // The list runs oldest first. With 7 PDFs and 5 kept, i takes 0 and 1, so the two oldest go.
  // Adding to i instead of subtracting from size() keeps the unsigned arithmetic from wrapping.
  for (size_t i = 0; i + SEND_COMPILED_KEPT < pdfs.size(); ++i) {
    // One being served now (or on a failing disk) stays until the next compile.
    if (const platform::WriteError err = platform::remove_file(files, pdfs[i].path))
      log::warning("Designer compile: could not remove an older compiled PDF: " + err.describe());
  }
}

namespace {

const std::vector<PrintValue>& items_of(const PrintValue& obj, std::string_view key) {
  // Static, so the reference returned for a missing or non-array member stays valid after the
  // call.
  static const std::vector<PrintValue> none;
  const PrintValue* v = obj.find(key);
  return v && v->is_array() ? v->items : none;
}

double number_of(const PrintValue& obj, std::string_view key) {
  const PrintValue* v = obj.find(key);
  return v && (v->kind == PrintValue::Kind::Integer || v->kind == PrintValue::Kind::Float) && std::isfinite(v->number)
             ? v->number
             : 0.0;
}

// The pixels of a layer's `pixels` pair (each side at most DESIGNER_MAX_PIXELS, as the check keeps it).
uint64_t layer_pixels(const PrintValue& layer) {
  const auto& px = items_of(layer, "pixels");
  if (px.size() != 2) return 0;
  const auto side = [](const PrintValue& v) {
    // The value is made finite and clamped before the cast, since converting a negative, NaN or
    // too large double to an unsigned integer is undefined.
    return static_cast<uint64_t>(std::clamp(std::isfinite(v.number) ? v.number : 0.0, 0.0, DESIGNER_MAX_PIXELS));
  };
  return side(px[0]) * side(px[1]);
}

}  // namespace

uint64_t compiled_bytes_at_most(core::App& app, const fs::path& doc_folder, const PrintValue& print_doc,
                                DeviceDpi dpi, uint64_t body_bytes) {
  uint64_t total = COMPILE_PAGE_BYTES + body_bytes * COMPILE_ART_GROWTH +
                   static_cast<uint64_t>(DESIGNER_MAX_ART_REPEATS) * COMPILE_REPEAT_BYTES;
  for (const PrintValue& layer : items_of(print_doc, "layers")) {
    const PrintValue* kind = layer.find("kind");
    if (!kind || !kind->is_string()) continue;
    if (kind->text == "pdf") {
      const PrintValue* place = layer.find("place");
      if (!place || !place->is_string()) continue;
      try {
        const DesignerDocAssets assets(app.files(), std::string(), doc_folder);
        // The placed file's size is counted twice, and an unreadable size counts as 0 while the
        // fixed extra is still added.
        total += 2 * platform::file_size(app.files(), assets.pdf(place->text)).value_or(0) + COMPILE_IMAGE_EXTRA_BYTES;
      } catch (const std::exception&) {  // no such placed file: the compile refuses the document
      }
    } else {
      const uint64_t samples = layer_pixels(layer) * 5;  // CMYK and alpha
      // For a 100 x 100 layer, samples is 50000, and 50000 + 781 + 131072 adds 181853 bytes. A
      // layer without a proper pixels pair has 0 samples and adds nothing.
      if (samples > 0) total += samples + samples / 64 + 2 * COMPILE_IMAGE_EXTRA_BYTES;
    }
  }
  const PrintValue* plates = print_doc.find("plates");
  if (plates && plates->is_object()) {
    const PlateGrid grid = designer_plate_grid(number_of(print_doc, "width_in"), number_of(print_doc, "height_in"), dpi);
    // Raising each side to at least 1 before the cast keeps a zero or negative grid side from
    // wrapping to a huge unsigned number.
    const uint64_t samples = static_cast<uint64_t>(std::max<int64_t>(grid.pw, 1)) * static_cast<uint64_t>(std::max<int64_t>(grid.ph, 1));
    for (const auto& member : plates->members)
      if (member.second.is_array() && !member.second.items.empty())
        total += samples + samples / 64 + COMPILE_IMAGE_EXTRA_BYTES;
  }
  return total;
}

void hold_room_for(web::StoredHold& hold, uint64_t bytes, const fs::path& where) {
  const uint64_t counted = hold.counted();
  // Returning here also protects the subtraction below, which is unsigned. With 10 MB counted and
  // 12 MB to write, only the missing 2 MB is asked for.
  if (bytes <= counted) return;
  const char* refused = nullptr;
  if (!hold.grow(bytes - counted, where, &refused)) throw PlaceError(refused ? refused : "stored_share");
}

Json run_compile_job(core::App& app, const std::string& doc_id, const fs::path& doc_folder, const PrintValue& print_doc,
                     web::StoredHold& hold) {
  CompiledPdf pdf = send_compile(app, doc_id, print_doc);
  const std::string compile_id = util::uuid4_hex();
  const fs::path folder = doc_folder / "compiled";
  // The real size is known only after the compile, so room is secured between compiling and
  // writing. A refusal throws before anything reaches the folder. keep() follows the write, so a
  // failed write never marks the bytes as kept, and pruning comes last so that the new PDF is
  // counted among the files.
  hold_room_for(hold, pdf.bytes.size(), doc_folder);
  send_write(app.files(), folder / (compile_id + ".pdf"), pdf.bytes);
  hold.keep(pdf.bytes.size());
  prune_compiled(app.files(), folder);
  return Json{{"compile_id", compile_id}, {"bytes", pdf.bytes.size()}, {"report", std::move(pdf.report)}};
}

// The first match wins. The member itself stays in the object with a moved-from value, so the
// object should not be read for that key afterwards.
PrintValue take_member(PrintValue& obj, std::string_view key) {
  for (auto& m : obj.members)
    if (m.first == key) return std::move(m.second);
  return PrintValue();
}

Json print_value_json(const PrintValue& value) {
  switch (value.kind) {
    case PrintValue::Kind::Null:
      return nullptr;
    case PrintValue::Kind::Bool:
      return value.boolean;
    case PrintValue::Kind::Integer:
      // Integers are held as doubles here. The bound lies just under the int64_t maximum of about
      // 9.223e18, beyond which the cast would be undefined, so 1e19 is emitted as a floating-point
      // number instead.
      if (std::fabs(value.number) < 9.2e18) return static_cast<int64_t>(value.number);
      return value.number;
    case PrintValue::Kind::Float:
      return value.number;
    case PrintValue::Kind::String:
      return value.text;
    case PrintValue::Kind::Array: {
      Json out = Json::array();
      for (const auto& item : value.items) out.push_back(print_value_json(item));
      return out;
    }
    case PrintValue::Kind::Object: {
      Json out = Json::object();
      // If a name occurs twice among the members, the later value replaces the earlier one.
      for (const auto& m : value.members) out[m.first] = print_value_json(m.second);
      return out;
    }
  }
  return nullptr;
}

}  // namespace tollmark::designer
