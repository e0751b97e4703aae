// The Windows host has no text layout library: labels use the bitmap font.
#include "host/codecs/label_text.h"

namespace wbhost {

bool RenderText(const std::string&, int, TextMask*) { return false; }

}  // namespace wbhost
