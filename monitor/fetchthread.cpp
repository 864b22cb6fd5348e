#include "fetchthread.h"

#include "contentdecoder.h"
#include "cookiejar.h"
#include "pagetext.h"
#include "responsehead.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkProxyFactory>

#include <curl/curl.h>


#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace Snowvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRedirects = 10;
// A compressed body may be a little larger than the page it holds.
constexpr qint64 kMaxRawBytes = InternetTransfer::kMaxPageBytes + InternetTransfer::kMaxPageBytes / 16;
constexpr milliseconds kIdleWait{3'600'000};

QString tr(const char* text)
{
    return QCoreApplication::translate("Snowvane::InternetTransfer", text);
}

QString seconds(milliseconds limit)
{
    return QLocale().toString(double(limit.count()) / 1000.0, 'g', 6);
}

// What a server said, as much of it as fits a tip: a reason phrase or an
// address can be as long as the headers allow.
QString shown(const QString& text)
{
    constexpr qsizetype kMostShown = 100;
    return text.size() <= kMostShown ? text : text.left(kMostShown - 1) + QChar(0x2026);
}

QString shown(const QUrl& url)
{
    return shown(url.toDisplayString());
}

QString pageTooLarge()
{
    return ContentDecoder::tooLargeText(InternetTransfer::kMaxPageBytes);
}

QString headersTooLarge()
{
    return tr("the server's headers are larger than %1 KiB").arg(InternetTransfer::kMaxHeaderBytes / 1024);
}

// One request and its answer: a fetch is one hop, or several when the page moved.
struct Hop
{
    explicit Hop(const QUrl& where)
        : url(where)
    {
    }
    ~Hop()
    {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
    Hop(const Hop&) = delete;
    Hop& operator=(const Hop&) = delete;

    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    QUrl url;
    bool conditional = false;

    ResponseHead head;
    qint64 headerBytes = 0;
    qint64 rawBytes = 0;
    ContentDecoder decoder{InternetTransfer::kMaxPageBytes};
    QString stoppedBecause; // our own reason for ending the transfer early

    std::optional<Clock::time_point> sentAt;
    Clock::time_point lastActivity = Clock::now();

    size_t stop(const QString& reason)
    {
        stoppedBecause = reason;
        return 0; // any count but the one offered ends the transfer
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    Hop& hop = *static_cast<Hop*>(user);
    const size_t bytes = size * count;
    hop.headerBytes += qint64(bytes);
    if (hop.headerBytes > InternetTransfer::kMaxHeaderBytes)
        return hop.stop(headersTooLarge());
    const bool wasComplete = hop.head.isComplete();
    hop.head.addLine(QByteArrayView(data, qsizetype(bytes)));
    if (!wasComplete && hop.head.isComplete() && hop.head.status() / 100 == 2) {
        // A page follows: how it is framed and coded is known now, before any of it.
        if (const QString problem = hop.head.framingProblem(); !problem.isEmpty())
            return hop.stop(problem);
        if (!hop.decoder.setEncodings(hop.head.value("content-encoding")))
            return hop.stop(hop.decoder.errorText());
    }
    return bytes;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    Hop& hop = *static_cast<Hop*>(user);
    const size_t bytes = size * count;
    hop.rawBytes += qint64(bytes);
    if (hop.rawBytes > kMaxRawBytes)
        return hop.stop(pageTooLarge());
    if (hop.head.status() / 100 != 2)
        return bytes; // read to the end, so the connection can serve the next check, and dropped
    if (!hop.decoder.write(QByteArrayView(data, qsizetype(bytes))))
        return hop.stop(hop.decoder.errorText());
    return bytes;
}

QString hostOf(const Hop& hop)
{
    return hop.url.host();
}

// curl's result in words that say what happened, not how curl files it.
QString curlFailure(CURLcode code, const Hop& hop, milliseconds silenceLimit)
{
    const QString detail = QString::fromUtf8(hop.error[0] ? hop.error : curl_easy_strerror(code)).trimmed();
    long osError = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_OS_ERRNO, &osError);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return tr("the name %1 could not be found").arg(hostOf(hop));
    case CURLE_COULDNT_RESOLVE_PROXY:
        return tr("the proxy's name could not be found (%1)").arg(detail);
    case CURLE_COULDNT_CONNECT:
        if (osError == ECONNREFUSED)
            return tr("the connection to %1 was refused").arg(hostOf(hop));
        if (osError == ENETUNREACH)
            return tr("the network is unreachable");
        if (osError == EHOSTUNREACH)
            return tr("there is no route to %1").arg(hostOf(hop));
        return tr("no connection to %1 (%2)").arg(hostOf(hop), detail);
    case CURLE_OPERATION_TIMEDOUT:
        if (detail.startsWith(QLatin1String("Resolving")))
            return tr("looking up the name %1 took longer than %2 s").arg(hostOf(hop), seconds(silenceLimit));
        return tr("%1 did not accept a connection within %2 s").arg(hostOf(hop), seconds(silenceLimit));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return tr("the secure connection to %1 failed (%2)").arg(hostOf(hop), detail);
    case CURLE_GOT_NOTHING:
        return tr("the server closed the connection without answering");
    case CURLE_PARTIAL_FILE:
        return tr("the connection closed before the whole page arrived");
    case CURLE_RECV_ERROR:
        if (detail.contains(QLatin1String("chunk"), Qt::CaseInsensitive))
            return tr("the answer's chunked framing is broken (%1)").arg(detail);
        return tr("the connection broke while the answer arrived (%1)").arg(detail);
    case CURLE_SEND_ERROR:
        return tr("the connection broke while the request was sent (%1)").arg(detail);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return tr("the answer was not HTTP");
    case CURLE_OUT_OF_MEMORY:
        if (!hop.head.isComplete()) // curl's own bound on one header line
            return headersTooLarge();
        break;
    case CURLE_FILESIZE_EXCEEDED:
        return pageTooLarge();
    default:
        break;
    }
    return detail;
}

QByteArray proxyFor(const QUrl& url, QByteArray* user, QByteArray* password)
{
    // The desktop's proxy settings (and the environment's), as Qt reads them.
    const QNetworkProxy proxy = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)).value(0);
    QByteArray scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = "http";
        break;
    case QNetworkProxy::Socks5Proxy:
        scheme = "socks5h";
        break;
    default:
        return QByteArray(""); // direct: and curl then ignores the environment too
    }
    *user = proxy.user().toUtf8();
    *password = proxy.password().toUtf8();
    return scheme + "://" + QUrl::toAce(proxy.hostName()) + ':' + QByteArray::number(proxy.port());
}

} // namespace

struct FetchThread::Fetch
{
    FetchJob job;
    int redirects = 0;
    Clock::time_point deadline;
    std::unique_ptr<Hop> hop;
};

FetchThread::FetchThread(Deliver deliver)
    : m_deliver(std::move(deliver))
{
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    Q_UNUSED(initialised);
    m_multi = curl_multi_init();
    setObjectName(QStringLiteral("Snowvane fetch"));
    QThread::start();
}

FetchThread::~FetchThread()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    wake();
    wait();
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

void FetchThread::submit(FetchJob job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending = std::move(job);
    }
    wake();
}

void FetchThread::cancel(quint64 id)
{
    {
        const std::lock_guard lock(m_mutex);
        m_cancelledUpTo = qMax(m_cancelledUpTo, id);
    }
    wake();
}

void FetchThread::wake()
{
    curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void FetchThread::startHop(Fetch& fetch, const QUrl& url)
{
    auto hop = std::make_unique<Hop>(url);
    CURL* easy = hop->easy = curl_easy_init();
    const FetchJob& job = fetch.job;

    // Every byte counts a thousandfold on a snowy morning: no Accept header,
    // and the date only where there is no ETag, which a server prefers anyway.
    hop->headers = curl_slist_append(hop->headers, "Accept:");
    hop->headers = curl_slist_append(hop->headers, "Accept-Encoding: gzip, deflate, br");
    if (job.validators.url == url && !job.validators.isEmpty()) {
        hop->conditional = true;
        const QByteArray condition = job.validators.etag.isEmpty()
            ? "If-Modified-Since: " + job.validators.lastModified
            : "If-None-Match: " + job.validators.etag;
        hop->headers = curl_slist_append(hop->headers, condition.constData());
    }
    const QByteArray cookies = m_cookies->header(url);
    if (!cookies.isEmpty())
        hop->headers = curl_slist_append(hop->headers, ("Cookie: " + cookies).constData());

    QByteArray user, password;
    const QByteArray proxy = proxyFor(url, &user, &password);

    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Snowvane/1.0");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, hop->headers);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L); // decoded here, strictly and bounded
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);        // followed here, one hop at a time
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxRawBytes));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(job.silenceLimit.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L); // a dropped name lookup is left to finish alone
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.constData());
    }
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, hop->error);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, hop.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, hop.get());

    curl_multi_add_handle(static_cast<CURLM*>(m_multi), easy);
    fetch.hop = std::move(hop);
}

void FetchThread::dropHop(Fetch& fetch)
{
    if (fetch.hop) {
        // A transfer removed before its end takes its connection with it.
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), fetch.hop->easy);
        fetch.hop.reset();
    }
}

// The hop's answer is in, or the transfer failed: another hop, or the outcome.
void FetchThread::hopDone(int curlCode)
{
    const auto code = CURLcode(curlCode);
    Fetch& fetch = *m_fetch;
    Hop& hop = *fetch.hop;
    m_cookies->store(hop.head.values("set-cookie"), hop.url);

    FetchOutcome outcome;
    outcome.id = fetch.job.id;
    FetchResult& result = outcome.result;
    const int status = hop.head.status();
    QString failure;
    if (!hop.stoppedBecause.isEmpty()) {
        failure = hop.stoppedBecause;
    } else if (code != CURLE_OK) {
        failure = curlFailure(code, hop, fetch.job.silenceLimit);
    } else if (const QString problem = hop.head.framingProblem(); !problem.isEmpty()) {
        failure = problem;
    } else if (status / 100 == 3 && status != 304 && !hop.head.value("location").isEmpty()) {
        const QUrl next = hop.url.resolved(QUrl::fromEncoded(hop.head.values("location").constFirst()));
        if (fetch.redirects == kMaxRedirects)
            failure = tr("the page moved more than %1 times over").arg(kMaxRedirects);
        else if (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https"))
            failure = tr("the page moved to %1, which is not a web address Snowvane follows").arg(shown(next));
        else if (hop.url.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http"))
            failure = tr("the page moved from a secure address to the insecure %1, which Snowvane does not follow")
                          .arg(shown(next));
        if (failure.isEmpty()) {
            ++fetch.redirects;
            dropHop(fetch);
            startHop(fetch, next);
            return;
        }
    } else if (status == 304) {
        if (hop.conditional) {
            outcome.notModified = true;
            result.ok = true;
            result.unchanged = true;
        } else {
            failure = tr("the server answered HTTP 304 Not Modified to a request that had nothing to compare");
        }
    } else if (status / 100 == 2) {
        if (!hop.decoder.finish()) {
            failure = hop.decoder.errorText();
        } else {
            const QByteArray body = hop.decoder.takeOutput();
            result.ok = true;
            result.bytes = body.size();
            result.page = decodePage(body, hop.head.value("content-type"));
            outcome.validators = {hop.url, hop.head.values("etag").value(0), hop.head.values("last-modified").value(0)};
        }
    } else {
        // An error page is not the closings page, whatever it names.
        failure = tr("the server answered HTTP %1 %2").arg(status).arg(shown(QString::fromLatin1(hop.head.reason()))).trimmed();
        if (status == 429 || status == 503) {
            result.retryAfter = retryAfterTime(hop.head.values("retry-after").value(0), QDateTime::currentDateTime(),
                                               InternetTransfer::kMaxRetryAfter)
                                    .value_or(QDateTime());
        }
    }

    if (!failure.isEmpty() && fetch.redirects > 0)
        failure = tr("%1, after the page moved to %2").arg(failure, shown(hop.url));
    result.failure = failure;
    result.finishedAt = QDateTime::currentDateTime();
    dropHop(fetch);
    m_fetch.reset();
    m_deliver(std::move(outcome));
}

void FetchThread::stopFetch(const QString& reason)
{
    FetchOutcome outcome;
    outcome.id = m_fetch->job.id;
    outcome.result.failure = m_fetch->redirects > 0
        ? tr("%1, after the page moved to %2").arg(reason, shown(m_fetch->hop->url))
        : reason;
    outcome.result.finishedAt = QDateTime::currentDateTime();
    dropHop(*m_fetch);
    m_fetch.reset();
    m_deliver(std::move(outcome));
}

// Our own clocks: silence, the header phase and the whole fetch. Returns how
// long until the nearest of them runs out.
milliseconds FetchThread::checkClocks()
{
    const Clock::time_point now = Clock::now();
    Hop& hop = *m_fetch->hop;
    const milliseconds silence = m_fetch->job.silenceLimit;
    if (!hop.sentAt) {
        curl_off_t sent = 0;
        curl_easy_getinfo(hop.easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
        if (sent > 0)
            hop.sentAt = hop.lastActivity = now;
    }

    std::optional<QString> reason;
    Clock::time_point next = m_fetch->deadline;
    if (now >= m_fetch->deadline) {
        reason = tr("no complete answer within %1 s").arg(seconds(m_fetch->job.transferLimit));
    } else if (hop.sentAt) {
        // Before the request is out, curl's connect time-out keeps the time.
        const Clock::time_point quietUntil = hop.lastActivity + silence;
        const Clock::time_point headersBy = *hop.sentAt + silence;
        if (now >= quietUntil)
            reason = tr("the server was silent for %1 s").arg(seconds(silence));
        else if (!hop.head.isComplete() && now >= headersBy)
            reason = tr("the server sent its headers too slowly: not all within %1 s").arg(seconds(silence));
        next = std::min({next, quietUntil, hop.head.isComplete() ? next : headersBy});
    }
    if (reason) {
        stopFetch(*reason);
        return milliseconds(0);
    }
    return std::chrono::ceil<milliseconds>(next - now);
}

void FetchThread::run()
{
    CURLM* multi = static_cast<CURLM*>(m_multi);
    CookieJar cookies;
    m_cookies = &cookies;

    for (;;) {
        std::optional<FetchJob> next;
        quint64 cancelled = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (m_quit)
                break;
            next = std::exchange(m_pending, std::nullopt);
            cancelled = m_cancelledUpTo;
        }
        if (m_fetch && (m_fetch->job.id <= cancelled || next)) {
            dropHop(*m_fetch);
            m_fetch.reset();
        }
        if (next && next->id > cancelled) {
            m_fetch = std::make_unique<Fetch>();
            m_fetch->job = std::move(*next);
            m_fetch->deadline = Clock::now() + m_fetch->job.transferLimit;
            startHop(*m_fetch, m_fetch->job.url);
        }

        milliseconds wait = kIdleWait;
        if (m_fetch) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && m_fetch && m_fetch->hop && message->easy_handle == m_fetch->hop->easy)
                    hopDone(message->data.result);
            }
            if (m_fetch) {
                long curlWait = -1;
                curl_multi_timeout(multi, &curlWait);
                wait = checkClocks();
                if (curlWait >= 0)
                    wait = std::min(wait, milliseconds(curlWait));
            }
        }
        int active = 0;
        curl_multi_poll(multi, nullptr, 0, int(std::min<qint64>(wait.count(), INT_MAX)), &active);
        if (active > 0 && m_fetch && m_fetch->hop)
            m_fetch->hop->lastActivity = Clock::now();
    }

    if (m_fetch) {
        dropHop(*m_fetch);
        m_fetch.reset();
    }
    m_cookies = nullptr;
}

} // namespace Snowvane
