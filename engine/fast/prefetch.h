// Software prefetch for the passes that stream through the image. On the
// machines measured, the hardware prefetcher alone leaves a streaming pass
// well short of the memory bandwidth (most of all when dst is src); asking
// for the line a few kilobytes ahead closes most of that gap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wb::fast {

constexpr std::size_t kPrefetchDistance = 4096;  // bytes ahead

// Starts loading the cache line kPrefetchDistance bytes after base + at, if
// that is still inside the `bytes` bytes at base. A prefetch never faults and
// changes no data; it only moves a line into the cache.
inline __attribute__((always_inline)) void PrefetchAhead(const std::uint8_t* base, std::size_t at,
                                                         std::size_t bytes) {
  if (bytes > kPrefetchDistance && at < bytes - kPrefetchDistance) {
    __builtin_prefetch(base + at + kPrefetchDistance, 0, 3);
  }
}

}  // namespace wb::fast
