// The buffers of the module's layout that `apply` converts 3-channel images
// through, kept between calls: a fresh buffer costs a page fault on each of
// its pages when first written, about as much as a pass over it, and a run
// over a list of images would pay that on every call (and in every thread at
// once, where the faults also wait for one another).
//
// What is kept is bounded and goes back to the system when unused: at most
// one buffer per processor is kept between calls, and a kept buffer that no
// call has taken for kIdleSeconds is freed by a helper thread, so a
// long-lived process that corrected one large image does not hold its buffer
// for ever.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wbpython {

// How long a kept buffer may go untaken before it is freed.
constexpr int kIdleSeconds = 2;

// A buffer of at least `bytes` bytes (contents undefined) for one call: a kept
// one when one is large enough, else a new one; given back when it goes.
class ConversionBuffer {
 public:
  explicit ConversionBuffer(std::size_t bytes);
  ~ConversionBuffer();
  ConversionBuffer(const ConversionBuffer&) = delete;
  ConversionBuffer& operator=(const ConversionBuffer&) = delete;

  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

// The bytes kept between calls now (for the tests).
std::size_t KeptConversionBytes();

}  // namespace wbpython
