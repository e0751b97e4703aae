// The fast versions of the methods: the same output, byte for byte, as the
// plain versions in methods.h, which stay the reference (the differential
// tests compare the two on every kind of image, with every kernel set). Each
// takes the kernel set to run (kernel_sets.h), chosen once by the caller.
#pragma once

#include <cstdint>

#include "engine/methods.h"
#include "engine/process.h"

namespace wb::fast {

struct KernelSet;

void HistogramStretch(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                      std::int32_t width, std::int32_t height);
void RgbBrightestPixel(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                       std::int32_t width, std::int32_t height);
void RgbFixedGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                  std::int32_t width, std::int32_t height);
void RgbModifiedGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                     std::int32_t width, std::int32_t height);

// The matrix grey-world methods (`mode` 4, 5, 6 and, centred, 99): the
// matrix pair, and the centre subtracted from each unit-scale channel and
// added to each scaled component (0 for the uncentred ones).
void MatrixGrey(const KernelSet& kernels, WhiteBalanceMode mode, std::uint8_t* dst,
                const std::uint8_t* src, std::int32_t width, std::int32_t height,
                const MatrixPair& pair, double centre);

void CieRgbXyz(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
               std::int32_t width, std::int32_t height);

// Runs the fast version of `mode`'s method with `kernels`, or its plain
// version where there is no fast one; does nothing for a mode that selects no
// method. Returns whether a method ran.
bool RunFastMethod(const KernelSet& kernels, WhiteBalanceMode mode, std::uint8_t* dst,
                   const std::uint8_t* src, std::int32_t width, std::int32_t height);

}  // namespace wb::fast
