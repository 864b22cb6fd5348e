// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/pagetext.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Snowvane {

class FetchService;
struct FetchOutcome;

// What one fetch of the closings page came to.
struct FetchResult
{
    bool ok = false;        // a page to search: a complete 2xx body, or the kept page confirmed unchanged
    bool unchanged = false; // the server said the kept page has not changed (304)
    PageText page;          // the page, when ok: its bytes, made text where needed
    QString failure;        // why not, when not ok
    qint64 bytes = 0;       // page size in bytes (after any decompression)
    QDateTime finishedAt;   // local time the fetch ended
    QDateTime retryAfter;   // the server asked for no request before this time (invalid: no such wish)
};

// The clocks checking reads. Every wait runs on the monotonic one, which no
// change of the system's time moves; the wall clock only names times for the
// user. Tests set their own.
struct CheckClocks
{
    std::function<std::chrono::steady_clock::time_point()> monotonic = &std::chrono::steady_clock::now;
    std::function<QDateTime()> wall = &QDateTime::currentDateTime;
};

// The program's HTTP client: one GET at a time of an absolute address, the
// body handed back as text. Unlike a blocking client it never holds up the
// event loop: the network and the decoding run on a thread of their own and
// the result arrives through finished(). Every answer is bounded in size and
// time and its framing is checked; redirects that are not less secure are
// followed; the desktop's proxy settings apply. It is a polite client: one
// kept-alive connection, and a conditional request for a page it has read.
// It forgets the page's validators when a conditional request meets an
// error, so a cache or server that refuses them cannot keep it from the page.
class InternetTransfer : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultSilenceLimit{30'000};
    static constexpr std::chrono::milliseconds kDefaultTransferLimit{120'000};
    static constexpr qint64 kMaxPageBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024;
    static constexpr std::chrono::seconds kMaxRetryAfter{300};
    // How long the proxy settings read for a check serve the next ones; a
    // failed check has them read again.
    static constexpr std::chrono::seconds kProxyKept{60};

    explicit InternetTransfer(QObject* parent = nullptr);
    ~InternetTransfer() override;

    // Starts a GET of url. While an earlier fetch is under way, or before the
    // time a busy server asked to be left alone until, it does nothing and
    // returns false.
    bool OpenURL(const QUrl& url);

    bool isBusy() const { return m_current != 0; }

    // Drops the fetch under way, if any: finished() is not emitted for it.
    void abandon();

    // The time before which no request goes out, as the tip names it
    // (invalid when none), and forgetting it.
    QDateTime retryAfter() const { return m_retryAfter ? m_retryAfter->named : QDateTime(); }
    void clearRetryAfter() { m_retryAfter.reset(); }

    // The next request asks for the page plainly; the kept page stays.
    void forgetValidators();

    void setTimeLimits(std::chrono::milliseconds silence, std::chrono::milliseconds transfer);
    void setClocks(CheckClocks clocks) { m_clocks = std::move(clocks); }

    // The network side is a module beside the executable, loaded at the
    // first check by its absolute path; a test names another.
    static QString defaultNetworkModule();
    void setNetworkModule(const QString& path);

signals:
    void finished(const Snowvane::FetchResult& result);

private:
    struct KeptPage;
    struct RetryAfter
    {
        std::chrono::steady_clock::time_point at;
        QDateTime named;
    };

    FetchService* fetchService();
    void deliverLater(FetchOutcome outcome);
    void onOutcome(FetchOutcome outcome);

    std::unique_ptr<KeptPage> m_kept;
    QString m_modulePath;
    std::unique_ptr<FetchService> m_service;
    quint64 m_lastId = 0;
    quint64 m_current = 0; // the fetch under way, 0 for none
    std::optional<RetryAfter> m_retryAfter;
    std::optional<std::chrono::steady_clock::time_point> m_proxyAskedAt; // none: ask at the next check
    CheckClocks m_clocks;
    std::chrono::milliseconds m_silenceLimit = kDefaultSilenceLimit;
    std::chrono::milliseconds m_transferLimit = kDefaultTransferLimit;
};

// One line for the user on how the last check went, e.g.
// "Last check at 07:15:02: page of 18,204 bytes read."
QString describeCheck(const FetchResult& result);

// The status tip, check after check: describeCheck()'s line, then what the
// check learned from the page, if anything. Its words are made anew only
// when they change; checks within one second that came to the same say the same.
class CheckTip
{
public:
    const QString& text(const FetchResult& result, const QString& learned = {});

private:
    struct Said
    {
        bool ok = false;
        bool unchanged = false;
        qint64 bytes = 0;
        QString failure;
        QDateTime retryAfter;
        QDate day;
        int second = 0; // of the day
        QString learned;

        friend bool operator==(const Said&, const Said&) = default;
    };

    std::optional<Said> m_said;
    QString m_text;
};

} // namespace Snowvane
