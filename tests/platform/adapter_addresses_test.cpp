// The adapter list of this machine, read in a network of the test's own: a thread enters a new
// network namespace (root only), makes a virtual pair of adapters and a tunnel adapter that stays
// down, with IPv4 and IPv6 addresses, and reads the list there. Nothing leaves the machine.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/lan_tools.hpp"
#include "platform/process.hpp"

namespace tollmark::platform {
namespace {

bool listed(const std::vector<AdapterAddress>& list, const std::string& adapter, const std::string& ip) {
  return std::any_of(list.begin(), list.end(), [&](const AdapterAddress& a) { return a.adapter == adapter && a.ip == ip; });
}

TEST(AdapterAddresses, EveryAddressOfEveryAdapterIPv4AndIPv6) {
  std::vector<AdapterAddress> list;
  std::string why;
  // A namespace is the calling thread's own: this thread's, and the commands' it starts.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = "no network namespace of our own (needs root)";
      return;
    }
    const char* script =
        "ip link set lo up && ip link add tmveth0 type veth peer name tmveth1 && "
        "ip addr add 10.77.0.1/24 dev tmveth0 && ip -6 addr add fd77::1/64 dev tmveth0 nodad && "
        "ip link set tmveth0 up && ip tuntap add tmtun mode tun && "
        "ip addr add 172.29.16.1/20 dev tmtun && ip -6 addr add fd12:3456::5/64 dev tmtun nodad";
    RunOptions o;
    o.timeout_s = 20;
    auto r = run_command({"/bin/sh", "-c", script}, o);
    if (!r.ok()) {
      why = "the adapters could not be made: " + r.err;
      return;
    }
    list = adapter_addresses();
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_TRUE(listed(list, "lo", "127.0.0.1"));
  EXPECT_TRUE(listed(list, "lo", "::1"));
  EXPECT_TRUE(listed(list, "tmveth0", "10.77.0.1"));
  EXPECT_TRUE(listed(list, "tmveth0", "fd77::1"));
  EXPECT_TRUE(listed(list, "tmtun", "172.29.16.1")) << "a disconnected adapter's address counts too";
  EXPECT_TRUE(listed(list, "tmtun", "fd12:3456::5"));
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t j = i + 1; j < list.size(); ++j)
      EXPECT_FALSE(list[i].adapter == list[j].adapter && list[i].ip == list[j].ip) << list[i].ip;
}

}  // namespace
}  // namespace tollmark::platform
