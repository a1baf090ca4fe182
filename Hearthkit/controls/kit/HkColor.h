// Colours of the control kit: GdkRGBA, with one table of the platform's named colours
// (the light appearance's values) and value equality.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"

// A named colour of the platform ("whiteColor", "grayColor", "controlHighlightColor",
// "labelColor", ...); nullopt for a name not in the table.
HK_EXPORT std::optional<GdkRGBA> HkNamedColor(const std::string& name);
// The same, for names the kit itself uses (a missing one is a programming error and
// gives opaque magenta, which no test or user can overlook).
HK_EXPORT GdkRGBA HkColorNamed(const char* name);
// An opaque colour from 8-bit components (device RGB and sRGB are the same here).
HK_EXPORT GdkRGBA HkColorFrom8Bit(int red, int green, int blue, double alpha = 1.0);
// Equality by value (components within 1/1000, which a 16-bit round trip keeps).
HK_EXPORT bool HkColorEqual(const GdkRGBA& a, const GdkRGBA& b);
HK_EXPORT bool HkColorEqual(const std::optional<GdkRGBA>& a, const std::optional<GdkRGBA>& b);
