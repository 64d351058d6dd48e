// Overlapping changes from many threads lose nothing, and a reader never sees
// a partial fragment.
#include <atomic>
#include <thread>

#include "gantry/logic/upstremctrl.h"
#include "gantry/logic/upstream.h"
#include "tests/unit/fixture.h"

namespace gantry::test {
namespace {

using ConcurrencyTest = ScratchTree;

// Eight threads each add 25 hosts: odd threads to "all", even threads to "web". Every fifth step
// also removes the host added just before from "web". The counts require "all" to reach both "web"
// and "service": web holds 8 × (25 − 5) = 160, and service keeps all 4 × 25 = 100.
TEST_F(ConcurrencyTest, ConcurrentAddersOfDistinctHostsLoseNothing) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        std::string host = "10.0." + std::to_string(t) + "." + std::to_string(i);
        EXPECT_TRUE(logic::Add(t % 2 ? "all" : "web", {host}));
        if (i % 5 == 4) {
          EXPECT_TRUE(logic::Remove("web", {"10.0." + std::to_string(t) + "." + std::to_string(i - 1)}));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string list = logic::GetList("web");
  // Hosts are separated by ';', so the count is separators plus one, and an empty list counts as
  // zero.
  size_t hosts = list.empty() ? 0 : std::count(list.begin(), list.end(), ';') + 1;
  EXPECT_EQ(hosts, static_cast<size_t>(kThreads * (kEach - kEach / 5)));
  std::string service = logic::GetList("service");
  EXPECT_EQ(std::count(service.begin(), service.end(), ';') + 1, kThreads / 2 * kEach);
}

// A writer adds and then removes 2000 hosts, 20 times over, while this thread keeps rereading the
// fragment. Any read that lacks the header or the closing brace fails at once.
TEST_F(ConcurrencyTest, ReadersNeverSeeAPartialFragment) {
  ASSERT_TRUE(logic::Add("web", {"seed"}));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<std::string> many;
    for (int i = 0; i < 2000; ++i) many.push_back("h" + std::to_string(i));
    for (int round = 0; round < 20; ++round) {
      EXPECT_TRUE(logic::Add("web", many));
      EXPECT_TRUE(logic::Remove("web", many));
    }
    done = true;
  });
  const std::string head = "\nupstream vyx_web {\nsticky;\n";
  int reads = 0;
  while (!done) {
    std::string text = ReadFile(Fragment("web"));
    ASSERT_EQ(text.rfind(head, 0), 0u) << "read " << reads;
    ASSERT_TRUE(text.size() >= head.size() + 2 && text.ends_with("}\n")) << "read " << reads;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(logic::GetList("web"), "seed:443");
}

}  // namespace
}  // namespace gantry::test
