// The host library's face for pixels: the plug-in module loaded as the host
// application loads it, the methods it offers, and running one over an image
// held in memory. The GIMP plug-in needs nothing more; whitebalance/host.h
// adds image files on top.
#pragma once

#include "host/lib/methods.h"
#include "host/lib/paths.h"
#include "host/lib/plugin_loader.h"
