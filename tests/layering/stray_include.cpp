// Built against the support library alone, which may use nothing of the layers above it:
// its own header resolves, the desktop logic's must not.
#include "support/text.hpp"
#include "window/tray.hpp"
