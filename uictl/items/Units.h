// Width and height units of the command bar's automation surface.
//
//     LONG units = ce::pixelsToUnits(23);     // 345
//     LONG pixels = ce::unitsToPixels(345);   // 23
//
// Widths and the bar height cross the automation surface in twips: 15 per
// pixel at the platform's 96 DPI. Conversions round to the nearest whole unit.
//
// Thread safety: pure functions.
#pragma once

#include "kernel/Types.h"

namespace ce {

inline constexpr LONG kTwipsPerPixel = 15;

// Pixels for a width in twips, rounded to the nearest pixel (halves away
// from zero).
LONG unitsToPixels(LONG units);
// Twips for a width in pixels.
LONG pixelsToUnits(LONG pixels);
// Twips for the bar's height in pixels.
LONG pixelsToHeightUnits(LONG pixels);

// The whole number an automation width of single precision is stored as:
// rounded to the nearest, limited to the range of LONG; not a number gives
// -1 (no width set).
LONG WidthFromSingle(float value);

} // namespace ce
