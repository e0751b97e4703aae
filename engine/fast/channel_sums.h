// The single-precision channel sums of the grey-world methods, fast.
//
// The reference is the sequential loop: for every pixel in storage order,
// sum = float(double(sum) + unit(c)) with unit(c) = c / 255.0 rounded to single.
// This evaluates the same sums, bit for bit, in blocks of kChannelSumBlock pixels
// by the exact block evaluation of sum_replay.h: the addends are never
// negative, and each is rounded to the running sum's grid u = 2^-k by a
// per-byte rule that is exact and never meets a tie (ByteGridScale,
// ByteGridSteps; tested exhaustively). A block whose sum could leave its
// binade, or whose grid is finer than kMaxGridShift, runs the sequential loop.
//
// The same pass sums every channel's bytes exactly, in integers: the unit-scale
// values lie within 2^-25 of byte / 255, so these sums bound the exact sums of
// the unit-scale values closely (ChannelSumBounds), and the exact means with them
// (means_from_bounds.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wb::fast {

struct KernelSet;

// Pixels per block of the channel sums.
constexpr std::size_t kChannelSumBlock = 1024;

struct SumBound;

// c / 255.0 rounded to single, for every byte c.
extern const std::array<float, 256> kUnitScale;

// What a block kernel returns, indexed by byte position (0 blue, 1 green,
// 2 red): the grid steps of the channels on a grid (0 for the others), and
// every channel's sum of bytes.
struct ChannelBlockSums {
  std::array<std::int64_t, 3> steps;
  std::array<std::int64_t, 3> bytes;
};

// The statistics of the channel sums, indexed by byte position: the
// single-precision sums of the unit-scale values, exactly as the sequential
// loop forms them, and the exact sums of the bytes.
struct ChannelSums {
  std::array<float, 3> single;
  std::array<std::uint64_t, 3> bytes;
};

// Both, over `pixels` pixels. The blocks are summed by `kernels`.
ChannelSums SumUnitScaleChannels(const KernelSet& kernels, const std::uint8_t* src,
                                     std::size_t pixels);

// Where the exact sums of the unit-scale values of `pixels` pixels lie, from
// the exact sums of their bytes (in any order of channels): within
// pixels * 2^-25 of bytes / 255.
std::array<SumBound, 3> ChannelSumBounds(const std::array<std::uint64_t, 3>& bytes,
                                      std::size_t pixels);

// The sequential loop itself over pixels [begin, end) of one channel, starting
// from `sum`: the fallback of the block evaluation, and its reference.
float SumUnitScaleSequential(float sum, const std::uint8_t* src, std::size_t channel,
                             std::size_t begin, std::size_t end);

// The single-precision pixel count after `pixels` increments by 1.0: exact up
// to 2^24, where it stops (2^24 + 1 rounds back to 2^24).
float SinglePrecisionCount(std::size_t pixels);

// For grid exponent k (u = 2^-k) in 0..12: float(2^k / 255.0). For every byte c,
// c * scale rounded to the nearest integer is unit(c) / u rounded to the
// nearest integer, and unit(c) / u is never halfway between two integers
// (tested exhaustively).
constexpr int kMaxGridShift = 12;
float ByteGridScale(int k);

// On the coarser grids, k in 0..7, the same rounded value in integer
// arithmetic: (c * 2^k + 128) >> 8, which is c * 2^k / 255 rounded (no ties
// occur; checked at compile time for every c and k). c * 2^k / 255 exceeds
// c * 2^k / 256 by at most 2^k / 256 <= 1/2, never enough to carry the
// rounding past the next integer. It is at most 128, so 16-bit lanes hold it
// and a block's sums.
constexpr int kMaxByteGridShift = 7;
constexpr std::uint32_t ByteGridSteps(std::uint32_t c, int k) { return ((c << k) + 128) >> 8; }

}  // namespace wb::fast
