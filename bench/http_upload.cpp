// A 200 MB file uploaded as multipart/form-data through the HTTP transport (head, framing, the
// streaming form reader writing the part to the temp folder) against `cp` of the same file into
// the same folder. The route only looks at the file it got, so the figure is the transport's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/router.hpp"
#include "loopback_socket.hpp"
#include "platform/process.hpp"
#include "web/server.hpp"

namespace {

using namespace tollmark;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// 200 MiB, that is 209715200 bytes; the route compares the received size with this exactly.
constexpr size_t FILE_BYTES = 200u << 20;

using bench::connect_to;
using bench::send_all;

// Sends the upload and reads the reply's status line; the status or 0.
int upload(int port, const std::string& content) {
  // The delimiter is the boundary named in the request's Content-Type with two dashes before it,
  // so both strings must change together.
  const std::string head_part = "--bench\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n";
  // The leading CRLF belongs to the closing delimiter, not to the file, so it does not count in
  // the part's size.
  const std::string tail = "\r\n--bench--\r\n";
  // Content-Length covers the multipart framing as well as the file's bytes.
  const size_t length = head_part.size() + content.size() + tail.size();
  const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: multipart/form-data; boundary=bench\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\n" + head_part;
  const int fd = connect_to(port);
  if (fd < 0) return 0;
  int status = 0;
  if (send_all(fd, head.data(), head.size()) && send_all(fd, content.data(), content.size()) &&
      send_all(fd, tail.data(), tail.size())) {
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // In "HTTP/1.1 200" the code starts at offset 9 and ends at byte 12; a shorter first read
    // leaves the status 0, which the caller takes as a failed upload.
    if (n >= 12) status = std::atoi(std::string(buf + 9, 3).c_str());
  }
  ::close(fd);
  return status;
}

void BM_Upload200MB(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tollmark-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "_temp");
  std::string content(FILE_BYTES, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  const fs::path src = dir / "big.bin";
  // The temporary stream closes at the end of this statement, so cp later finds the whole file on
  // disk.
  std::ofstream(src, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  core::Router router;
  router.add({"POST"}, "/upload", "upload", [](core::Request& req) {
    // A missing part gives a null pointer and a 400, as does a wrong size, so a cut upload stops
    // the benchmark instead of counting as a fast one.
    const auto* f = req.file("file");
    return core::Response::json(Json{{"size", f ? f->size : 0}}, f && f->size == FILE_BYTES ? 200 : 400);
  });
  router.set_takes_form("upload");
  int err = 0;
  // Port 0 lets the kernel choose a free port, which getsockname then reads back for the client.
  const int fd = web::bind_listen_socket("127.0.0.1", 0, 16, err);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  web::HttpServer server(router, *platform::local_file_system(), dir / "_temp");
  server.adopt_socket(fd);
  // Serving needs its own thread because upload() blocks this one until the reply arrives.
  std::thread serving([&] { server.serve(); });

  double upload_s = 0, cp_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int status = upload(port, content);
    const double up = std::chrono::duration<double>(Clock::now() - t0).count();
    if (status != 200) {
      state.SkipWithError(("the upload answered " + std::to_string(status)).c_str());
      break;
    }
    // With UseManualTime this is the time reported for the run, so the cp below does not enter it.
    state.SetIterationTime(up);
    upload_s += up;
    state.PauseTiming();
    const auto t1 = Clock::now();
    const auto copied = platform::run_command({"cp", src.string(), (dir / "_temp" / "copy.bin").string()});
    cp_s += std::chrono::duration<double>(Clock::now() - t1).count();
    if (copied.exit_code != 0) state.SkipWithError("cp failed");
    std::error_code ec;
    // Removing the copy makes the next run's cp create the file anew, not overwrite it.
    fs::remove(dir / "_temp" / "copy.bin", ec);
    state.ResumeTiming();
  }
  // Stays 0 when the first upload fails, which would make the divisions below meaningless.
  if (upload_s > 0) {
    state.counters["upload_MB_per_s"] = static_cast<double>(state.iterations()) * (FILE_BYTES >> 20) / upload_s;
    state.counters["cp_MB_per_s"] = static_cast<double>(state.iterations()) * (FILE_BYTES >> 20) / cp_s;
    // Above 1 the upload was faster than cp: 1 s of cp against 2 s of upload gives 0.5.
    state.counters["upload_vs_cp"] = cp_s / upload_s;
  }
  // The server is stopped and its thread joined before the folder it writes to is deleted.
  server.stop();
  serving.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Upload200MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
