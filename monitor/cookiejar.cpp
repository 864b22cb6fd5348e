// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/cookiejar.h"

#include "monitor/responsehead.h"

#include <QDateTime>
#include <QHash>
#include <QNetworkCookie>

namespace Snowvane {

namespace {

QString domainOf(const QNetworkCookie& cookie)
{
    QString domain = cookie.domain();
    return domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
}

} // namespace

void CookieJar::store(const QList<QByteArray>& setCookieValues, const QUrl& url)
{
    QList<QNetworkCookie> cookies;
    for (const QByteArray& value : setCookieValues) {
        // A control byte anywhere drops the whole cookie, as browsers do:
        // sent back, it could end the Cookie line or cut it short.
        if (value.size() <= kCookieBytes && isFieldValue(value))
            cookies += QNetworkCookie::parseCookies(value);
    }
    if (cookies.isEmpty())
        return;
    setCookiesFromUrl(cookies, url); // validates domains and replaces by name

    // Oldest first, since a cookie set again moves to the end.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> kept = allCookies();
    kept.removeIf([&now](const QNetworkCookie& c) { return !c.isSessionCookie() && c.expirationDate() < now; });
    QHash<QString, int> perDomain;
    for (const QNetworkCookie& cookie : kept)
        ++perDomain[domainOf(cookie)];
    for (auto it = kept.begin(); it != kept.end();) {
        int& inDomain = perDomain[domainOf(*it)];
        if (inDomain > kPerDomain || kept.size() > kTotal) {
            --inDomain;
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
    setAllCookies(kept);
}

QByteArray CookieJar::header(const QUrl& url) const
{
    QByteArray header;
    for (const QNetworkCookie& cookie : cookiesForUrl(url)) {
        const QByteArray pair = cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        if (header.size() + 2 + pair.size() > kHeaderBytes)
            break;
        if (!header.isEmpty())
            header += "; ";
        header += pair;
    }
    return header;
}

} // namespace Snowvane
