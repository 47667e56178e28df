// Readers of the settings while a save is on the disk: requests are answered at once with the
// document as it was, and the change is read only once its file is written.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/held_sync_file_system.hpp"
#include "support/multipart_client.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"

namespace tollmark {
namespace {

using namespace std::chrono_literals;

TEST(SettingsReaders, RequestsAreAnsweredWhileASaveWaitsOnTheDisk) {
  auto disk = std::make_shared<test::HeldSyncFileSystem>();
  test::TestApp t(disk);
  test::mark_setup_done(t.app());
  t.start();
  ASSERT_EQ(test::call_json(t, "PUT", "/api/settings", R"({"alert_volume": 40})").status, 200);

  disk->hold_syncs(t.app().settings.path().filename().string());
  test::JsonReply put;
  std::thread saver([&] { put = test::call_json(t, "PUT", "/api/settings", R"({"alert_volume": 30})"); });
  const bool held = disk->wait_held(60s);

  // The save waits inside its sync: the operator's calls do not wait for it.
  test::JsonReply ping, read;
  std::thread reader([&] {
    ping = test::call_json(t, "GET", "/api/ping");
    read = test::call_json(t, "GET", "/api/settings");
  });
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  std::thread watch([&] {
    reader.join();
    std::lock_guard lk(mu);
    answered = true;
    cv.notify_all();
  });
  {
    // A generous deadline: before, the calls waited for the disk as long as the save did.
    std::unique_lock lk(mu);
    cv.wait_for(lk, 30s, [&] { return answered; });
  }
  const bool answered_while_held = answered;
  disk->release();
  watch.join();
  saver.join();

  ASSERT_TRUE(held) << "the save never reached its sync";
  EXPECT_TRUE(answered_while_held) << "a request waited for the settings save";
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body.value("alert_volume", 0), 40) << "a reader saw a change before its file was written";
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(test::call_json(t, "GET", "/api/settings").body.value("alert_volume", 0), 30);
}

}  // namespace
}  // namespace tollmark
