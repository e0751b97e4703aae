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
  cv::Mat converted;  // the timed conversion's output, apart from bgr
  cv::Mat balanced;
  cv::Mat back;  // four channels again
};

void SetRate(benchmark::State& state, const cv::Mat& image) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(image.total()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// Registers `name`, timing step(images) per iteration.
template <typename Step>
void RegisterPeerStep(const std::string& name, const std::shared_ptr<PeerImages>& images,
                      Step step) {
  benchmark::RegisterBenchmark(name.c_str(), [images, step](benchmark::State& state) {
    for (auto _ : state) {
      step(*images);
      benchmark::ClobberMemory();
    }
    SetRate(state, images->bgra);
  });
}

}  // namespace

bool PeerAvailable() { return true; }

void RegisterPeer(const std::string& base, const std::uint8_t* src, std::int32_t width,
                  std::int32_t height) {
  cv::setNumThreads(1);  // one thread, as our methods
  auto images = std::make_shared<PeerImages>();
  images->bgra = cv::Mat(height, width, CV_8UC4, const_cast<std::uint8_t*>(src));
  cv::cvtColor(images->bgra, images->bgr, cv::COLOR_BGRA2BGR);
  images->converted.create(height, width, CV_8UC3);
  images->balanced.create(height, width, CV_8UC3);
  images->back.create(height, width, CV_8UC4);

  const cv::Ptr<cv::xphoto::GrayworldWB> greyWorld = cv::xphoto::createGrayworldWB();
  const cv::Ptr<cv::xphoto::SimpleWB> simple = cv::xphoto::createSimpleWB();
  RegisterPeerStep(base + "peer: BGRA to BGR", images, [](PeerImages& im) {
    cv::cvtColor(im.bgra, im.converted, cv::COLOR_BGRA2BGR);
  });
  RegisterPeerStep(base + "peer: BGR to BGRA", images, [](PeerImages& im) {
    cv::cvtColor(im.bgr, im.back, cv::COLOR_BGR2BGRA);
  });
  RegisterPeerStep(base + "peer: GrayworldWB on BGR", images, [greyWorld](PeerImages& im) {
    greyWorld->balanceWhite(im.bgr, im.balanced);
  });
  RegisterPeerStep(base + "peer: SimpleWB on BGR", images, [simple](PeerImages& im) {
    simple->balanceWhite(im.bgr, im.balanced);
  });
}

}  // namespace wbbench
