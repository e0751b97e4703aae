// Many Process calls at once, on several threads: on one shared object and on
// an object per thread or per call, with mixed modes, sizes and images, some
// sharing a source, some in place. Every result must equal the one a serial
// run gave. Objects are also created and released from several threads at
// once. Built with ThreadSanitizer in its own test stage, where any data race
// fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/plugin_loader.h"
#include "tests/support/images.h"
#include "tests/support/module.h"

namespace {

using wb::WhiteBalanceMode;
using wbtest::kAllModes;

constexpr int kThreads = 4;

// One Process call: its own destination (or its own buffer in place), and a
// source that other calls may read at the same time.
struct Job {
  std::size_t source;  // index into the shared sources
  WhiteBalanceMode mode;
  bool inPlace;
  std::vector<std::uint8_t> expected;
};

struct Source {
  std::int32_t width, height;
  std::vector<std::uint8_t> bytes;
};

std::vector<Source> MakeSources() {
  const std::int32_t sizes[][2] = {{1, 1}, {13, 7}, {64, 32}, {127, 5}, {200, 48}, {31, 33}};
  std::vector<Source> sources;
  std::uint32_t seed = 11;
  for (const auto& s : sizes) {
    sources.push_back({s[0], s[1], wbtest::RandomBytes(4u * s[0] * s[1], seed++)});
  }
  return sources;
}

std::vector<std::uint8_t> InitialDst(const Source& s) {
  return std::vector<std::uint8_t>(s.bytes.size(), 0xC3);
}

// Runs one job into a fresh buffer and returns the image.
std::vector<std::uint8_t> RunJob(IPlugin* plugin, const std::vector<Source>& sources,
                                 const Job& job) {
  const Source& s = sources[job.source];
  const wb::ParameterValues values = wbtest::ValuesFor(job.mode);
  if (job.inPlace) {
    auto image = s.bytes;
    plugin->Process(image.data(), image.data(), s.width, s.height, &values);
    return image;
  }
  auto dst = InitialDst(s);
  plugin->Process(dst.data(), s.bytes.data(), s.width, s.height, &values);
  return dst;
}

// Every mode on every source, in place and not, with the serial result.
std::vector<Job> MakeJobs(IPlugin* plugin, const std::vector<Source>& sources) {
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    for (const WhiteBalanceMode mode : kAllModes) {
      for (const bool inPlace : {false, true}) {
        jobs.push_back({i, mode, inPlace, {}});
      }
    }
  }
  for (Job& job : jobs) job.expected = RunJob(plugin, sources, job);
  return jobs;
}

enum class Objects { kOneShared, kOnePerThread, kOnePerCall };

class ConcurrentProcess : public ::testing::TestWithParam<Objects> {
 protected:
  wbhost::PluginModule& module_ = wbtest::LoadedModule();
};

TEST_P(ConcurrentProcess, EveryResultEqualsTheSerialOne) {
  const std::vector<Source> sources = MakeSources();
  wbhost::PluginObject shared = wbhost::CreateObject(module_);
  ASSERT_TRUE(shared);
  const std::vector<Job> jobs = MakeJobs(shared.get(), sources);

  constexpr int kRounds = 20;
  std::atomic<int> ready{0};
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      wbhost::PluginObject own;
      if (GetParam() == Objects::kOnePerThread) own = wbhost::CreateObject(module_);
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread walks the jobs from its own starting point, so different
      // modes and images overlap.
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          const Job& job = jobs[(k + t * jobs.size() / kThreads + round) % jobs.size()];
          std::vector<std::uint8_t> result;
          switch (GetParam()) {
            case Objects::kOneShared:
              result = RunJob(shared.get(), sources, job);
              break;
            case Objects::kOnePerThread:
              result = RunJob(own.get(), sources, job);
              break;
            case Objects::kOnePerCall: {
              wbhost::PluginObject fresh = wbhost::CreateObject(module_);
              result = RunJob(fresh.get(), sources, job);
              break;
            }
          }
          if (result != job.expected) {
            failures[t].push_back("mode " + std::to_string(static_cast<int>(job.mode)) +
                                  " source " + std::to_string(job.source) +
                                  (job.inPlace ? " in place" : ""));
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].size()
                                     << " results differ, first: " << failures[t].front();
  }
}

std::string Name(Objects objects) {
  switch (objects) {
    case Objects::kOneShared: return "OneShared";
    case Objects::kOnePerThread: return "OnePerThread";
    case Objects::kOnePerCall: return "OnePerCall";
  }
  return "?";
}
void PrintTo(Objects objects, std::ostream* os) { *os << Name(objects); }

INSTANTIATE_TEST_SUITE_P(Objects, ConcurrentProcess,
                         ::testing::Values(Objects::kOneShared, Objects::kOnePerThread,
                                           Objects::kOnePerCall),
                         [](const auto& info) { return Name(info.param); });

TEST(ConcurrentObjects, CreateAndReleaseFromSeveralThreadsAtOnce) {
  wbhost::PluginModule& module = wbtest::LoadedModule();
  constexpr int kPerThread = 200;
  std::atomic<int> ready{0};
  std::vector<std::vector<IPlugin*>> kept(kThreads);
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        IPlugin* p = module.Create_Plugin();
        if (p == nullptr || p->GetNinety() != 90) ++bad[t];
        if (p == nullptr) continue;
        // Keep every other object alive past the others' release, so
        // creations and releases interleave across threads.
        if (i % 2 == 0) {
          module.Release_Plugin(p);
        } else {
          kept[t].push_back(p);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  std::set<IPlugin*> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(bad[t], 0) << "thread " << t;
    for (IPlugin* p : kept[t]) {
      EXPECT_STREQ(p->GetName(), "White Balance");
      distinct.insert(p);
    }
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread / 2));

  // Release the survivors from several threads at once as well.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (IPlugin* p : kept[t]) module.Release_Plugin(p);
    });
  }
  for (std::thread& th : threads) th.join();
}

}  // namespace
