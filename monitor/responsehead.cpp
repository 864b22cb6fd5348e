// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/responsehead.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <limits>

namespace Snowvane {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Snowvane::ResponseHead", text);
}

bool allDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

// Lines must come in the order received, since a status line clears the headers gathered so far.
// Once the head is complete, later lines change nothing, not even a new status line.
void ResponseHead::addLine(QByteArrayView line)
{
    if (m_complete)
        return;
    const QByteArrayView text = line.trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer begins: an interim one's headers do not carry over.
        m_headers.clear();
        const QList<QByteArray> parts = text.toByteArray().split(' ');
        // A status that is not exactly three digits becomes 0, and then the blank line does not
        // complete the head.
        m_status = parts.size() > 1 && parts.at(1).size() == 3 && allDigits(parts.at(1)) ? parts.at(1).toInt() : 0;
        // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found", while
        // "HTTP/2 200" has no second space and gives an empty reason.
        const qsizetype reasonAt = text.indexOf(' ', text.indexOf(' ') + 1);
        m_reason = reasonAt > 0 ? text.sliced(reasonAt + 1).toByteArray() : QByteArray();
        return;
    }
    if (text.isEmpty()) {
        // After a 1xx answer the head stays open, so the final answer's status line can still
        // replace it.
        m_complete = m_status >= 200;
        return;
    }
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0)
        return; // not a header; curl has already judged the line
    m_headers.append(qMakePair(text.first(colon).trimmed().toByteArray().toLower(), text.sliced(colon + 1).trimmed().toByteArray()));
}

QList<QByteArray> ResponseHead::values(QByteArrayView name) const
{
    // addLine() stores names in lower case, so lowering the wanted one makes the match
    // case-insensitive.
    const QByteArray wanted = name.toByteArray().toLower();
    QList<QByteArray> found;
    for (const auto& [header, value] : m_headers) {
        if (header == wanted)
            found.append(value);
    }
    return found;
}

QByteArray ResponseHead::value(QByteArrayView name) const
{
    return values(name).join(", ");
}

// An empty result means either no usable length or a bad one; *problem is written only for a bad
// one, so callers pass it in empty.
std::optional<qint64> ResponseHead::readLength(QString* problem) const
{
    const QList<QByteArray> lengths = values("content-length");
    if (lengths.isEmpty() || !value("transfer-encoding").isEmpty())
        return std::nullopt; // a transfer coding frames the body; the length is not read
    // Repeats of one value are allowed; anything else is not a length.
    QByteArray length;
    for (const QByteArray& header : lengths) {
        for (const QByteArray& item : header.split(',')) {
            const QByteArray number = item.trimmed();
            // Eighteen digits always fit in a qint64, so toLongLong() below cannot overflow. An
            // empty item, as in "42,", is refused too.
            if (!allDigits(number) || number.size() > 18) {
                *problem = tr("the answer's length \"%1\" is not a number").arg(QString::fromLatin1(header.left(40)));
                return std::nullopt;
            }
            // Compared as numbers: "42, 042" agrees, "42, 43" conflicts.
            if (!length.isEmpty() && number.toLongLong() != length.toLongLong()) {
                *problem = tr("the answer gives conflicting lengths (%1 and %2 bytes)")
                               .arg(QString::fromLatin1(length), QString::fromLatin1(number));
                return std::nullopt;
            }
            length = number;
        }
    }
    return length.toLongLong();
}

QString ResponseHead::framingProblem() const
{
    QString problem;
    readLength(&problem);
    return problem;
}

std::optional<qint64> ResponseHead::contentLength() const
{
    QString problem;
    return readLength(&problem);
}

bool ResponseHead::lengthOverridden() const
{
    return !value("transfer-encoding").isEmpty() && !values("content-length").isEmpty();
}

// Takes a number of seconds or a date, which is measured from now. A zero delay or a past date
// gives none, and a longer one is cut to cap: "120" with a cap of 60 gives 60.
std::optional<std::chrono::seconds> retryAfterDelay(QByteArrayView value, const QDateTime& now, std::chrono::seconds cap)
{
    const QByteArray text = value.trimmed().toByteArray();
    qint64 seconds = 0;
    if (allDigits(text)) {
        // More than nine digits are not converted but taken as the largest int, which cap then
        // limits.
        seconds = text.size() > 9 ? std::numeric_limits<int>::max() : text.toLongLong();
    } else {
        const time_t when = curl_getdate(text.constData(), nullptr);
        if (when == -1)
            return std::nullopt;
        seconds = now.secsTo(QDateTime::fromSecsSinceEpoch(qint64(when)));
    }
    if (seconds <= 0)
        return std::nullopt;
    return std::chrono::seconds(qMin<qint64>(seconds, cap.count()));
}

bool isFieldValue(QByteArrayView value)
{
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below
        // without this cast.
        const auto byte = uchar(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}

QByteArray keptValidator(const QList<QByteArray>& values)
{
    // Only the first value counts, and value(0) is empty for an empty list. One that is too long
    // is dropped whole, since a shortened validator would no longer match.
    const QByteArray value = values.value(0);
    return value.size() <= kMaxValidatorBytes && isFieldValue(value) ? value : QByteArray();
}

} // namespace Snowvane
