// SPDX-License-Identifier: GPL-3.0-or-later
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
    // Content-Length. Empty when sound. A Transfer-Encoding overrides any
    // length, as HTTP/1.1 has it.
    QString framingProblem() const;
    // The body's length, where a sound Content-Length frames it.
    std::optional<qint64> contentLength() const;
    // A length beside a transfer coding: the answer can be read, but the
    // connection it came on is not to be trusted with another request.
    bool lengthOverridden() const;

private:
    // The one length the Content-Length headers give, if any; a problem says why there is none.
    std::optional<qint64> readLength(QString* problem) const;

    bool m_complete = false;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

// How long a Retry-After value (seconds, or an HTTP date read against `now`)
// asks us to wait, at most `cap`. Nothing for a value that cannot be read or
// names no time after `now`.
std::optional<std::chrono::seconds> retryAfterDelay(QByteArrayView value, const QDateTime& now, std::chrono::seconds cap);

// Whether a header value may go back to a server as it came: no control
// bytes but tab, no DEL, so it cannot end a line or cut one short.
bool isFieldValue(QByteArrayView value);

// The first of a header's values that is worth keeping to send back as a
// validator (If-None-Match, If-Modified-Since): a clean value of at most
// kMaxValidatorBytes. Empty when there is none.
constexpr qsizetype kMaxValidatorBytes = 1024;
QByteArray keptValidator(const QList<QByteArray>& values);

} // namespace Snowvane
