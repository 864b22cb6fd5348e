// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/interval.h"

#include "monitor/shortened.h"

#include <QCoreApplication>

#include <cfenv>
#include <cmath>

namespace Snowvane {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Snowvane::Interval", text);
}

// The C decimal point and nothing else: no group separators, which would
// read "1,5" as 15.
QLocale cNumbers()
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return c;
}

// As typed: no group separators, every digit that tells the number apart.
QString plainNumber(double value, QLocale locale)
{
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', QLocale::FloatingPointShortest);
}

double nearestEven(double value)
{
    const int savedRounding = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(savedRounding);
    return rounded;
}

// Typed text as it may be shown: at most kQuotedLength characters, cut as
// every tip cuts outside text, and nothing that would break a line or hide
// what follows.
QString quoted(const QString& text)
{
    QString shown;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        shown += hidden ? QString(QChar(QChar::ReplacementCharacter)) : QString::fromUcs4(&c, 1);
    }
    return QLatin1Char('"') + shortened(shown, kQuotedLength + 1) + QLatin1Char('"');
}

} // namespace

IntervalReading readInterval(const QString& text, const QLocale& locale)
{
    if (text.isEmpty())
        return {std::nullopt, IntervalRefusal::Empty};
    bool ok = false;
    const double seconds = locale.toDouble(text, &ok);
    // An overflowing number is not taken, but Qt says which way it went.
    if (!ok && !std::isinf(seconds))
        return {std::nullopt, IntervalRefusal::NotANumber};
    if (std::isnan(seconds))
        return {std::nullopt, IntervalRefusal::NotANumber};
    if (seconds < 0)
        return {std::nullopt, IntervalRefusal::Negative};

    // Range check on the double, before any conversion can overflow.
    const double millis = nearestEven(seconds * 1000.0);
    if (!(millis <= double(kLargestPeriodMs)))
        return {std::nullopt, IntervalRefusal::TooLarge};
    if (millis < 1.0)
        return {std::nullopt, IntervalRefusal::UnderAMillisecond};
    return {int(millis), IntervalRefusal::None};
}

IntervalReading readIntervalBox(const QString& text, const QLocale& locale)
{
    const IntervalReading own = readInterval(text, locale);
    if (own.refusal != IntervalRefusal::NotANumber)
        return own; // the user's format read a number, usable or not
    return readInterval(text, cNumbers());
}

IntervalReading readIntervalArgument(const QString& text)
{
    return readInterval(text, cNumbers());
}

QString secondsText(int periodMs, const QLocale& locale)
{
    return plainNumber(periodMs / 1000.0, locale);
}

QString intervalArgumentInLocale(const QString& argument, const QLocale& locale)
{
    if (!readIntervalArgument(argument).period)
        return argument;
    return plainNumber(cNumbers().toDouble(argument), locale);
}

QString intervalRefusalWords(IntervalRefusal refusal, const QString& text, const QLocale& locale)
{
    switch (refusal) {
    case IntervalRefusal::None:
        return {};
    case IntervalRefusal::Empty:
        return tr("No interval typed: type how often to check, in seconds, such as 300.");
    case IntervalRefusal::NotANumber:
        return tr("The interval %1 is not a number of seconds: type one such as 300 or %2.")
            .arg(quoted(text), secondsText(2500, locale));
    case IntervalRefusal::Negative:
        return tr("The interval %1 is negative: type a number of seconds above 0, such as 300.").arg(quoted(text));
    case IntervalRefusal::TooLarge:
        return tr("The interval %1 is over the largest, %2 seconds (24 days): type a smaller number of seconds.")
            .arg(quoted(text), secondsText(kLargestPeriodMs, locale));
    case IntervalRefusal::UnderAMillisecond:
        return tr("The interval %1 is under a millisecond: type at least %2 seconds.")
            .arg(quoted(text), secondsText(1, locale));
    }
    return {};
}

QString noSchoolWords()
{
    return tr("No school typed: type your school as the closings page prints it.");
}

QString schoolTooLongWords(qsizetype length)
{
    return tr("A school of %1 characters is longer than Snowvane takes (%2 characters).").arg(length).arg(kLongestSchool);
}

} // namespace Snowvane
