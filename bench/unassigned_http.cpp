// GET /api/unassigned against GET /api/folders/state, 32 clients on kept-alive loopback connections,
// nothing unassigned: 200 jobs whose ripped files lie in the RIP output folder, two parts with a
// part file each. The two routes take turns, round after round; prints each side's requests per
// second and p99 and the ratio.
//   unassigned_http [rounds] [requests per client per round] [clients]
#include <cstdio>
#include <cstdlib>

#include "http_load.hpp"

using namespace tollmark;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 6;
  const int per_client = argc > 2 ? std::atoi(argv[2]) : 300;
  const int CLIENTS = argc > 3 ? std::atoi(argv[3]) : 32;

  bench::BenchApp b;
  bench::seed_two_parts(b, 200);
  auto& server = b.serve();

  for (const char* path : {"/api/unassigned", "/api/folders/state"}) {
    auto r = server.client()->Get(path);
    if (!r || r->status != 200) {
      std::fprintf(stderr, "GET %s answers %d\n", path, r ? r->status : 0);
      return 1;
    }
    if (std::string(path) == "/api/unassigned" && r->body.find("\"count\": 0,") == std::string::npos) {
      std::fprintf(stderr, "something is unassigned: %s\n", r->body.c_str());
      return 1;
    }
  }
  // Warm both sides once.
  bench::hammer_path(server, "/api/unassigned", CLIENTS, 20);
  bench::hammer_path(server, "/api/folders/state", CLIENTS, 20);

  bench::Latencies lat_u, lat_f;
  double sec_u = 0, sec_f = 0;
  std::printf("%-6s %22s %22s %7s\n", "round", "unassigned req/s (p99)", "folders/state (p99)", "ratio");
  for (int round = 0; round < rounds; ++round) {
    // Alternate which side goes first so drift in the machine's load hits both alike.
    auto run = [&](const char* path) { return bench::hammer_path(server, path, CLIENTS, per_client); };
    std::pair<bench::Latencies, double> u, f;
    if (round % 2 == 0) {
      u = run("/api/unassigned");
      f = run("/api/folders/state");
    } else {
      f = run("/api/folders/state");
      u = run("/api/unassigned");
    }
    const double n = static_cast<double>(CLIENTS) * per_client;
    std::printf("%-6d %12.0f (%5.1f ms) %12.0f (%5.1f ms) %7.2f\n", round, n / u.second, u.first.quantile_ms(0.99),
                n / f.second, f.first.quantile_ms(0.99), (n / u.second) / (n / f.second));
    if (u.first.failures || f.first.failures) {
      std::fprintf(stderr, "failed requests: %lld unassigned, %lld folders/state\n",
                   static_cast<long long>(u.first.failures), static_cast<long long>(f.first.failures));
      return 1;
    }
    lat_u.add(u.first);
    lat_f.add(f.first);
    sec_u += u.second;
    sec_f += f.second;
  }
  const double rps_u = static_cast<double>(lat_u.us.size()) / sec_u;
  const double rps_f = static_cast<double>(lat_f.us.size()) / sec_f;
  std::printf("GET /api/unassigned     %8.0f requests/s, p99 %.1f ms\n", rps_u, lat_u.quantile_ms(0.99));
  std::printf("GET /api/folders/state  %8.0f requests/s, p99 %.1f ms\n", rps_f, lat_f.quantile_ms(0.99));
  std::printf("ratio unassigned / folders/state: %.2f (target >= 1)\n", rps_u / rps_f);
  return 0;
}
