// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/fetchservice.h"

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
class PageBuffers;
class ProxyBook;

// The network side of InternetTransfer: a thread of its own that runs libcurl's
// multi interface, one fetch at a time, and keeps its connections (and the
// cookies servers set) from one fetch to the next. A kept connection is looked
// at before it carries a request: one with bytes waiting or closed by the
// server is dropped for a fresh one. Nothing here blocks the window's thread:
// a fetch is handed over, and its outcome comes back through `deliver`,
// called on this thread. Final: the thread starts in the constructor, before
// a subclass's part would exist.
class FetchThread final : public QThread, public FetchService
{
public:
    // What connection a request may go out on: a kept one, a fresh one, or a
    // fresh one that libcurl only makes and we read by hand.
    enum class Connection { Any, Fresh, ByHand };

    explicit FetchThread(Deliver deliver);
    ~FetchThread() override; // stops and waits: ends any fetch at once

    void submit(FetchJob job) override;
    void cancel(quint64 id) override;

protected:
    void run() override;

private:
    struct Fetch;

    void wake();
    bool takeWork();
    void startFetch(FetchJob job);
    void dropFetch();
    std::chrono::milliseconds advance();
    void waitForWork(std::chrono::milliseconds wait);
    void startHop(Fetch& fetch, const QUrl& url, Connection connection = Connection::Any);
    void dropHop(Fetch& fetch);
    void transferEnded(int curlCode);
    void readByHand();
    void hopDone(int curlCode);
    void followMove(const QUrl& next);
    QString readAnswer(FetchOutcome& outcome);
    QString readPage(FetchOutcome& outcome);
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
    std::unique_ptr<PageBuffers> m_pageBuffers;
    std::unique_ptr<ProxyBook> m_proxies;

    // Touched by the fetch thread alone.
    std::unique_ptr<Fetch> m_fetch;
    CookieJar* m_cookies = nullptr;
    void* m_easy = nullptr; // CURL*, the handle every hop uses but one read by hand
};

} // namespace Snowvane
