// Speed of every method, fast (with every kernel set the processor supports)
// and plain, against the memory-bandwidth floor measured in the same run. Single thread. After Google Benchmark's own
// report it prints a table: ms per call, megapixels per second and the ratio
// to the floor (ordinary stores) of the same image, from the CPU time of the
// benchmark's thread (on a shared machine, time taken by others is left out);
// with --benchmark_repetitions=N, the median of the N runs.
//
//   wb_bench [--photo FILE] [--sizes 1,12,24] [google benchmark flags]
//
// Images: random bytes, and a photograph scaled up (bilinear) to each size.
// Where the peer library is installed (peer.h), its white balance runs on the
// same images.
// Sizes are megapixels at 3:2 (1 MP is 1224 x 816); 0.25 is 512 x 512.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/images.h"
#include "bench/peer.h"
#include "engine/fast/kernel_sets.h"
#include "engine/process.h"
#include "whitebalance/host.h"

namespace {

using wb::WhiteBalanceMode;

// 64-byte aligned image buffers (streaming stores need 32).
struct Buffer {
  explicit Buffer(std::size_t bytes)
      : data(static_cast<std::uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64))) {}
  ~Buffer() { std::free(data); }
  std::uint8_t* data;
};

struct TestImage {
  std::string label;  // e.g. "24MP photo"
  std::int32_t width, height;
  std::unique_ptr<Buffer> src, dst;
  std::size_t Pixels() const { return std::size_t(width) * height; }
};

std::vector<std::unique_ptr<TestImage>> gImages;

TestImage* AddImage(const std::string& label, std::int32_t w, std::int32_t h,
                    const wbhost::Image* photo) {
  auto img = std::make_unique<TestImage>();
  img->label = label;
  img->width = w;
  img->height = h;
  img->src = std::make_unique<Buffer>(img->Pixels() * 4);
  img->dst = std::make_unique<Buffer>(img->Pixels() * 4);
  if (photo) {
    wbbench::FillScaledPhoto(img->src->data, w, h, *photo);
  } else {
    wbbench::FillRandom(img->src->data, img->Pixels() * 4);
  }
  wbbench::FillRandom(img->dst->data, img->Pixels() * 4);
  gImages.push_back(std::move(img));
  return gImages.back().get();
}

// The kernel sets of this build that the processor supports, best first.
std::vector<const wb::fast::KernelSet*> KernelSets() {
  std::vector<const wb::fast::KernelSet*> sets(wb::fast::AllKernelSets().size());
  sets.resize(wb::fast::SupportedKernelSets(sets));
  return sets;
}

void SetRate(benchmark::State& state, const TestImage& img) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(img.Pixels()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void RegisterFor(TestImage* img) {
  const std::string base = img->label + "/";
  benchmark::RegisterBenchmark((base + "floor").c_str(), [img](benchmark::State& st) {
    for (auto _ : st) {
      benchmark::DoNotOptimize(
          wbbench::FloorOrdinaryStores(img->dst->data, img->src->data, img->Pixels()));
      benchmark::ClobberMemory();
    }
    SetRate(st, *img);
  });
  benchmark::RegisterBenchmark((base + "floor, streaming stores").c_str(),
                               [img](benchmark::State& st) {
                                 for (auto _ : st) {
                                   benchmark::DoNotOptimize(wbbench::FloorStreamingStores(
                                       img->dst->data, img->src->data, img->Pixels()));
                                   benchmark::ClobberMemory();
                                 }
                                 SetRate(st, *img);
                               });
  benchmark::RegisterBenchmark((base + "memcpy").c_str(), [img](benchmark::State& st) {
    for (auto _ : st) {
      std::memcpy(img->dst->data, img->src->data, img->Pixels() * 4);
      benchmark::ClobberMemory();
    }
    SetRate(st, *img);
  });
  wbbench::RegisterPeer(base, img->src->data, img->width, img->height);
  for (const wb::MethodRow& row : wb::kMethods) {
    const struct {
      WhiteBalanceMode mode;
      std::string name;  // e.g. "4 lms"
    } m{row.mode, std::to_string(wb::ValueOf(row)) + " " + row.shortName};
    // The fast version with every kernel set the processor supports, best
    // first (the first is the one Process runs), then the plain version.
    for (const wb::fast::KernelSet* set : KernelSets()) {
      const std::string name = base + m.name + " fast " + set->name;
      benchmark::RegisterBenchmark(name.c_str(), [img, m, set](benchmark::State& st) {
        for (auto _ : st) {
          wb::RunFastMethod(*set, m.mode, img->dst->data, img->src->data, img->width,
                            img->height);
          benchmark::ClobberMemory();
        }
        SetRate(st, *img);
      });
    }
    benchmark::RegisterBenchmark(
        (base + m.name + " plain").c_str(), [img, m](benchmark::State& st) {
          for (auto _ : st) {
            wb::RunPlainMethod(m.mode, img->dst->data, img->src->data, img->width, img->height);
            benchmark::ClobberMemory();
          }
          SetRate(st, *img);
        });
  }
}

// Collects every result for the summary table while the console reporter
// prints as usual.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // With --benchmark_repetitions, the median of the repetitions; else the
      // one run.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = r.run_name.str();
      // CPU time: on a shared machine the time others take is not counted.
      const double ms = r.GetAdjustedCPUTime() / 1e6 *
                        (r.time_unit == benchmark::kMillisecond   ? 1e6
                         : r.time_unit == benchmark::kMicrosecond ? 1e3
                         : r.time_unit == benchmark::kSecond      ? 1e9
                                                                  : 1.0);
      if (ms_.find(name) == ms_.end()) order_.push_back(name);
      if (median || !medians_.count(name)) ms_[name] = ms;
      if (median) medians_.insert(name);
    }
  }
  void PrintSummary() const {
    std::printf("\n| image | what | ms | MP/s | x floor |\n|---|---|---:|---:|---:|\n");
    for (const auto& img : gImages) {
      const std::string base = img->label + "/";
      const auto floor = ms_.find(base + "floor");
      for (const std::string& name : order_) {
        if (name.compare(0, base.size(), base) != 0) continue;
        const double ms = ms_.at(name);
        const double ratio = floor != ms_.end() ? ms / floor->second : 0.0;
        std::printf("| %s | %s | %.2f | %.0f | %.2f |\n", img->label.c_str(),
                    name.substr(base.size()).c_str(), ms, img->Pixels() / 1e3 / ms, ratio);
      }
    }
  }

 private:
  std::map<std::string, double> ms_;  // ms per call
  std::set<std::string> medians_;     // those that are medians of repetitions
  std::vector<std::string> order_;
};

std::string OptionValue(int& argc, char** argv, const char* option, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) {
      std::string value = argv[i + 1];
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      return value;
    }
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string photoPath = OptionValue(argc, argv, "--photo", WB_BENCH_PHOTO);
  const std::string sizes = OptionValue(argc, argv, "--sizes", "0.25,1,12,24");
  benchmark::Initialize(&argc, argv);

  wbhost::Image photo;
  std::string error;
  const bool havePhoto = wbhost::ReadImage(photoPath, &photo, &error);
  if (!havePhoto) std::fprintf(stderr, "no photograph (%s): random images only\n", error.c_str());

  std::size_t start = 0;
  while (start < sizes.size()) {
    std::size_t end = sizes.find(',', start);
    if (end == std::string::npos) end = sizes.size();
    const double mp = std::atof(sizes.substr(start, end - start).c_str());
    start = end + 1;
    std::int32_t w, h;
    if (mp == 0.25) {
      w = h = 512;
    } else {
      h = static_cast<std::int32_t>(std::lround(std::sqrt(mp * 1e6 * 2 / 3) / 8) * 8);
      w = h * 3 / 2;
      if (mp == 1) w = 1224, h = 816;
      if (mp == 12) w = 4240, h = 2832;
      if (mp == 24) w = 6000, h = 4000;
    }
    char mpLabel[32];
    std::snprintf(mpLabel, sizeof mpLabel, w == 512 ? "512x512" : "%gMP", mp);
    RegisterFor(AddImage(std::string(mpLabel) + " random", w, h, nullptr));
    if (havePhoto) RegisterFor(AddImage(std::string(mpLabel) + " photo", w, h, &photo));
  }

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
