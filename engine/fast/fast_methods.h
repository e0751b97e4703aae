// The fast versions of the methods: the same output, byte for byte, as the
// plain versions in methods.h, which stay the reference (the differential
// tests compare the two on every kind of image, with every kernel set).
//
// Each is a method table entry (engine/method_table.h): it takes the kernel
// set to run (kernel_sets.h), chosen by the caller, and the image's pixel
// count, worked out once by the caller and never 0. It returns false, having
// written nothing, where it cannot take the call; the caller then runs the
// method's plain version. No fast version calls back into a dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wb::fast {

struct KernelSet;

bool HistogramStretch(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                      std::size_t pixels);
bool RgbBrightestPixel(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                       std::size_t pixels);
bool RgbFixedGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                  std::size_t pixels);
bool RgbModifiedGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                     std::size_t pixels);

// The matrix grey-world methods: LMS, XYZ D50, XYZ D65 and, centred,
// luma-chroma.
bool LmsGreyWorld(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                  std::size_t pixels);
bool XyzD50GreyWorld(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                     std::size_t pixels);
bool XyzD65GreyWorld(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                     std::size_t pixels);
bool LumaChromaGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                    std::size_t pixels);

bool CieRgbXyz(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
               std::size_t pixels);

}  // namespace wb::fast
