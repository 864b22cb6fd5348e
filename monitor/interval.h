#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace Snowvane {

// Turns the interval box's text (seconds, in the user's number format) into a
// timer period in whole milliseconds. Returns nothing for text that gives no
// usable period: not a number, not finite, negative, outside the timer's
// range, or rounding to no time at all (a period of 0 would never check).
std::optional<int> periodFromIntervalText(const QString& text, const QLocale& locale = QLocale());

} // namespace Snowvane
