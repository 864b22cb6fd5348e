// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace Snowvane {

// Why an interval text gives no period.
enum class IntervalRefusal {
    None,
    Empty,             // nothing typed
    NotANumber,        // letters, only blanks, "nan", a unit ...
    Negative,
    TooLarge,          // over kLargestPeriodMs, infinity included
    UnderAMillisecond, // rounds to no time at all: a period of 0 would never check
};

struct IntervalReading
{
    std::optional<int> period; // whole milliseconds, when the text gives one
    IntervalRefusal refusal = IntervalRefusal::None;
};

// The longest period the poll timer takes (2147483.647 s, about 24 days).
inline constexpr int kLargestPeriodMs = 2147483647;

// Reads an interval text (seconds, a fraction allowed) in one number format:
// the product with 1000 rounded to the nearest whole millisecond, an exact
// half going to the even neighbour.
IntervalReading readInterval(const QString& text, const QLocale& locale);

// The interval box: the user's number format first, then the C decimal point,
// so that "2,5" and "2.5" both mean 2.5 s under a German locale.
IntervalReading readIntervalBox(const QString& text, const QLocale& locale = QLocale());
// The command line: scripts are written once for every locale.
IntervalReading readIntervalArgument(const QString& text);
// A period written back as seconds in the locale's format, as one would type it.
QString secondsText(int periodMs, const QLocale& locale = QLocale());
// A command line's usable interval as the box shows it, in the locale's
// format; any other text as it is.
QString intervalArgumentInLocale(const QString& argument, const QLocale& locale = QLocale());

// What was wrong and what would work, as one sentence that quotes the text
// (cut to kQuotedLength characters); examples are written in the locale's format.
QString intervalRefusalWords(IntervalRefusal refusal, const QString& text, const QLocale& locale = QLocale());
QString noSchoolWords();
inline constexpr int kQuotedLength = 40;

// The longest school the program takes. The search would take far longer
// ones in its stride (a few milliseconds in a 16 MiB page), but the school
// box slows with its text: about 8 ms a keystroke at this length, 160 ms at
// a million characters.
inline constexpr int kLongestSchool = 65536;
QString schoolTooLongWords(qsizetype length);

} // namespace Snowvane
