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

// The widths the bar takes, in twips: 0 to 65535. A button's width is a
// 16-bit number of pixels to the bar and reads back as a 16-bit number of
// twips, so a wider one would read back as another width; a negative one
// would become a huge one.
inline constexpr LONG kMaxBarWidthUnits = 0xFFFF;
inline bool IsBarWidth(LONG units)
{
    return units >= 0 && units <= kMaxBarWidthUnits;
}

// The whole number an automation width of single precision is stored as:
// rounded to the nearest, limited to the range of LONG; not a number gives
// -1 (no width set).
LONG WidthFromSingle(float value);

} // namespace ce
