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

// Once a body's age has run out it is read again behind the callers: every caller meanwhile, the
// one whose request started the reading too, is given the kept body at once, and the next ones the
// body read; a commit since it was read is never answered with it; a reading that fails gives the
// turn back, and a body no reading brought up to date for long is read by the caller.
TEST(KeptReply, AnAgedBodyIsReadAgainBehindTheCallersWhoAreGivenTheKeptOne) {
  TestApp t;
  KeptReply kept(t.app());
  const auto t0 = std::chrono::steady_clock::now();
  auto never = [&]() -> std::string {
    ADD_FAILURE() << "read again while the kept body was current or another caller was reading it";
    return "";
  };
  // The kept body once it is no longer `old`, or "" when none came within the deadline.
  auto body_after = [&](const KeptReply::Stamp& stamp, const std::string& old) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string body = kept.get(stamp, "k", never);
      if (body != old) return body;
      std::this_thread::yield();
    }
    return std::string();
  };
  EXPECT_EQ(kept.get(at(t0), "k", [] { return std::string("one"); }), "one");
  EXPECT_EQ(kept.get(at(t0 + std::chrono::milliseconds(500)), "k", never), "one");

  const auto aged = at(t0 + std::chrono::seconds(2));
  auto reading = std::make_shared<std::promise<void>>();
  auto go_on = std::make_shared<std::promise<void>>();
  auto released = go_on->get_future().share();
  EXPECT_EQ(kept.get(aged, "k",
                     [reading, released] {
                       reading->set_value();
                       released.wait_for(std::chrono::seconds(30));
                       return std::string("two");
                     }),
            "one")
      << "the request whose turn it was waited for the reading";
  reading->get_future().wait();
  EXPECT_EQ(kept.get(aged, "k", never), "one");
  EXPECT_EQ(kept.get(at(t0 + std::chrono::seconds(2), core::commit_count() + 1), "k", [] { return std::string("fresh"); }),
            "fresh")
      << "a body read before a commit answered after it";
  go_on->set_value();
  EXPECT_EQ(body_after(aged, "one"), "two");

  const auto older = at(t0 + std::chrono::seconds(5));
  auto failed = std::make_shared<std::promise<void>>();
  EXPECT_EQ(kept.get(older, "k",
                     [failed]() -> std::string {
                       failed->set_value();
                       throw std::runtime_error("database busy");
                     }),
            "two");
  failed->get_future().wait();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string body = "two";
  while (body == "two" && std::chrono::steady_clock::now() < deadline) {
    body = kept.get(older, "k", [] { return std::string("three"); });
    std::this_thread::yield();
  }
  EXPECT_EQ(body, "three") << "a failed reading kept the turn";
  EXPECT_EQ(kept.get(older, "other key", [] { return std::string("other"); }), "other");
  // A body that no reading behind has brought up to date for long is not answered: the caller
  // reads it, and is told when that fails.
  EXPECT_THROW(kept.get(at(t0 + std::chrono::seconds(30)), "other key",
                        []() -> std::string { throw std::runtime_error("database unreadable"); }),
               std::runtime_error);
}

// After a commit one caller reads the body; the callers that come meanwhile are given its body
// once it is read, instead of all reading it at once.
TEST(KeptReply, CallersAfterACommitWaitForTheOneReadingTheBody) {
  TestApp t;
  KeptReply kept(t.app());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kept.get(at(t0), "k", [] { return std::string("one"); }), "one");
  const uint64_t before = core::commit_count();
  t.app().db.connect().exec("CREATE TABLE later_rows (a)");
  ASSERT_NE(core::commit_count(), before);
  const auto after_commit = at(t0);
  std::promise<void> reading, go_on;
  auto reader = std::async(std::launch::async, [&] {
    return kept.get(after_commit, "k", [&] {
      reading.set_value();
      go_on.get_future().wait_for(std::chrono::seconds(30));
      return std::string("two");
    });
  });
  reading.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] {
    return kept.get(after_commit, "k", []() -> std::string {
      ADD_FAILURE() << "read again while another caller was reading the same body";
      return "";
    });
  });
  // The second caller comes while the first reads, and waits for its body.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (kept.waiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(kept.waiting(), 1u);
  go_on.set_value();
  EXPECT_EQ(reader.get(), "two");
  EXPECT_EQ(waiter.get(), "two");
}

}  // namespace
}  // namespace tollmark::test
