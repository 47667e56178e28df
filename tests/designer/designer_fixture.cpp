/*
 * Adds a driver script to a copy of the built front end, reads a page's DOM from a headless
 * browser, and speaks HTTP over a bare socket. drive_page points the app's resource folder at its
 * copy, so page_dom then loads the page with the driver in it. raw_request sends the head exactly
 * as given, and returns status 0 when it cannot connect or gets too short a reply.
 */
#include "designer_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>


namespace tollmark::test {

namespace {

// Rows of a table body by the text of their first cell.
constexpr const char* ROW_OF = R"JS(
  function rowOf(body, first) {
    return Array.prototype.slice.call($(body).rows).filter(function (tr) {
      return tr.cells[0].textContent === first;
    })[0];
  }
)JS";

}  // namespace

void DesignerTest::drive_page(const std::string& driver) {
  front_ = std::make_unique<TempDir>("tm-designer-front");
  for (const char* part : {"designer", "templates", "static", "translations"})
    fs::copy(fs::path(TOLLMARK_BUILD_DIR) / part, front_->path() / part, fs::copy_options::recursive);
  const fs::path dist = front_->path() / "designer" / "dist";
  write_file(dist / "assets" / "test-driver.js", page_driver(ROW_OF + driver, "data-e2e", "message", 200));
  const fs::path page = dist / "index.html";
  std::string html = read_text(page);
  const auto end = html.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  // Placed before the last closing body tag, so the driver comes after the scripts already in the
  // page.
  html.insert(end, "<script src=\"assets/test-driver.js\"></script>\n");
  write_file(page, html);
  app().paths.resource_dir = front_->path();
}

std::string page_dom(int port, const std::string& path, int budget_ms) {
  auto r = dump_dom(port, path, budget_ms);
  EXPECT_TRUE(r.ok()) << r.error << r.err;
  return r.out;
}

std::pair<int, std::string> raw_request(int port, const std::string& head, size_t chunked_bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {0, ""};
  }
  auto send_all = [fd](const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  };
  send_all(head);
  // The body goes out on its own thread so that a reply sent early is read meanwhile; otherwise
  // both ends could block on full buffers.
  std::thread sender([&] {
    if (!chunked_bytes) return;
    const size_t piece = 0x100000;
    // Hex 100000 is 1,048,576, the size of `piece`. Only whole pieces are sent: 1,500,000 bytes
    // asked for become two chunks.
    const std::string chunk = "100000\r\n" + std::string(piece, 'x') + "\r\n";
    for (size_t sent = 0; sent < chunked_bytes && send_all(chunk); sent += piece) {
    }
    send_all("0\r\n\r\n");
  });
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown wakes a sender still blocked in send, and the descriptor is closed only once that
  // thread has ended.
  sender.join();
  ::close(fd);
  // In "HTTP/1.1 404" the status takes characters 9 to 11, so a shorter reply has none to parse.
  if (got.size() < 12) return {0, got};
  const size_t body_at = got.find("\r\n\r\n");
  return {std::stoi(got.substr(9, 3)), body_at == std::string::npos ? "" : got.substr(body_at + 4)};
}

}  // namespace tollmark::test
