#include "day.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <httplib.h>

#include "designer/place/upload_store.hpp"
#include "isi/isi_naming.hpp"
#include "core/exit_path.hpp"
#include "isi/profiles.hpp"
#include "net/deadline.hpp"
#include "net/publish.hpp"
#include "platform/atomic_file.hpp"
#include "support/fuse_share.hpp"
#include "support/held_connections.hpp"
#include "support/isolated_network.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double PING_EVERY_S = 0.5;
constexpr int PING_LIMIT_MS = 1000;       // this PC's ping is answered within a second
constexpr double START_TIMEOUT_S = 60;    // a start, until the ping answers
// Every acknowledged send through the line: longer than the publish queue's longest pause
// between two tries at a folder that was full (300 s).
constexpr double SETTLE_TIMEOUT_S = 420;
constexpr double CALL_TIMEOUT_S = 120;    // one call of the day (a send renders its previews)
constexpr int HELD_CONNECTIONS = 6;
constexpr double HELD_FOR_S = 6;
constexpr int MANY_PARTS = 3000;  // a form of many small parts
// Requests of a LAN device that resets each connection right after its request, in bursts.
constexpr int LAN_RESET_BURSTS = 10, LAN_RESETS_PER_BURST = 40;
constexpr uint64_t HOT_DISK_ROOM_LEFT_BYTES = uint64_t{1} << 20;
constexpr uint64_t SMALL_DISK_KEPT_FREE_BYTES = uint64_t{128} << 20;
constexpr uint64_t RIPPED_PAGE_BYTES_MAX = uint64_t{4} << 20;  // the corpus's largest ripped page is 3.1 MB
constexpr uint64_t BODY_BUDGET_BYTES = uint64_t{512} << 20;  // the program's budget of bodies held in memory
// The share of a printer folder stops answering for a few seconds up to about a minute.
constexpr int SHARE_STALL_S_MIN = 3, SHARE_STALL_S_MAX = 60;
// A page or route that looks at printer folders answers within a network folder's deadline (5 s),
// with this much more for the rest of its work on a busy machine.
constexpr double FOLDER_PAGE_MARGIN_S = 3;
// A graceful stop ends within the program's stop deadline (1.5 s), with this much more for the
// process's end on a busy machine.
constexpr double STOP_MARGIN_S = 1;
// How long a stall's graceful stop waits for a call of the program to hang on the share.
constexpr double HUNG_CALL_WAIT_S = 15;
const char* const PAGES[] = {"/", "/jobs", "/queue", "/report", "/api/jobs?limit=50", "/api/jobs/stats", "/api/queue",
                             "/api/designer/docs", "/api/settings", "/api/unassigned"};

std::string token_of(int64_t step) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "sd%07lld-", static_cast<long long>(step));
  return buf;
}

std::vector<std::string> pdfs_in(const fs::path& dir, bool many) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".pdf" || name.find("password") != std::string::npos) continue;
    const bool is_many = name.find("4-pages") != std::string::npos || name.find("rotated") != std::string::npos;
    if (is_many == many) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());  // the schedule's picks land on the same files everywhere
  return out;
}

uint64_t rss_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

Json parse(const std::string& body) { return util::lenient_parse(body).value_or(Json()); }

// The body of a whole answer as RawConnection gives it, its chunk framing taken off.
std::string body_without_chunks(const std::string& reply) {
  std::string coding = test::header_of(reply, "Transfer-Encoding");
  std::transform(coding.begin(), coding.end(), coding.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return coding == "chunked" ? test::dechunked(test::body_of(reply)) : test::body_of(reply);
}

// The PDF with a comment after its end naming the step: every send is a file of its own, so the
// program's file library keeps an object of its own for each (and a refused send's is seen).
std::string marked(std::string pdf, const std::string& token) { return pdf + "\n%" + token + "\n"; }

// A one-page PDF locked by a method the program does not know: it cannot be read, and the
// refusal says so about the file as it was sent.
std::string unknown_lock_pdf() {
  const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>",
                                            "<< /Filter /ShopDayLock >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /Encrypt 4 0 R /ID [<00> <00>] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

Day::Day(Line& line, DayOptions o) : line_(line), o_(std::move(o)) {
  corpus_one_ = pdfs_in(o_.corpus, false);
  corpus_many_ = pdfs_in(o_.corpus, true);
  if (corpus_one_.empty() || corpus_many_.empty()) throw std::runtime_error("shop-day: no PDFs in " + o_.corpus.string());
}

Day::~Day() {
  end_held();
  stop_ = true;
  if (prober_.joinable()) prober_.join();
}

bool Day::check(bool held, const std::string& name, const std::string& expected) {
  if (held) {
    ++checks_[name];
    return true;
  }
  if (!violation_) violation_ = Violation{current_.index, op_name(current_.op), name, expected};
  return false;
}

bool Day::told_truly(const Reply& r) const {
  if (r.status == 0) return false;
  if (r.status != 500) return true;
  return program_fault_ == "read-only" && parse(r.body).contains("error");
}

// The program disk's fault on or off; the program reads its control file again within
// TEST_DISK_FAULTS_READ_EVERY_S, so the day waits a little more than that before its next step.
void Day::set_program_fault(const std::string& fault) {
  line_.set_program_disk(fault);
  program_fault_ = fault;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void Day::probe_loop() {
  while (!stop_) {
    if (up_) {
      httplib::Client c("127.0.0.1", line_.port());
      c.set_connection_timeout(1, 0);
      c.set_read_timeout(1, 0);
      const auto t0 = Clock::now();
      auto r = c.Get("/api/ping");
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      // A probe that began before a kill and ended after it asks a program that is gone.
      if (up_) {
        ++probes_;
        slowest_ping_ms_ = std::max<int64_t>(slowest_ping_ms_, ms);
        if ((!r || r->status != 200 || ms > PING_LIMIT_MS) && !ping_failed_) {
          ping_failure_ = "ping answered 200 within " + std::to_string(PING_LIMIT_MS) + " ms; got " +
                          (r ? std::to_string(r->status) : std::string("no answer (") + httplib::to_string(r.error()) + ")") +
                          " after " + std::to_string(ms) + " ms";
          ping_failed_ = true;
        }
      }
    }
    const auto until = Clock::now() + std::chrono::duration<double>(PING_EVERY_S);
    while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A client of this PC's calls to the program, with the day's time limits.
std::unique_ptr<httplib::Client> Day::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", line_.port());
  c->set_connection_timeout(5, 0);
  c->set_read_timeout(static_cast<time_t>(CALL_TIMEOUT_S), 0);
  c->set_write_timeout(30, 0);
  return c;
}

// A call's answer, counted by status and checked for paths it must not name.
Day::Reply Day::recorded(const std::string& path, const httplib::Result& r) {
  Reply out;
  if (r) {
    out.status = r->status;
    out.body = r->body;
  }
  ++statuses_[out.status ? std::to_string(out.status) : "none"];
  check_reply(path, out);
  return out;
}

Day::Reply Day::call(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& content_type) {
  const auto c = client();
  const httplib::Headers h{{"Origin", line_.origin()}};
  return recorded(path, method == "GET"      ? c->Get(path, h)
                        : method == "DELETE" ? c->Delete(path, h, body, content_type)
                        : method == "PUT"    ? c->Put(path, h, body, content_type)
                                             : c->Post(path, h, body, content_type));
}

// No reply names a path of this PC that the caller did not give: the program's own files (its
// front-end files, the tools it runs) are nobody's to see, and a refusal names no folder of this PC
// at all. (The job records a 2xx reply carries name the files the program keeps for the job.)
bool Day::check_reply(const std::string& path, const Reply& r) {
  const std::string resources = line_.options().resource_dir.string() + "/";
  const std::string work = line_.options().work_dir.string(), tools = work + "/tools";
  std::string named;
  if (r.body.find(resources) != std::string::npos) named = resources;
  else if (r.body.find(tools) != std::string::npos) named = tools;
  else if (r.status >= 400 && r.body.find(work) != std::string::npos) named = work;
  return check(named.empty(), "no reply names a path not given",
               "the reply to " + path + " (" + std::to_string(r.status) + ") names no path of this PC; it names " + named +
                   ": " + r.body.substr(0, 300));
}

Day::Reply Day::send_pdf(const std::string& filename, const std::string& content, const std::string& preset_id) {
  return post_file("/api/process", filename, content, preset_id);
}

// A form of one file (and the preset, when given), as the browser posts it.
Day::Reply Day::post_file(const std::string& path, const std::string& filename, const std::string& content,
                          const std::string& preset_id) {
  httplib::MultipartFormDataItems items{{"file", content, filename, "application/pdf"}};
  if (!preset_id.empty()) items.push_back({"preset_id", preset_id, "", ""});
  return recorded(path, client()->Post(path, httplib::Headers{{"Origin", line_.origin()}}, items));
}

void Day::track_send(const Step& s, const std::string& token, int part, const Reply& r) {
  if (r.status < 200 || r.status >= 300) {
    check(told_truly(r), "no send answered 500 or not at all",
          "a send is answered with a sentence (got " + std::to_string(r.status) + "): " + r.body.substr(0, 300));
    // The program's own copies of the file (its temporary copy, its stage) bear the sent name after
    // a prefix of their own: a refusal names the file as it was sent, never one of those.
    check(r.body.find("_" + token) == std::string::npos && r.body.find("_temp") == std::string::npos,
          "no reply names a path not given",
          "the refusal names the file as it was sent, not the program's copy of it: " + r.body.substr(0, 300));
    refused_.emplace_back(s.index, token);
    return;
  }
  const Json reply = parse(r.body);
  Sent job;
  job.token = token;
  job.part = part;
  const Json entry = reply.value("entry", Json::object());
  const Json pages = util::lenient_parse(util::get_text(entry, "split_output_paths")).value_or(Json::array());
  job.id = util::get_text(reply, "id");
  if (job.id.empty()) job.id = util::get_text(entry, "id");
  std::vector<std::string> placed;
  if (pages.is_array() && !pages.empty()) {
    for (const auto& p : pages)
      if (p.is_string()) placed.push_back(p.get<std::string>());
  } else if (!util::get_text(reply, "output_path").empty()) {
    placed.push_back(util::get_text(reply, "output_path"));
  } else if (!util::get_text(entry, "output_path").empty()) {
    placed.push_back(util::get_text(entry, "output_path"));  // the Prepare page's reply: the job's record alone
  }
  if (!check(!job.id.empty() && !placed.empty(), "a 2xx send names its job and its placed files",
             "the reply names the job and the placed PDF(s): " + r.body.substr(0, 300)))
    return;
  const Json preset = line_.preset_record(part);
  const std::string resolution = util::get_text(reply.contains("resolution") ? reply : entry, "resolution");
  for (const auto& p : placed) {
    const fs::path file(p);
    check(file.parent_path() == line_.hot_folder(part), "a send is placed into its preset's hot folder",
          p + " in " + line_.hot_folder(part).string());
    job.placed.push_back(file.filename().string());
    job.printed.push_back(isi::render_isi_target_name(isi::DEFAULT_ISI_NAMING_TEMPLATE, file.stem().string() + ".isi",
                                                      resolution, line_.part(part), std::nullopt,
                                                      isi::preset_code(preset, Json::object())));
  }
  sent_.push_back(std::move(job));
}

// A send of the step; `tag` makes a second send of one step a file of its own.
void Day::send(const Step& s, bool many, const std::string& tag) {
  const auto& list = many ? corpus_many_ : corpus_one_;
  const fs::path src = list[s.pick % list.size()];
  const auto content = test::read_file(src);
  if (!content) throw std::runtime_error("shop-day: cannot read " + src.string());
  std::string token = token_of(s.index);
  if (!tag.empty()) token.insert(token.size() - 1, tag);
  const int part = part_with_room(s.preset);
  const std::string pdf = marked(*content, token);
  room_for_part_of(s, part, pdf.size());
  const Reply r = send_pdf(token + src.filename().string(), pdf, line_.preset_id(part));
  track_send(s, token, part, r);
}

// Sends the program must refuse; each must leave nothing behind. A damaged or unusual PDF that the
// program takes after all is followed like any other send.
void Day::send_refused(const Step& s) {
  const std::string token = token_of(s.index);
  const fs::path src = corpus_one_[(s.pick >> 8) % corpus_one_.size()];
  const std::string pdf = marked(test::read_file(src).value_or(""), token);
  room_for_part_of(s, s.preset, pdf.size());
  Reply r;
  switch (s.pick % 6) {
    case 0: r = send_pdf(token + "unknown-preset.pdf", pdf, "no-such-preset"); break;
    case 1: r = send_pdf(token + "not-a-pdf.pdf", "Just words, no PDF at all.\n", line_.preset_id(s.preset)); break;
    case 2: r = send_pdf(token + "cut-short.pdf", pdf.substr(0, pdf.size() / 3), line_.preset_id(s.preset)); break;
    case 3: {
      const auto locked = test::read_file(o_.corpus / "libreoffice-writer-password.pdf");
      r = send_pdf(token + "locked.pdf", locked.value_or(""), line_.preset_id(s.preset));
      break;
    }
    case 4: r = send_pdf(token + "unknown-lock.pdf", unknown_lock_pdf(), line_.preset_id(s.preset)); break;
    default: {
      // A form of many small parts, the PDF last.
      std::string boundary = "shopdayboundary" + std::to_string(s.index), body;
      for (int i = 0; i < MANY_PARTS; ++i)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\nx\r\n";
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"preset_id\"\r\n\r\n" +
              line_.preset_id(s.preset) + "\r\n";
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + token +
              "many-parts.pdf\"\r\nContent-Type: application/pdf\r\n\r\n" + pdf + "\r\n--" + boundary + "--\r\n";
      r = lan_call(s.pick >> 16, "POST", "/api/process", body, "multipart/form-data; boundary=" + boundary);
    }
  }
  track_send(s, token, s.preset, r);
}

bool Day::answered(const Reply& r, const std::string& what) {
  return check(told_truly(r), "no call answered 500 or not at all",
               what + " answered with a sentence (got " + std::to_string(r.status) + "): " + r.body.substr(0, 300));
}

// The send of a page (Prepare, AutoPrep), whose reply holds the job's record under "job"; `refused`
// names a send the program must refuse with a 4xx ("" for one it may take).
void Day::track_page_send(const Step& s, const std::string& token, const Reply& sent, const std::string& refused) {
  answered(sent, "the send");
  if (!refused.empty())
    check(sent.status >= 400 && sent.status < 500, "a send the program must refuse is refused",
          refused + " is refused with a 4xx; got " + std::to_string(sent.status) + ": " + sent.body.substr(0, 300));
  Reply tracked = sent;
  if (sent.status >= 200 && sent.status < 300) tracked.body = Json{{"entry", parse(sent.body).value("job", Json::object())}}.dump();
  track_send(s, token, s.preset, tracked);
}

// The Prepare page's road: the PDF uploaded, placed on its artboard, layered, and sent to a preset;
// the working set cleaned up after. Some sends are refused on the way (a preset that does not
// exist, a send before the layers are made): those must leave nothing, as any refused send.
void Day::prepare_send(const Step& asked) {
  Step s = asked;
  s.preset = part_with_room(asked.preset);
  const std::string token = token_of(s.index);
  const fs::path src = corpus_one_[s.pick % corpus_one_.size()];
  const std::string pdf = test::read_file(src).value_or("");
  const Reply up = post_file("/api/prepare/upload", token + src.filename().string(), marked(pdf, token));
  const std::string temp_id = util::get_text(parse(up.body), "temp_id");
  if (!answered(up, "the Prepare upload")) return;
  if (up.status != 200 || temp_id.empty()) {
    refused_.emplace_back(s.index, token);
    return;
  }
  const int variant = static_cast<int>((s.pick >> 12) % 6);
  const Json id{{"temp_id", temp_id}};
  Reply placed = call("POST", "/api/prepare/configure", id.dump());
  Reply layered;
  if (answered(placed, "the Prepare placement") && placed.status == 200 && variant != 0) {
    layered = call("POST", "/api/prepare/trap", Json{{"temp_id", temp_id}, {"render_dpi", 72}}.dump());
    answered(layered, "the Prepare layering");
  }
  const std::string preset = variant == 1 ? "no-such-preset" : line_.preset_id(s.preset);
  room_for_part_of(s, s.preset, pdf.size());
  const Reply sent = call("POST", "/api/prepare/finalize",
                          Json{{"temp_id", temp_id}, {"preset_id", preset}, {"filename", token + src.stem().string()}}.dump());
  track_page_send(s, token, sent, variant > 1 ? "" : variant == 0 ? "a Prepare send before its layers" : "a Prepare send to no such preset");
  answered(call("POST", "/api/prepare/cleanup", id.dump()), "the Prepare clean-up");
}

// The AutoPrep page's road: a new artboard, a PDF placed on it as an element, the artboard sent to
// a preset. Some are refused (no such preset, every element hidden), and must leave nothing.
void Day::autoprep_send(const Step& asked) {
  Step s = asked;
  s.preset = part_with_room(asked.preset);
  const std::string token = token_of(s.index);
  const fs::path src = corpus_one_[s.pick % corpus_one_.size()];
  const std::string pdf = marked(test::read_file(src).value_or(""), token);
  const Reply board = call("POST", "/api/autoprep/artboard/new", "{}");
  const std::string board_id = util::get_text(parse(board.body), "artboard_id");
  if (!answered(board, "the AutoPrep artboard") || board.status != 200 || board_id.empty()) return;
  const std::string base = "/api/autoprep/artboard/" + board_id;
  const Reply added = post_file(base + "/element", token + src.filename().string(), pdf);
  const std::string elem = util::get_text(parse(added.body), "elem_id");
  if (!answered(added, "the AutoPrep element") || added.status != 200 || elem.empty()) return;
  const int variant = static_cast<int>((s.pick >> 12) % 6);
  Json placed = {{"elem_id", elem}, {"cx_pts", 72}, {"cy_pts", 36}, {"w_pts", 72}, {"h_pts", 72}};
  if (variant == 0) placed["visible"] = false;
  const Json ask = {{"width_in", 2}, {"height_in", 1}, {"elements", Json::array({placed})},
                    {"preset_id", variant == 1 ? "no-such-preset" : line_.preset_id(s.preset)},
                    {"filename", token + src.stem().string()}};
  room_for_part_of(s, s.preset, pdf.size());
  const Reply sent = call("POST", base + "/submit", ask.dump());
  track_page_send(s, token, sent, variant > 1 ? "" : variant == 0 ? "an AutoPrep send of an empty artboard" : "an AutoPrep send to no such preset");
}

// The designer's chunked upload: started with its size, sent in chunks of the program's size,
// finished. Some files are padded past a chunk, so that the upload takes two; the program may
// refuse a file it cannot read (4xx), never with a 500.
void Day::designer_upload(const Step& s) {
  const std::string token = token_of(s.index);
  const fs::path src = corpus_one_[s.pick % corpus_one_.size()];
  std::string content = test::read_file(src).value_or("");
  if ((s.pick >> 20) % 3 == 0) content += "\n%" + std::string(designer::UPLOAD_CHUNK_BYTES, ' ') + "\n";
  const Reply started = call("POST", "/api/designer/uploads",
                             Json{{"name", token + src.filename().string()}, {"bytes", content.size()}}.dump());
  const std::string id = util::get_text(parse(started.body), "id");
  if (!answered(started, "a designer upload's start") || started.status != 201 || id.empty()) return;
  const size_t chunk = designer::UPLOAD_CHUNK_BYTES;
  for (size_t n = 0; n * chunk < content.size(); ++n) {
    httplib::Client c("127.0.0.1", line_.port());
    c.set_read_timeout(static_cast<time_t>(CALL_TIMEOUT_S), 0);
    auto r = c.Put("/api/designer/uploads/" + id + "/" + std::to_string(n), httplib::Headers{{"Origin", line_.origin()}},
                   content.substr(n * chunk, chunk), "application/octet-stream");
    Reply out;
    if (r) out = Reply{r->status, r->body};
    ++statuses_[out.status ? std::to_string(out.status) : "none"];
    check_reply("/api/designer/uploads/" + id, out);
    if (!answered(out, "a designer upload's chunk") || out.status != 200) return;
  }
  const Reply done = call("POST", "/api/designer/uploads/" + id + "/finish");
  if (answered(done, "a designer upload's finish") && done.status == 200) uploads_.push_back(id);
}

// While the hot folder of part 1 is full, a send to it finds no room, or room for about a third or
// two thirds of its file: the send is refused part way, after its source is kept and some of its
// pages are written.
// A long day's ripped files would fill the small printer disk by themselves, and a send's pages
// land there some seconds after its answer: once the room left there, less what the sends not yet
// seen through may still bring, is short, that part's sends go to the other part. While a fault
// fills that disk, the room it had before counts, so the fault still meets sends.
int Day::part_with_room(int part) const {
  if (part != 1 || !line_.printer_disk()) return part;
  const uint64_t room =
      full_disk_ == line_.printer_disk() ? printer_room_before_fill_ : line_.printer_disk()->free_bytes();
  uint64_t coming = 0;
  for (const auto& j : sent_)
    if (j.part == 1 && !j.deleted && !j.ready) coming += std::max<uint64_t>(j.placed.size(), 1) * RIPPED_PAGE_BYTES_MAX;
  return room < SMALL_DISK_KEPT_FREE_BYTES + coming ? 0 : part;
}

void Day::room_for_part_of(const Step& s, int part, size_t bytes) {
  if (part != 1 || !full_disk_ || full_disk_ != line_.hot_disk()) return;
  full_disk_->free_up();
  full_disk_->fill_leaving(bytes * ((s.pick >> 40) % 3) / 3);
}

Day::Sent* Day::pick_job(uint64_t pick, bool ready_only, bool deletable) {
  std::vector<Sent*> live;
  for (auto& j : sent_)
    if (!j.deleted && (!ready_only || j.ready) && (!deletable || !j.kept)) live.push_back(&j);
  if (live.empty()) return nullptr;
  return live[pick % live.size()];
}

void Day::restart() {
  up_ = false;
  end_held();
  line_.kill_server();
  temporary_at_kill_ = temporary_files();
  // The program refuses to start on a program folder it cannot write: the shop makes room first.
  if (!program_fault_.empty()) set_program_fault("");
  for (auto& j : sent_) j.changed = true;  // all of it must be there after the start
  const bool started = line_.start_server(START_TIMEOUT_S);
  check(started, "the program starts again after a kill",
        "the ping answers within " + std::to_string(static_cast<int>(START_TIMEOUT_S)) + " s of a start; output:\n" +
            line_.server_output());
  if (started) up_ = true;
}

// A call of this PC timed against `limit_s` (its client waits a little longer, so that a late
// answer is seen as late, not as none).
Day::Reply Day::timed_call(const std::string& method, const std::string& path, const std::string& body, double limit_s,
                           double* took_s) {
  httplib::Client c("127.0.0.1", line_.port());
  c.set_connection_timeout(2, 0);
  const auto wait_ms = static_cast<time_t>((limit_s + 2) * 1000);
  c.set_read_timeout(wait_ms / 1000, static_cast<time_t>(wait_ms % 1000) * 1000);
  const httplib::Headers h{{"Origin", line_.origin()}};
  const auto t0 = Clock::now();
  auto r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body, "application/json");
  *took_s = std::chrono::duration<double>(Clock::now() - t0).count();
  return recorded(path, r);
}

// While the share hangs, every page and route that looks at printer folders answers within a
// network folder's deadline, with a sentence, never hanging with the share.
bool Day::check_folder_pages() {
  const std::string share = line_.printer_folder_told(Line::SHARE_PART).string();
  const std::string folder = Json{{"path", share}}.dump();
  const std::vector<std::tuple<std::string, std::string, std::string>> pages = {
      {"GET", "/", ""},
      {"GET", "/api/folders/state", ""},
      {"GET", "/api/folders/diagnostics", ""},
      {"GET", "/api/settings", ""},
      {"GET", "/api/parts-folders", ""},
      {"GET", "/api/jobs/printers", ""},
      {"GET", "/api/jobs?limit=50", ""},
      {"GET", "/api/unassigned", ""},
      {"GET", "/api/storage/summary", ""},
      {"GET", "/api/media/" + line_.part(Line::SHARE_PART) + "/seeds", ""},
      {"POST", "/api/check-folder", folder},
      {"POST", "/api/folders/check", folder},
  };
  const double limit = net::NETWORK_FOLDER_DEADLINE_S + FOLDER_PAGE_MARGIN_S;
  for (const auto& [method, path, body] : pages) {
    double took = 0;
    const Reply r = timed_call(method, path, body, limit, &took);
    slowest_folder_page_s_ = std::max(slowest_folder_page_s_, took);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", took);
    const bool held = r.status != 0 && took <= limit && told_truly(r);
    if (!held) line_.dump_server_stacks(line_.options().work_dir / "program-stacks.txt");
    if (!check(held, "pages that look at printer folders answer while the share hangs",
               method + " " + path + " answers with a sentence within " + std::to_string(static_cast<int>(limit)) +
                   " s while the share hangs; got " + (r.status ? std::to_string(r.status) : std::string("no answer")) +
                   " after " + secs + " s: " + r.body.substr(0, 200) + " (the program's threads then: program-stacks.txt)"))
      return false;
  }
  return true;
}

// A graceful stop while the share hangs (with a call of the program waiting on it, where one came
// within HUNG_CALL_WAIT_S): the program ends within its stop deadline, then starts again while
// the share still hangs.
bool Day::check_graceful_stop() {
  const pid_t pid = line_.server_pid();
  int hung = 0;
  for (const auto until = Clock::now() + std::chrono::duration<double>(HUNG_CALL_WAIT_S);
       Clock::now() < until && line_.share()->stalled();) {
    if ((hung = test::FuseShare::threads_waiting_on_fuse(pid)) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ++faults_[hung > 0 ? "share-stall: stop with a call hung on the share" : "share-stall: stop, no call hung on the share"];
  up_ = false;
  end_held();
  temporary_at_kill_ = temporary_files();
  const double limit = core::STOP_DEADLINE_S + STOP_MARGIN_S;
  const double took = line_.stop_server(limit);
  slowest_stop_s_ = std::max(slowest_stop_s_, took < 0 ? limit : took);
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f", took);
  const bool stopped = check(took >= 0, "nothing stops the stop",
                             "a graceful stop ends within " + std::to_string(limit).substr(0, 3) + " s while the share hangs (" +
                                 std::to_string(hung) + " call(s) of the program waiting on it); it still ran, and was killed");
  if (stopped) ++checks_["a graceful stop ends within the stop deadline"];
  (void)secs;
  if (!program_fault_.empty()) set_program_fault("");
  for (auto& j : sent_) j.changed = true;
  const bool started = line_.start_server(START_TIMEOUT_S);
  check(started, "the program starts again after a stop while the share hangs",
        "the ping answers within " + std::to_string(static_cast<int>(START_TIMEOUT_S)) + " s of a start; output:\n" +
            line_.server_output());
  if (started) up_ = true;
  return stopped && started;
}

// The printer folder's share stops answering for SHARE_STALL_S_MIN to SHARE_STALL_S_MAX seconds
// (from the seed) and then answers again by itself while the day goes on. A send to its part just
// before the stall meets the share hung when its ripped file is published; while it hangs, the
// pages and routes that look at printer folders answer within their deadline and a send to the
// part is still taken (both reach the share once it answers, checked at the next settle of the
// whole line); one stall in three also stops the program gracefully while a call waits on the
// share, and starts it again.
void Day::share_stall(const Step& s) {
  test::FuseShare* share = line_.share();
  Step to_share = s;
  to_share.preset = Line::SHARE_PART;
  if (!share->stalled()) {
    send(to_share, false, "a");
    const int seconds = SHARE_STALL_S_MIN + static_cast<int>((s.pick >> 24) % (SHARE_STALL_S_MAX - SHARE_STALL_S_MIN + 1));
    // A stop that met a call being served leaves that call where no signal ends it (not what a
    // dead SMB share does): such a stall asks no graceful stop of the program.
    stall_between_calls_ = share->stop_answering(seconds);
    if (!stall_between_calls_) ++faults_["share-stall: began while the share served a call"];
    faults_["share-stall: seconds stalled"] += seconds;
  }
  if (!check_folder_pages()) return;
  send(to_share, false, "d");
  if ((s.pick >> 32) % 3 == 0 && stall_between_calls_) {
    if (!check_graceful_stop()) return;
    check_folder_pages();
  }
}

void Day::held_connections(const Step& s) {
  end_held();
  held_stop_ = false;
  const int port = line_.port();
  for (int i = 0; i < HELD_CONNECTIONS; ++i) {
    const auto kind = test::HELD_KINDS[(s.pick >> (2 * i)) % std::size(test::HELD_KINDS)];
    held_.emplace_back([this, port, kind, i] {
      test::RawConnection conn(device_socket(static_cast<uint64_t>(i)), port, called_address());
      if (!conn.ok() || !conn.send(test::held_opening(kind))) return;
      const auto until = Clock::now() + std::chrono::duration<double>(HELD_FOR_S);
      for (int round = 0; !held_stop_ && Clock::now() < until; ++round) {
        test::held_step(conn, kind, round);
        for (int tick = 0; tick < 25 && !held_stop_; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
}

int Day::device_socket(uint64_t device) const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !lan()) return fd;
  const auto& devices = line_.options().lan_devices;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, devices[device % devices.size()].c_str(), &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Day::called_address() const { return lan() ? line_.options().lan_address : "127.0.0.1"; }

std::string Day::lan_request(const std::string& method, const std::string& path, const std::string& body,
                             const std::string& content_type) const {
  const std::string host = called_address() + ":" + std::to_string(line_.port());
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\nConnection: close\r\n";
  if (!body.empty() || method != "GET")
    r += "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

Day::Reply Day::lan_call(uint64_t device, const std::string& method, const std::string& path, const std::string& body,
                         const std::string& content_type) {
  test::RawConnection conn(device_socket(device), line_.port(), called_address());
  Reply out;
  if (conn.ok() && conn.send(lan_request(method, path, body, content_type)))
    if (const auto r = conn.reply(CALL_TIMEOUT_S)) out = Reply{test::status_of(*r), body_without_chunks(*r)};
  ++statuses_[out.status ? std::to_string(out.status) : "none"];
  check_reply(path, out);
  return out;
}

// A LAN device is trusted with the routes, not with the PC: its settings save is taken, its choice
// of the RIP's folder and its end of the program are refused 403, also when it resets each such
// request right after sending it, and nothing of them changes. Without the day's LAN its calls
// come from this PC, which may do all of that: then only the save is asked.
void Day::lan_device(const Step& s) {
  last_lan_step_ = s.index;
  const uint64_t device = s.pick;
  const int volume = static_cast<int>((s.pick >> 8) % 101);
  const Reply saved = lan_call(device, "PUT", "/api/settings", Json{{"alert_volume", volume}}.dump());
  if (saved.status >= 200 && saved.status < 300) saved_volume_ = volume;
  answered(saved, "a LAN device's settings save");
  check(saved.status != 401 && saved.status != 403, "LAN devices are served",
        "a LAN device's settings save is served; got " + std::to_string(saved.status) + ": " + saved.body.substr(0, 300));
  if (!lan()) return;
  const std::string folder = Json{{"onyx_root", "/srv/shop-day-elsewhere-" + std::to_string(s.index)}}.dump();
  const std::string quit = R"({"force":true})";
  const Reply chosen = lan_call(device, "PUT", "/api/settings", folder);
  check(chosen.status == 403, "a LAN device is refused what only this PC may",
        "a LAN device's choice of the RIP's folder is refused 403; got " + std::to_string(chosen.status) + ": " + chosen.body.substr(0, 300));
  const Reply ended = lan_call(device, "POST", "/api/quit", quit);
  check(ended.status == 403, "a LAN device is refused what only this PC may",
        "a LAN device's end of the program is refused 403; got " + std::to_string(ended.status) + ": " + ended.body.substr(0, 300));
  // In bursts: every request of a burst is sent before the first is reset, so that some resets
  // come before the program has taken their connections.
  for (int burst = 0; burst < LAN_RESET_BURSTS && line_.server_running(); ++burst) {
    std::vector<int> sent;
    for (int i = 0; i < LAN_RESETS_PER_BURST; ++i) {
      const int fd = device_socket(device);
      const std::string request = i % 2 ? lan_request("POST", "/api/quit", quit) : lan_request("PUT", "/api/settings", folder);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(line_.port()));
      ::inet_pton(AF_INET, called_address().c_str(), &to.sin_addr);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        sent.push_back(fd);
      else if (fd >= 0)
        ::close(fd);
    }
    for (const int fd : sent) {
      const linger now{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      ::close(fd);
    }
  }
  // A request that resets is still its caller's: the device's next call finds the program up, its
  // folder as this PC chose it.
  const Reply after = lan_call(device, "GET", "/api/ping");
  check(after.status == 200 && line_.server_running(), "a LAN device is refused what only this PC may",
        "the program still runs after a LAN device's requests to end it that reset at once; the ping got " +
            std::to_string(after.status));
  check_folder_kept();
}

// The RIP's folder is the one this PC chose.
bool Day::check_folder_kept() {
  const Reply r = call("GET", "/api/settings");
  const Json s = parse(r.body);
  const Json cfg = s.contains("settings") ? s["settings"] : s;
  return check(r.status == 200 && util::get_text(cfg, "onyx_root") == line_.rip_root().string(), "a LAN device is refused what only this PC may",
               "the RIP's folder is still " + line_.rip_root().string() + "; the settings say " +
                   (cfg.contains("onyx_root") ? cfg["onyx_root"].dump() : "nothing"));
}

void Day::end_held() {
  held_stop_ = true;
  for (auto& t : held_)
    if (t.joinable()) t.join();
  held_.clear();
}

void Day::step(const Step& given) {
  Step s = given;
  if (o_.skipped.count(op_name(s.op))) s.op = Op::Settle;
  if (s.op == Op::ShareStall && !line_.share()) s.op = Op::Settle;  // no share could be mounted
  current_ = s;
  ++(is_fault(s.op) ? faults_ : ops_)[op_name(s.op)];
  switch (s.op) {
    case Op::SendOnePage: send(s, false); break;
    case Op::SendManyPages: send(s, true); break;
    case Op::SendRefused: send_refused(s); break;
    case Op::SettingsSave: {
      const int volume = static_cast<int>(s.pick % 101);
      const Reply r = call("PUT", "/api/settings", Json{{"alert_volume", volume}}.dump());
      if (r.status >= 200 && r.status < 300) saved_volume_ = volume;
      check(told_truly(r), "no call answered 500 or not at all", "a settings save answered: " + r.body);
      break;
    }
    case Op::JobEdit: {
      if (Sent* j = pick_job(s.pick, false, false)) {
        const std::string notes = "Day note " + std::to_string(s.index);
        const Reply r = call("PUT", "/api/jobs/" + j->id + "/notes", Json{{"notes", notes}}.dump());
        if (r.status >= 200 && r.status < 300) j->notes = notes;
        j->changed = true;
        check(told_truly(r), "no call answered 500 or not at all", "a job edit answered: " + r.body);
      }
      break;
    }
    case Op::JobDelete: {
      if (Sent* j = pick_job(s.pick, false, true)) {
        const Reply r = call("DELETE", "/api/jobs/" + j->id);
        if (r.status >= 200 && r.status < 300) j->deleted = true;
        check(told_truly(r), "no call answered 500 or not at all", "a job delete answered: " + r.body);
      }
      break;
    }
    case Op::ExportCsv: {
      const Reply r = call("GET", "/api/jobs/export.csv");
      check(r.status == 200 && r.body.find("notes") != std::string::npos, "exports answer",
            "the CSV export answers 200 with its header; got " + std::to_string(r.status));
      break;
    }
    case Op::PageLoad: {
      const std::string page = PAGES[s.pick % std::size(PAGES)];
      const Reply r = call("GET", page);
      check(r.status == 200, "pages load", page + " answers 200; got " + std::to_string(r.status) + " " + r.body.substr(0, 200));
      break;
    }
    case Op::LogPrint: {
      if (Sent* j = pick_job(s.pick, true, false)) {
        const std::string name = j->printed[(s.pick >> 16) % j->printed.size()];
        line_.log_print(fs::path(name).stem().string());
        ++j->prints;
        j->changed = true;
        call("GET", "/api/print-log");  // the print log page asks for a fresh read
      }
      break;
    }
    case Op::QueueAdd: {
      if (Sent* j = pick_job(s.pick, true, false)) {
        const Reply r = call("POST", "/api/queue", Json{{"job_id", j->id}, {"customer", "Day customer"}}.dump());
        const Json body = parse(r.body);
        if (r.status >= 200 && r.status < 300 && body.contains("id")) {
          queue_items_.push_back(body["id"].get<int64_t>());
          j->kept = true;
        }
        check(told_truly(r), "no call answered 500 or not at all", "a queue add answered: " + r.body);
      }
      break;
    }
    case Op::DesignerDoc: {
      const Json doc = {{"schemaVersion", 1}, {"name", "Day design " + std::to_string(s.index)}, {"partId", ""}};
      const Reply r = call("POST", "/api/designer/docs", Json{{"doc", doc}}.dump());
      const Json body = parse(r.body);
      if (r.status >= 200 && r.status < 300 && !util::get_text(body, "id").empty()) designs_.push_back(util::get_text(body, "id"));
      check(r.status == 201 || (!program_fault_.empty() && r.status != 201 && told_truly(r) && r.status >= 400), "designer documents are made",
            "a design create answers 201; got " + std::to_string(r.status) + ": " + r.body.substr(0, 300));
      break;
    }
    case Op::PrepareSend: prepare_send(s); break;
    case Op::DesignerUpload: designer_upload(s); break;
    case Op::AutoPrepSend: autoprep_send(s); break;
    case Op::LanDevice: lan_device(s); break;
    case Op::Settle: settle(false); break;
    case Op::Kill:
      restart();
      if (!violation_) check_saved();
      break;
    case Op::RipStop: line_.stop_rip(); break;
    case Op::RipStart: line_.start_rip(); break;
    case Op::HeldConnections: held_connections(s); break;
    case Op::DiskFull:
      // A hot folder left some room takes the first pages of a send and refuses the rest.
      full_disk_ = s.pick % 2 ? line_.hot_disk() : line_.printer_disk();
      if (full_disk_ && full_disk_ == line_.printer_disk()) printer_room_before_fill_ = full_disk_->free_bytes();
      if (full_disk_) full_disk_->fill_leaving(s.pick % 2 ? (s.pick >> 8) % HOT_DISK_ROOM_LEFT_BYTES : 0);
      break;
    case Op::DiskFree:
      if (full_disk_) full_disk_->free_up();
      full_disk_ = nullptr;
      break;
    case Op::ProgramDiskFault: set_program_fault(s.pick % 3 ? "full" : "read-only"); break;
    case Op::ProgramDiskBack: set_program_fault(""); break;
    case Op::ShareStall: share_stall(s); break;
    case Op::Count: break;
  }
  check_running();
  if (ping_failed_) check(false, "this PC's ping answered within 1 s", ping_failure_);
  check_memory();
}

// Only the day ends the program (its kills); the program never ends by itself or for a caller.
bool Day::check_running() {
  if (!up_ || line_.server_running()) return true;
  const std::string log = test::read_file(line_.program() / "tollmark.log").value_or("");
  return check(false, "the program runs until the day ends it",
               "the program runs" + (last_lan_step_ >= 0 ? " (the last LAN device's step was " + std::to_string(last_lan_step_) + ")" : std::string()) +
                   "; it ended, its log ending:\n" + log.substr(log.size() > 800 ? log.size() - 800 : 0));
}

bool Day::check_memory() {
  const uint64_t rss = up_ ? rss_bytes(line_.server_pid()) : 0;
  most_rss_ = std::max(most_rss_, rss);
  const uint64_t limit = idle_rss_ + BODY_BUDGET_BYTES + static_cast<uint64_t>(o_.memory_allowance_mib * 1048576.0);
  return check(rss <= limit, "memory under idle + budgets",
               "the program holds at most " + std::to_string(limit >> 20) + " MiB (idle " + std::to_string(idle_rss_ >> 20) +
                   " MiB + bodies + allowance); it holds " + std::to_string(rss >> 20) + " MiB");
}

// A temporary file of the program: the checked writer's form, or a placement's copy into a folder
// other programs watch (a printer folder, a hot folder) before its rename.
static bool temporary(const fs::path& file) {
  const std::string name = file.filename().string();
  return platform::is_temporary_name(file) || name.ends_with(net::PUBLISH_TEMP_SUFFIX) || name.ends_with(net::PUBLISH_CHECK_SUFFIX);
}

std::vector<fs::path> Day::temporary_files() const {
  std::vector<fs::path> out;
  std::vector<fs::path> roots = line_.watched_folders();
  roots.push_back(line_.program());
  for (const auto& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && temporary(it->path())) out.push_back(it->path());
  }
  return out;
}

std::set<std::string> Day::printer_files(int part) const {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(line_.printer_folder(part), ec))
    if (e.is_regular_file(ec) && e.path().filename() != ".filler") out.insert(e.path().filename().string());
  return out;
}

// How often the RIP stand-in took each PDF from a hot folder (its log names each file it ripped).
std::map<std::string, int> Day::ripped_counts() const {
  std::map<std::string, int> out;
  std::istringstream text(test::read_file(line_.rip_log()).value_or(""));
  const std::string head = "fake-rip: ";
  for (std::string line; std::getline(text, line);) {
    const size_t arrow = line.find(" -> ");
    if (line.rfind(head, 0) == 0 && arrow != std::string::npos) ++out[line.substr(head.size(), arrow - head.size())];
  }
  return out;
}

// Lets the line run until every acknowledged send is through (ripped, in its printer folder, on the
// job list with its ink, its prints linked); with `whole`, what a fault holds back must be through
// too. Then the checks of what must always hold.
bool Day::settle(bool whole) {
  const bool line_whole = line_.rip_running() && !full_disk_ && program_fault_.empty() && !(line_.share() && line_.share()->stalled());
  const auto until = Clock::now() + std::chrono::duration<double>(SETTLE_TIMEOUT_S);
  std::string waiting;
  auto through = [&](Sent& j, bool strict) {
    for (const auto& name : j.printed) {
      if (!fs::exists(line_.printer_folder(j.part) / name)) {
        waiting = j.id + ": " + name + " in the printer folder " + line_.part(j.part);
        return false;
      }
    }
    const Reply r = call("GET", "/api/jobs/" + j.id);
    const Json job = parse(r.body);
    if (r.status != 200 || job.value("isi_parsed", 0) != 1 || !(job.value("ink_total_ml", 0.0) > 0)) {
      waiting = j.id + ": on the job list with its ink (" + std::to_string(r.status) + " " + r.body.substr(0, 300) + ")";
      return false;
    }
    if (j.prints > 0) {
      const Json prints = job.value("prints", Json::object());
      const int linked = prints.is_object() ? prints.value("printed", 0) : 0;
      if (linked < j.prints) {
        if (strict) call("GET", "/api/print-log");
        waiting = j.id + ": " + std::to_string(j.prints) + " logged print(s) linked to the job; " + std::to_string(linked) +
                  " are (" + prints.dump() + ")";
        return false;
      }
    }
    if (j.notes && util::get_text(job, "notes") != *j.notes) {
      waiting = j.id + ": the acknowledged notes \"" + *j.notes + "\"; the job has \"" + util::get_text(job, "notes") + "\"";
      return false;
    }
    return true;
  };
  if (line_whole || whole) {
    for (auto& j : sent_) {
      if (j.deleted) continue;
      if (j.ready && !j.changed) {
        // Seen through before, and nothing asked of it since: its files are still there.
        for (const auto& name : j.printed)
          if (!check(fs::exists(line_.printer_folder(j.part) / name), "every 2xx send through the line",
                     j.id + ": " + name + " stays in the printer folder " + line_.part(j.part)))
            return false;
        continue;
      }
      while (!through(j, true) && Clock::now() < until && line_.server_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!check_running()) return false;
      if (!check(through(j, true), "every 2xx send through the line", "by " + std::to_string(SETTLE_TIMEOUT_S) + " s: " + waiting))
        return false;
      j.ready = true;
      j.changed = false;
    }
    const auto ripped = ripped_counts();
    for (const auto& j : sent_) {
      if (j.deleted) continue;
      for (const auto& placed : j.placed) {
        const auto it = ripped.find(placed);
        const int n = it == ripped.end() ? 0 : it->second;
        if (!check(n == 1, "every 2xx send reaches its hot folder once",
                   placed + " of job " + j.id + " ripped once; the RIP took it " + std::to_string(n) + " times"))
          return false;
      }
    }
    if (!check_folders()) return false;
  }
  if (!check_refused() || !check_saved() || !check_integrity()) return false;
  // What a killed program left half-written is gone once it has started again and settled.
  for (const auto& t : temporary_at_kill_)
    if (!check(!fs::exists(t), "no temporary file survives a start", t.string() + " is gone after the start")) return false;
  temporary_at_kill_.clear();
  return true;
}

// Every file in a printer folder is the ripped file of an acknowledged send, each there once.
bool Day::check_folders() {
  std::set<std::string> known[Line::PARTS];
  for (const auto& j : sent_)
    for (const auto& name : j.printed) known[j.part].insert(name);
  for (int part = 0; part < Line::PARTS; ++part)
    for (const auto& name : printer_files(part))
      if (!check(!temporary(name), line_.share() && part == Line::SHARE_PART ? "no temporary file left in the share" : "no temporary file left in a printer folder",
                 name + " in " + line_.part(part) + "'s printer folder is a placement's temporary file, left with the line at rest") ||
          !check(known[part].count(name) > 0, "printer folders hold only the ripped files of sends",
                 name + " in " + line_.part(part) + "'s printer folder is the ripped file of an acknowledged send"))
        return false;
  return true;
}

// A refused send leaves nothing: no file bearing its name in a hot folder, the RIP's output or a
// printer folder, and no job.
bool Day::check_refused() {
  std::vector<std::string> names;
  for (const auto& folder : line_.watched_folders()) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      names.push_back(it->path().filename().string());
  }
  // The program's own folder: a refused send's copies there (its file library's, its stage's) go
  // with it, but for the source a failed job's record names.
  std::vector<fs::path> own;
  {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(line_.program(), fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec)) own.push_back(it->path());
  }
  std::string rip_log = test::read_file(line_.rip_log()).value_or("");
  for (const auto& [step, token] : refused_) {
    std::string found;
    for (const auto& n : names)
      if (n.find(token) != std::string::npos) found = n;
    if (!check(found.empty(), "a refused send leaves nothing",
               "no file of the send refused at step " + std::to_string(step) + "; found " + found))
      return false;
    if (!check(rip_log.find(token) == std::string::npos, "a refused send leaves nothing",
               "the RIP never saw the send refused at step " + std::to_string(step)))
      return false;
    // The job history keeps a failed send as a record of the failure, with nothing placed.
    const Reply r = call("GET", "/api/jobs?limit=5&include_removed=1&search=" + token);
    const Json list = parse(r.body);
    bool only_failures = r.status == 200;
    std::set<std::string> named;
    for (const auto& job : list.value("jobs", Json::array())) {
      only_failures = only_failures && util::get_text(job, "status") == "failed" && util::get_text(job, "output_path").empty();
      for (const char* key : {"source_path", "original_path"}) named.insert(util::get_text(job, key));
    }
    for (const auto& f : own) {
      if (f.filename().string().find(token) == std::string::npos || named.count(f.string())) continue;
      if (!check(false, "a refused send leaves nothing",
                 "no copy of the send refused at step " + std::to_string(step) + " in the program folder but its failed job's source; found " +
                     f.lexically_relative(line_.program()).string()))
        return false;
    }
    if (!check(only_failures, "a refused send leaves nothing",
               "no job of the send refused at step " + std::to_string(step) + " but a failed one; the list: " +
                   r.body.substr(0, 300)))
      return false;
  }
  return true;
}

// What was acknowledged is there: the settings save, every queue item and designer document.
bool Day::check_saved() {
  if (lan() && !check_folder_kept()) return false;
  if (saved_volume_) {
    const Reply r = call("GET", "/api/settings");
    const Json s = parse(r.body);
    const Json cfg = s.contains("settings") ? s["settings"] : s;
    if (!check(r.status == 200 && cfg.value("alert_volume", -1) == *saved_volume_, "acknowledged saves survive",
               "alert_volume " + std::to_string(*saved_volume_) + " as last saved; the settings say " +
                   (cfg.contains("alert_volume") ? cfg["alert_volume"].dump() : "nothing")))
      return false;
  }
  for (const int64_t id : queue_items_) {
    const Reply r = call("GET", "/api/queue/" + std::to_string(id));
    if (!check(r.status == 200, "acknowledged queue items survive",
               "queue item " + std::to_string(id) + " answers 200; got " + std::to_string(r.status)))
      return false;
  }
  for (const auto& id : designs_) {
    const Reply r = call("GET", "/api/designer/docs/" + id);
    if (!check(r.status == 200, "acknowledged designer documents survive",
               "design " + id + " answers 200; got " + std::to_string(r.status)))
      return false;
  }
  for (const auto& id : uploads_) {
    const Reply r = call("GET", "/api/designer/uploads/" + id);
    if (!check(r.status == 200 && util::get_text(parse(r.body), "state") == "done", "acknowledged designer uploads survive",
               "upload " + id + " answers 200, done; got " + std::to_string(r.status) + ": " + r.body.substr(0, 200)))
      return false;
  }
  return true;
}

bool Day::check_integrity() {
  const fs::path db = line_.program() / "tollmark_jobs.db";
  sqlite3* conn = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(conn, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(st) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    } else {
      result = sqlite3_errmsg(conn);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(conn);
  return check(result == "ok", "the job database passes integrity_check", "PRAGMA integrity_check says ok; it says " + result);
}

std::optional<Violation> Day::run() {
  line_.start_rip();
  if (!line_.start_server(START_TIMEOUT_S)) {
    check(false, "the program starts", "the ping answers after a start; output:\n" + line_.server_output());
    return violation_;
  }
  up_ = true;
  idle_rss_ = rss_bytes(line_.server_pid());
  prober_ = std::thread([this] { probe_loop(); });
  Schedule schedule(o_.seed);
  const auto until = Clock::now() + std::chrono::duration<double>(o_.seconds);
  int64_t done = 0;
  while (!violation_ && !g_stop_day) {
    if (o_.steps >= 0 ? done >= o_.steps : Clock::now() >= until) break;
    step(schedule.next());
    ++done;
  }
  // The day's end: faults are over, everything acknowledged is through, and survives one more start.
  if (!violation_ && !g_stop_day) {
    current_ = Step{done, Op::Settle, 0, 0};
    end_held();
    line_.start_rip();
    if (line_.share()) line_.share()->answer();
    if (full_disk_) full_disk_->free_up();
    full_disk_ = nullptr;
    if (!program_fault_.empty()) set_program_fault("");
    if (settle(true)) {
      current_ = Step{done, Op::Kill, 0, 0};
      restart();
      current_ = Step{done, Op::Settle, 0, 0};
      if (!violation_) settle(true);
    }
  }
  if (ping_failed_) check(false, "this PC's ping answered within 1 s", ping_failure_);
  up_ = false;
  stop_ = true;
  if (prober_.joinable()) prober_.join();
  ops_["(steps)"] = done;
  return violation_;
}

void Day::print_summary() const {
  auto table = [](const char* title, const std::map<std::string, int64_t>& rows) {
    std::printf("  %s\n", title);
    for (const auto& [k, v] : rows) std::printf("    %-44s %8lld\n", k.c_str(), static_cast<long long>(v));
  };
  std::printf("shop-day summary (seed %llu)\n", static_cast<unsigned long long>(o_.seed));
  table("operations by kind", ops_);
  table("answers by status", statuses_);
  table("faults by kind", faults_);
  table("checks held", checks_);
  int64_t jobs = 0, pages = 0, prints = 0;
  for (const auto& j : sent_) {
    ++jobs;
    pages += static_cast<int64_t>(j.printed.size());
    prints += j.prints;
  }
  std::printf("  line\n    %-44s %8lld\n    %-44s %8lld\n    %-44s %8lld\n    %-44s %8zu\n", "sends acknowledged",
              static_cast<long long>(jobs), "ripped files published", static_cast<long long>(pages), "prints logged",
              static_cast<long long>(prints), "sends refused", refused_.size());
  std::printf("    %-44s %8lld\n    %-44s %8lld\n    %-44s %8llu\n    %-44s %8llu\n", "ping probes",
              static_cast<long long>(probes_.load()), "slowest ping (ms)", static_cast<long long>(slowest_ping_ms_.load()),
              "idle memory (MiB)", static_cast<unsigned long long>(idle_rss_ >> 20), "most memory (MiB)",
              static_cast<unsigned long long>(most_rss_ >> 20));
  std::printf("    %-44s %8.1f\n    %-44s %8.2f\n", "slowest folder page while the share hung (s)", slowest_folder_page_s_,
              "slowest graceful stop (s)", slowest_stop_s_);
  if (line_.share())
    std::printf("  network share: %s's printer folder on a FUSE mount (bindfs) of %s, told to the program as a network path\n",
                line_.part(Line::SHARE_PART).c_str(), line_.share()->backing().c_str());
  else
    std::printf("  network share: none (%s); the share-stall steps ran as settles\n", line_.no_share_reason().c_str());
  const auto& line = line_.options();
  if (lan()) {
    std::printf("  LAN devices: %zu, from %s to %s, in the day's own network namespace, calling %s\n", line.lan_devices.size(),
                line.lan_devices.front().c_str(), line.lan_devices.back().c_str(), line.lan_address.c_str());
  } else {
    std::printf("  LAN devices: none (%s); the LAN's callers called from this PC's 127.0.0.1, and what only this PC may "
                "was not asked of them\n", line.no_lan_reason.c_str());
  }
}

}  // namespace tollmark::shopday
