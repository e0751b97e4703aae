// The peer benchmarks where the peer library is not installed: none.
#include "bench/peer.h"

namespace wbbench {

bool PeerAvailable() { return false; }

void RegisterPeer(const std::string&, const std::uint8_t*, std::int32_t, std::int32_t) {}

}  // namespace wbbench
