// What every kernel unit (kernels/<set>.cpp) includes before its kernels.
//
// A kernel unit is compiled with its instruction set's flags, and so is every
// inline function it instantiates. The linker keeps one copy of an inline
// function that several units emit, from whichever unit it likes; a copy
// compiled for AVX-512 must never serve the baseline. So a kernel unit keeps
// its code to itself: the .inc files go inside its unnamed namespace, and what
// it uses from shared headers is always inlined (WB_INLINE), a template
// instantiated on the unit's own types, or a plain call into a unit compiled
// for the baseline. tests/check_kernel_units.sh checks the objects: a kernel
// unit defines no symbol that another unit could also define.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/fast/channel_passes.h"
#include "engine/fast/cie_estimates.h"
#include "engine/fast/compression_steps.h"
#include "engine/fast/estimated_kernels.h"
#include "engine/fast/sum_replay.h"
#include "engine/fast/float_sums.h"
#include "engine/fast/kernel_sets.h"
#include "engine/fast/lanes.h"
#include "engine/fast/matrix_setup.h"
#include "engine/fast/prefetch.h"
#include "engine/fast/channel_sums.h"
#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"
