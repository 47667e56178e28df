// What one device may hold is counted per device: an IPv6 device is its /64, since it picks the
// rest of its address itself and may pick a new one for every connection.
#include <gtest/gtest.h>

#include "web/caller_limits.hpp"

namespace tollmark::web {
namespace {

TEST(CallerLimits, AnIpv6DeviceIsItsSlash64) {
  EXPECT_EQ(device_of("fd12:3456:789a:1::5"), "fd12:3456:789a:1::/64");
  EXPECT_EQ(device_of("fd12:3456:789a:1:ffff:1:2:3"), "fd12:3456:789a:1::/64");
  EXPECT_EQ(device_of("fe80::1%eth0"), "fe80::1%eth0");  // every device of the link shares fe80::/64
  EXPECT_EQ(device_of("192.168.1.7"), "192.168.1.7");
  EXPECT_EQ(device_of(""), "");

  CallerLimits limits(4 * MAX_CONNECTIONS_PER_ADDRESS, 256);
  auto caller = [](const std::string& address) { return Caller{address, false}; };
  auto in_one_64 = [](size_t i) {
    char text[64];
    std::snprintf(text, sizeof text, "fd12:3456:789a:1:%zx::1", i + 1);
    return std::string(text);
  };
  for (size_t i = 0; i < MAX_CONNECTIONS_PER_ADDRESS; ++i) ASSERT_TRUE(limits.open_connection(caller(in_one_64(i)))) << i;
  const Caller another = caller(in_one_64(MAX_CONNECTIONS_PER_ADDRESS));
  EXPECT_EQ(limits.connection_room(another), CallerLimits::Room::Address);
  EXPECT_FALSE(limits.open_connection(another));
  EXPECT_TRUE(limits.open_connection(caller("fd12:3456:789a:2::1")));  // the next /64 is another device
  limits.close_connection(caller(in_one_64(0)));
  EXPECT_TRUE(limits.open_connection(another));
}

}  // namespace
}  // namespace tollmark::web
