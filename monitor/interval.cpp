#include "interval.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace Snowvane {

std::optional<int> periodFromIntervalText(const QString& text, const QLocale& locale)
{
    bool ok = false;
    const double seconds = locale.toDouble(text, &ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;

    const double product = seconds * 1000.0;
    if (!std::isfinite(product))
        return std::nullopt;

    // Nearest whole millisecond, an exact half going to the even neighbour.
    const int savedRounding = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double millis = std::nearbyint(product);
    std::fesetround(savedRounding);

    // Range check on the double, before any conversion can overflow.
    if (!(millis >= 1.0 && millis <= double(std::numeric_limits<int>::max())))
        return std::nullopt;
    return int(millis);
}

} // namespace Snowvane
