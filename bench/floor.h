// The memory-bandwidth floor of a processing call, for comparison: what any
// method must at least do. It reads the source once (the statistics pass),
// then reads it again and writes the destination (the write pass), keeping
// byte 3 of each destination pixel, so each destination line is read too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wbbench {

// Returns a value folded from the first pass so that it is not optimised away.
std::uint32_t FloorOrdinaryStores(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels);
// The same write pass with non-temporal (streaming) stores.
std::uint32_t FloorStreamingStores(std::uint8_t* dst, const std::uint8_t* src,
                                   std::size_t pixels);

}  // namespace wbbench
