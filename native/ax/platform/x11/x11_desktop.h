#pragma once
// The Linux desktop backend for X11 sessions: accessibility through AT-SPI2,
// keystrokes through XTest, the CLIPBOARD selection, EWMH for applications
// and windows, xkbcommon for layouts, XInput2 and key grabs for event taps.
#include "platform/platform.h"

namespace korvi::ax::x11 {

// The process-wide backend, or null when the display does not open (with
// XTEST, XFIXES and XInput 2.2) or the accessibility bus does not answer.
// Tried once; never destroyed.
Platform* openDesktop();

}  // namespace korvi::ax::x11
