// The white-balance methods. Each reads `src` and writes bytes 0 to 2 of every
// pixel of `dst` (same width x height, Bgra32); byte 3 is never touched. Each
// makes a statistics pass over the whole source before the first destination
// byte is written, so dst may equal src. Empty images (width or height <= 0)
// are neither read nor written.
#pragma once

#include <array>
#include <cstdint>

#include "engine/grey_world.h"

namespace wb {

// Mode 0: stretches each channel from its image minimum to maximum.
void ApplyHistogramStretch(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                           std::int32_t height);
// One channel of its write pass: the value stretched from the channel's
// minimum and range (maximum - minimum); a range of 0 leaves the value as is.
std::int32_t StretchChannel(std::int32_t value, std::int32_t minimum, std::int32_t range);

// Mode 1: scales each channel so that its image maximum becomes 255.
void ApplyRgbBrightestPixel(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                            std::int32_t height);
// One channel of its write pass: unit-scale value s against the channel's
// unit-scale maximum, as an integer whose low 8 bits are stored.
std::int32_t ScaleToMaximum(float s, float max);

// Mode 2: scales each channel so that its image mean becomes 127. The channel
// means are RgbChannelMeans (engine/channel_means.h).
void ApplyRgbFixedGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                       std::int32_t height);

// Mode 3: scales each channel so that its image mean becomes the integer
// average of the three channel means.
void ApplyRgbModifiedGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height);
// Its grey level: the integer average of the three channel means.
std::int32_t ModifiedGreyLevel(const ComponentMeans& means);

// The matrix grey-world routine: a forward matrix takes unit-scale R, G, B to
// three components, each component's integer level is scaled so that its image
// mean lands on 127, and the inverse matrix takes the result back to RGB,
// clamped to 0..255. When any component mean is 0 no corrected colour can be
// formed, and bytes 0 to 2 of every pixel are written as the source's.
void ApplyMatrixGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                     std::int32_t height, const Matrix3& forward, const Matrix3& inverse);

// The integer component means that ApplyMatrixGrey scales by, in the order of
// the forward matrix's rows. {0, 0, 0} for an image with no pixels.
ComponentMeans MatrixGreyMeans(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                               const Matrix3& forward);

// The three single-precision components of one source pixel under `forward`,
// as both passes of ApplyMatrixGrey compute them.
std::array<float, 3> MatrixGreyComponents(const Matrix3& forward, const std::uint8_t* pixel);

struct MatrixPair {
  Matrix3 forward;  // RGB to the working space
  Matrix3 inverse;  // the working space back to RGB
};

extern const MatrixPair kLmsMatrices;     // mode 4: LMS cone space
extern const MatrixPair kXyzD50Matrices;  // mode 5: CIE XYZ, sRGB primaries, D50 white
extern const MatrixPair kXyzD65Matrices;  // mode 6: CIE XYZ, sRGB primaries, D65 white

// Modes 4, 5 and 6: ApplyMatrixGrey with those pairs.
void ApplyLmsGreyWorld(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                       std::int32_t height);
void ApplyXyzD50GreyWorld(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height);
void ApplyXyzD65GreyWorld(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height);

// Mode 7: grey world in CIE XYZ on linear light (gamma 2.2 expansion, CIE RGB
// primaries adapted to D50, 1/2.2 compression). A component mean of 0 writes
// the source colours unchanged.
void ApplyCieRgbXyz(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                    std::int32_t height);

// Its matrices, its expansion of a channel byte to a linear value
// (pow(u, 2.2f) rounded to single, u the unit-scale value), and its
// compression of a linear result o to an output byte (pow(o, 1 / 2.2f)
// rounded to single, to the byte scale, clamped; 0 for a negative o).
extern const MatrixPair kCieRgbXyzMatrices;
float CieLinear(std::uint8_t c);
std::int32_t CieCompressedByte(float o);

// Its integer means of X, Y, Z. {0, 0, 0} for an image with no pixels.
ComponentMeans CieRgbXyzMeans(const std::uint8_t* src, std::int32_t width, std::int32_t height);

// X, Y, Z of one source pixel, as both of its passes compute them.
std::array<float, 3> CieRgbXyzComponents(const std::uint8_t* pixel);

// Mode 99 (not in the method list): grey world in a centred luma-chroma
// space. A component mean of 0 (any all-grey image) writes the source colours
// unchanged.
void ApplyLumaChromaGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                         std::int32_t height);

// Its matrices (the inverse is the return matrix, used as given) and the
// centre subtracted from each unit-scale channel and added to each scaled
// component.
extern const MatrixPair kLumaChromaMatrices;
constexpr double kLumaChromaCentre = 0.5;

// Its integer component means (luma, luma minus blue, red-green mix), which
// may be negative. {0, 0, 0} for an image with no pixels.
ComponentMeans LumaChromaMeans(const std::uint8_t* src, std::int32_t width, std::int32_t height);

// The three components of one source pixel, as both of its passes compute
// them.
std::array<float, 3> LumaChromaComponents(const std::uint8_t* pixel);

}  // namespace wb
