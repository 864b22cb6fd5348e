#pragma once

#include "internettransfer.h"

#include <QThread>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Snowvane {

class ConnectionBook;
class CookieJar;

// What the last good page carried for asking whether it has changed.
struct PageValidators
{
    QUrl url; // where the page was read, after any redirects
    QByteArray etag;
    QByteArray lastModified;

    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

struct FetchJob
{
    quint64 id = 0;
    QUrl url;
    PageValidators validators;
    std::chrono::milliseconds silenceLimit{0};
    std::chrono::milliseconds transferLimit{0};
};

struct FetchOutcome
{
    quint64 id = 0;
    FetchResult result;
    bool notModified = false;        // a 304 to a conditional request: the kept page stands
    bool validatorsRefused = false;  // an error answer to a conditional request: ask plainly next time
    PageValidators validators;       // of a fresh page
    std::chrono::seconds retryDelay{0}; // how long a busy server asked to be left alone
};

// The network side of InternetTransfer: a thread of its own that runs libcurl's
// multi interface, one fetch at a time, and keeps its connections (and the
// cookies servers set) from one fetch to the next. A kept connection is looked
// at before it carries a request: one with bytes waiting or closed by the
// server is dropped for a fresh one. Nothing here blocks the window's thread:
// a fetch is handed over, and its outcome comes back through `deliver`,
// called on this thread.
class FetchThread : public QThread
{
public:
    using Deliver = std::function<void(FetchOutcome)>;
    // What connection a request may go out on: a kept one, a fresh one, or a
    // fresh one that libcurl only makes and we read by hand.
    enum class Connection { Any, Fresh, ByHand };

    explicit FetchThread(Deliver deliver);
    ~FetchThread() override; // stops and waits: ends any fetch at once

    // Starts job, dropping whatever fetch is under way.
    void submit(FetchJob job);
    // Drops the fetch with this id, if it is still under way; nothing is delivered for it.
    void cancel(quint64 id);

protected:
    void run() override;

private:
    struct Fetch;

    void wake();
    std::chrono::milliseconds advance();
    void waitForWork(std::chrono::milliseconds wait);
    void startHop(Fetch& fetch, const QUrl& url, Connection connection = Connection::Any);
    void dropHop(Fetch& fetch);
    void transferEnded(int curlCode);
    void readByHand();
    void hopDone(int curlCode);
    QString readAnswer(FetchOutcome& outcome);
    void deliver(FetchOutcome outcome, const QString& failure);
    std::chrono::milliseconds checkClocks();

    Deliver m_deliver;
    std::mutex m_mutex;
    std::optional<FetchJob> m_pending;
    quint64 m_cancelledUpTo = 0;
    bool m_quit = false;
    void* m_multi = nullptr; // CURLM*, created with the thread object so wake() can reach it
    // The sockets libcurl holds: its connections outlive a fetch, and the last
    // of them is closed with m_multi, after the thread has ended.
    std::unique_ptr<ConnectionBook> m_connections;

    // Touched by the fetch thread alone.
    std::unique_ptr<Fetch> m_fetch;
    CookieJar* m_cookies = nullptr;
};

} // namespace Snowvane
