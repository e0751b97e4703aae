// The best-known peer, timed on the same images as our methods: a widely used
// vision library's grey-world and simple (percentile stretch) white balance.
// They take three-channel images, so the conversion from and back to the
// four-byte layout is timed on its own. Built only where that library and its
// photo module are installed; elsewhere PeerAvailable() is false and nothing is
// registered.
#pragma once

#include <cstdint>
#include <string>

namespace wbbench {

bool PeerAvailable();

// Registers "<base>peer ..." benchmarks for the width x height image at `src`
// (4 bytes per pixel, blue, green, red, alpha). The image must outlive them.
void RegisterPeer(const std::string& base, const std::uint8_t* src, std::int32_t width,
                  std::int32_t height);

}  // namespace wbbench
