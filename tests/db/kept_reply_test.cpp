// A reply kept between requests, under many callers at once.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "db/kept_reply.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {
namespace {

using db::KeptReply;

KeptReply::Stamp at(std::chrono::steady_clock::time_point t, uint64_t commits = core::commit_count()) {
  return KeptReply::Stamp{"jobs.db", commits, t};
}

// Once a body's age has run out, one caller reads it again while the others are given the kept
// body at once; a commit since it was read is never answered with it; a read that fails gives the
// turn back.
TEST(KeptReply, OneCallerReadsAnAgedBodyAgainWhileTheOthersAreGivenTheKeptOne) {
  TestApp t;
  KeptReply kept(t.app());
  const auto t0 = std::chrono::steady_clock::now();
  auto never = [&]() -> std::string {
    ADD_FAILURE() << "read again while the kept body was current or another caller was reading it";
    return "";
  };
  EXPECT_EQ(kept.get(at(t0), "k", [] { return std::string("one"); }), "one");
  EXPECT_EQ(kept.get(at(t0 + std::chrono::milliseconds(500)), "k", never), "one");

  const auto aged = at(t0 + std::chrono::seconds(2));
  std::promise<void> reading, go_on;
  auto refresher = std::async(std::launch::async, [&] {
    return kept.get(aged, "k", [&] {
      reading.set_value();
      go_on.get_future().wait();
      return std::string("two");
    });
  });
  reading.get_future().wait();
  EXPECT_EQ(kept.get(aged, "k", never), "one");
  EXPECT_EQ(kept.get(at(t0 + std::chrono::seconds(2), core::commit_count() + 1), "k", [] { return std::string("fresh"); }),
            "fresh")
      << "a body read before a commit answered after it";
  EXPECT_EQ(kept.get(aged, "other key", [] { return std::string("other"); }), "other");
  go_on.set_value();
  EXPECT_EQ(refresher.get(), "two");
  EXPECT_EQ(kept.get(aged, "k", never), "two");

  const auto older = at(t0 + std::chrono::seconds(5));
  EXPECT_THROW(kept.get(older, "k", []() -> std::string { throw std::runtime_error("database busy"); }), std::runtime_error);
  EXPECT_EQ(kept.get(older, "k", [] { return std::string("three"); }), "three") << "a failed read kept the turn";
}

}  // namespace
}  // namespace tollmark::test
