// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace Snowvane {

// The cookies servers set, kept for this run only and bounded as browsers
// bound them: at most 50 per domain and 3,000 in all, none over 4,096 bytes;
// the one set longest ago goes first. A cookie holding a control byte is
// dropped. The Cookie header sent back stays under 8 KiB, which servers accept.
class CookieJar : public QNetworkCookieJar
{
    Q_OBJECT

public:
    static constexpr int kPerDomain = 50;
    static constexpr int kTotal = 3000;
    static constexpr qsizetype kCookieBytes = 4096;
    static constexpr qsizetype kHeaderBytes = 8190;

    using QNetworkCookieJar::QNetworkCookieJar;

    // Takes the Set-Cookie header values of an answer from url.
    void store(const QList<QByteArray>& setCookieValues, const QUrl& url);
    // The Cookie header value for a request to url (empty for none).
    QByteArray header(const QUrl& url) const;

    int count() const { return int(allCookies().size()); }
};

} // namespace Snowvane
