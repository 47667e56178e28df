#include "support/test_ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

namespace tollmark::test {
namespace {

// Below 32768, where Linux's ephemeral ports begin.
constexpr int FIRST_PORT = 20000;
constexpr int BLOCK_PORTS = 32;
constexpr int BLOCKS = 375;  // 20000-31999

bool port_free(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Claims a block not held by another running process: its lock file stays locked (the descriptor
// open) until this process ends, however it ends. -1 when every block is held.
int claim_block(unsigned& seed) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tollmark-test-ports";
  ::mkdir(dir.c_str(), 0777);
  const int start = static_cast<int>(rand_r(&seed) % BLOCKS);
  for (int i = 0; i < BLOCKS; ++i) {
    const int block = (start + i) % BLOCKS;
    const std::string path = (dir / (std::to_string(block) + ".lock")).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return block;  // the descriptor is kept on purpose
    ::close(fd);
  }
  return -1;
}

struct Ports {
  std::mutex mu;
  unsigned seed = static_cast<unsigned>(::getpid() * 7919 + ::time(nullptr));
  int next = 0;  // the next port of the current block to hand out
  int end = 0;   // past the current block
};

Ports& ports() {
  static Ports p;
  return p;
}

}  // namespace

int free_port() { return free_port_range(1); }

int free_port_range(int span) {
  if (span < 1 || span > BLOCK_PORTS) return 0;
  Ports& p = ports();
  std::lock_guard lk(p.mu);
  for (int attempt = 0; attempt < 2 * BLOCKS; ++attempt) {
    if (p.end - p.next < span) {
      const int block = claim_block(p.seed);
      if (block < 0) return 0;
      p.next = FIRST_PORT + block * BLOCK_PORTS;
      p.end = p.next + BLOCK_PORTS;
    }
    const int base = p.next;
    int port = base;
    while (port < base + span && port_free(port)) ++port;
    if (port == base + span) {
      p.next = port;
      return base;
    }
    p.next = port + 1;  // a port some other program holds is skipped with those before it
  }
  return 0;
}

}  // namespace tollmark::test
