#pragma once
// xcb's XKB header (and xkbcommon's X11 one, which includes it) names a
// struct field 'explicit', a C++ keyword: include them only through here.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#include <xkbcommon/xkbcommon-x11.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
