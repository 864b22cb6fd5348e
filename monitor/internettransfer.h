#pragma once

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QNetworkReply;

namespace Snowvane {

// What one fetch of the closings page came to.
struct FetchResult
{
    bool ok = false;      // a complete 2xx body arrived
    QString page;         // the body as text, when ok
    QString failure;      // why not, when not ok
    qint64 bytes = 0;     // body size in bytes as received (after any decompression)
    QDateTime finishedAt; // local time the fetch ended
};

// The program's HTTP client: one GET at a time of an absolute address, the
// body handed back as text. Unlike a blocking client it never holds up the
// event loop; the result arrives through finished(). It follows redirects
// that are not less secure, uses the system's proxy settings, gives up on a
// connection that stays silent and bounds the whole transfer in time.
class InternetTransfer : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultSilenceLimit{30'000};
    static constexpr std::chrono::milliseconds kDefaultTransferLimit{120'000};

    explicit InternetTransfer(QObject* parent = nullptr);
    ~InternetTransfer() override;

    // Starts a GET of url. While an earlier fetch is under way it does nothing
    // and returns false.
    bool OpenURL(const QUrl& url);

    bool isBusy() const { return !m_reply.isNull(); }

    // Drops the fetch under way, if any: finished() is not emitted for it.
    void abandon();

    void setTimeLimits(std::chrono::milliseconds silence, std::chrono::milliseconds transfer);

signals:
    void finished(const Snowvane::FetchResult& result);

private:
    void onReplyFinished();
    void onDeadline();

    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    bool m_deadlinePassed = false;
    std::chrono::milliseconds m_silenceLimit = kDefaultSilenceLimit;
    std::chrono::milliseconds m_transferLimit = kDefaultTransferLimit;
};

// One line for the user on how the last check went, e.g.
// "Last check at 07:15:02: page of 18,204 bytes read."
QString describeCheck(const FetchResult& result);

} // namespace Snowvane
