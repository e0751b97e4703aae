// The fast versions of the methods: the same output, byte for byte, as the
// plain versions in methods.h, which stay the reference (the differential
// tests compare the two on every kind of image).
#pragma once

#include <cstdint>

#include "engine/methods.h"
#include "engine/process.h"

namespace wb::fast {

void HistogramStretch(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                      std::int32_t height);
void RgbBrightestPixel(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                       std::int32_t height);
void RgbFixedGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                  std::int32_t height);
void RgbModifiedGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                     std::int32_t height);

// The matrix grey-world methods (`mode` 4, 5, 6 and, centred, 99): the
// matrix pair, and the centre subtracted from each unit-scale channel and
// added to each scaled component (0 for the uncentred ones).
void MatrixGrey(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                std::int32_t width, std::int32_t height, const MatrixPair& pair, double centre);

void CieRgbXyz(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
               std::int32_t height);

// Runs the fast version of `mode`'s method, or its plain version where there is
// no fast one; does nothing for a mode that selects no method. Returns whether
// a method ran.
bool RunFastMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                   std::int32_t width, std::int32_t height);

}  // namespace wb::fast
