// The peer benchmarks with OpenCV's xphoto module, single-threaded.
#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto/white_balance.hpp>

#include "bench/peer.h"

namespace wbbench {
namespace {

// The peer's working images for one of ours: its three-channel copy, made
// once, and the outputs, allocated once so that no run pays for allocation.
struct PeerImages {
  cv::Mat bgra;  // wraps our source, not copied
  cv::Mat bgr;
  cv::Mat balanced;
  cv::Mat back;  // four channels again
};

void SetRate(benchmark::State& state, const cv::Mat& image) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(image.total()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

bool PeerAvailable() { return true; }

void RegisterPeer(const std::string& base, const std::uint8_t* src, std::int32_t width,
                  std::int32_t height) {
  cv::setNumThreads(1);  // one thread, as our methods
  auto images = std::make_shared<PeerImages>();
  images->bgra = cv::Mat(height, width, CV_8UC4, const_cast<std::uint8_t*>(src));
  cv::cvtColor(images->bgra, images->bgr, cv::COLOR_BGRA2BGR);
  images->balanced.create(height, width, CV_8UC3);
  images->back.create(height, width, CV_8UC4);

  benchmark::RegisterBenchmark((base + "peer: BGRA to BGR").c_str(),
                               [images](benchmark::State& st) {
                                 cv::Mat bgr(images->bgr.size(), CV_8UC3);
                                 for (auto _ : st) {
                                   cv::cvtColor(images->bgra, bgr, cv::COLOR_BGRA2BGR);
                                   benchmark::ClobberMemory();
                                 }
                                 SetRate(st, images->bgra);
                               });
  benchmark::RegisterBenchmark((base + "peer: BGR to BGRA").c_str(),
                               [images](benchmark::State& st) {
                                 for (auto _ : st) {
                                   cv::cvtColor(images->bgr, images->back, cv::COLOR_BGR2BGRA);
                                   benchmark::ClobberMemory();
                                 }
                                 SetRate(st, images->bgra);
                               });
  benchmark::RegisterBenchmark((base + "peer: GrayworldWB on BGR").c_str(),
                               [images](benchmark::State& st) {
                                 const cv::Ptr<cv::xphoto::GrayworldWB> wb =
                                     cv::xphoto::createGrayworldWB();
                                 for (auto _ : st) {
                                   wb->balanceWhite(images->bgr, images->balanced);
                                   benchmark::ClobberMemory();
                                 }
                                 SetRate(st, images->bgra);
                               });
  benchmark::RegisterBenchmark((base + "peer: SimpleWB on BGR").c_str(),
                               [images](benchmark::State& st) {
                                 const cv::Ptr<cv::xphoto::SimpleWB> wb =
                                     cv::xphoto::createSimpleWB();
                                 for (auto _ : st) {
                                   wb->balanceWhite(images->bgr, images->balanced);
                                   benchmark::ClobberMemory();
                                 }
                                 SetRate(st, images->bgra);
                               });
}

}  // namespace wbbench
