#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <optional>

namespace Snowvane {

// The status line and headers of one HTTP response, gathered a line at a
// time as they arrive. Interim (1xx) answers are skipped; the head is
// complete at the blank line that ends the final answer's headers.
class ResponseHead
{
public:
    // Takes one line as received, with its line ending.
    void addLine(QByteArrayView line);

    bool isComplete() const { return m_complete; }
    int status() const { return m_status; }
    QByteArray reason() const { return m_reason; }

    // Every value of a header, in the order received (names compare without case).
    QList<QByteArray> values(QByteArrayView name) const;
    // All values of a header joined by ", ", as HTTP reads a repeated header.
    QByteArray value(QByteArrayView name) const;

    // Why the body's framing cannot be trusted: conflicting or malformed
    // Content-Length, or a length beside chunked coding. Empty when sound.
    QString framingProblem() const;

private:
    bool m_complete = false;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

// When a Retry-After value (seconds, or an HTTP date) allows the next request,
// no later than `cap` after `now`. Nothing for a value that cannot be read or
// names no time after `now`.
std::optional<QDateTime> retryAfterTime(QByteArrayView value, const QDateTime& now, std::chrono::seconds cap);

} // namespace Snowvane
