#include "items/Units.h"

#include <cmath>
#include <limits>

namespace ce {

LONG unitsToPixels(LONG units)
{
    int64_t u = units;
    if (u >= 0)
        return static_cast<LONG>((u + kTwipsPerPixel / 2) / kTwipsPerPixel);
    return static_cast<LONG>(-((-u + kTwipsPerPixel / 2) / kTwipsPerPixel));
}

LONG pixelsToUnits(LONG pixels)
{
    int64_t u = static_cast<int64_t>(pixels) * kTwipsPerPixel;
    if (u > std::numeric_limits<LONG>::max())
        return std::numeric_limits<LONG>::max();
    if (u < std::numeric_limits<LONG>::min())
        return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(u);
}

LONG pixelsToHeightUnits(LONG pixels)
{
    return pixelsToUnits(pixels);
}

LONG WidthFromSingle(float value)
{
    if (std::isnan(value))
        return -1;
    double rounded = std::round(static_cast<double>(value));
    if (rounded >= static_cast<double>(std::numeric_limits<LONG>::max()))
        return std::numeric_limits<LONG>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<LONG>::min()))
        return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(rounded);
}

} // namespace ce
