// The built-in picture, for trying the methods without a file of one's own.
#pragma once

#include "host/lib/image.h"

namespace wbhost {

// A built-in picture with a strong warm colour cast: sky, ground, grey patches
// and colour patches, for trying the methods without a file of one's own.
Image MakeSampleImage();

}  // namespace wbhost
