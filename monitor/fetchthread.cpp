// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/fetchthread.h"

#include "monitor/contentdecoder.h"
#include "monitor/cookiejar.h"
#include "monitor/httpframing.h"
#include "monitor/pagetext.h"
#include "monitor/responsehead.h"
#include "monitor/shortened.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QNetworkProxyFactory>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace Snowvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRedirects = 20; // as browsers follow them
// A compressed body may be a little larger than the page it holds.
constexpr qint64 kMaxRawBytes = InternetTransfer::kMaxPageBytes + InternetTransfer::kMaxPageBytes / 16;
// Of an answer that is not the page (an error, a move) only this much is read,
// so a small one leaves the connection fit for the next check.
constexpr qint64 kMaxDiscardedBytes = 64 * 1024;
constexpr milliseconds kIdleWait{3'600'000};
constexpr char kUserAgent[] = "Snowvane/1.0";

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
    return shortened(text, 100);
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

} // namespace

// The sockets libcurl has open, so that a kept connection can be looked at
// before it carries another request. libcurl tells us of each socket it makes
// and leaves the closing to us.
class ConnectionBook
{
public:
    struct Entry
    {
        int requests = 0;   // requests it has carried
        bool spent = false; // to carry no more, whatever it looks like
    };

    void opened(curl_socket_t socket) { m_sockets.insert(socket, Entry{}); }
    void closed(curl_socket_t socket) { m_sockets.remove(socket); }
    void spend(curl_socket_t socket)
    {
        if (const auto it = m_sockets.find(socket); it != m_sockets.end())
            it->spent = true;
    }

    // The socket of the connection between these ports, or CURL_SOCKET_BAD.
    curl_socket_t find(int localPort, int peerPort) const
    {
        for (auto it = m_sockets.cbegin(); it != m_sockets.cend(); ++it) {
            if (portOf(it.key(), getsockname) == localPort && portOf(it.key(), getpeername) == peerPort)
                return it.key();
        }
        return CURL_SOCKET_BAD;
    }

    Entry* entry(curl_socket_t socket)
    {
        const auto it = m_sockets.find(socket);
        return it == m_sockets.end() ? nullptr : &*it;
    }

private:
    using NameOf = int (*)(int, sockaddr*, socklen_t*);

    static int portOf(curl_socket_t socket, NameOf name)
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (name(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return -1;
        if (address.ss_family == AF_INET)
            return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        if (address.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        return -1;
    }

    QHash<curl_socket_t, Entry> m_sockets;
};

// The buffers of the last two pages handed out. The window holds the newer as
// its page; once it has let the older go, that one takes the next page,
// already mapped, instead of a new one from the system. (One still held is
// never written to: it would be copied first.)
class PageBuffers
{
public:
    // An empty buffer with room for `expected` bytes.
    QByteArray take(qsizetype expected)
    {
        QByteArray buffer;
        for (QByteArray& recent : m_recent) {
            if (!recent.isNull() && recent.isDetached()) { // nothing else holds it
                // What the window's thread read of it comes before what we write.
                std::atomic_thread_fence(std::memory_order_acquire);
                buffer = std::exchange(recent, {});
                buffer.resize(0); // keeps its room
                break;
            }
        }
        buffer.reserve(qBound<qsizetype>(0, expected, InternetTransfer::kMaxPageBytes));
        return buffer;
    }

    // A page handed out. Its buffer is kept only while it is not much larger
    // than the page, so one large page does not hold its memory for ever.
    void handedOut(const QByteArray& page)
    {
        const bool fits = page.capacity() <= 2 * page.size() + kSlack;
        m_recent[1] = std::exchange(m_recent[0], fits ? page : QByteArray());
    }

private:
    static constexpr qsizetype kSlack = 64 * 1024;
    std::array<QByteArray, 2> m_recent;
};

namespace {

// Something came on an idle connection: bytes no request asked for, or the
// server's close. Either way it cannot carry the next request.
bool hasUnreadInput(curl_socket_t socket)
{
    pollfd idle{socket, POLLIN, 0};
    return ::poll(&idle, 1, 0) != 0;
}

int onSocketOpened(void* book, curl_socket_t socket, curlsocktype)
{
    static_cast<ConnectionBook*>(book)->opened(socket);
    return CURL_SOCKOPT_OK;
}

int onSocketClosed(void* book, curl_socket_t socket)
{
    static_cast<ConnectionBook*>(book)->closed(socket);
    return ::close(socket);
}

struct EasyCleanup
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct Proxy
{
    QByteArray address; // for curl: empty for a direct connection
    QString name;       // host:port, for the user
    QByteArray user;
    QByteArray password;
};

// One request and its answer: a fetch is one hop, or several when the page
// moved or a kept connection gave out.
struct Hop
{
    Hop(const QUrl& where, ConnectionBook& book, PageBuffers& pages)
        : url(where)
        , connections(book)
        , buffers(pages)
    {
    }
    ~Hop() { curl_slist_free_all(headers); }
    Hop(const Hop&) = delete;
    Hop& operator=(const Hop&) = delete;

    CURL* easy = nullptr; // the thread's one handle, or for a connection read by hand its own:
    EasyHandle ownEasy;   // libcurl keeps such a connection with the handle that made it
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    QUrl url;
    Proxy proxy;
    bool conditional = false;

    // The connection it went out on.
    ConnectionBook& connections;
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool freshConnection = false; // asked for a new one: after a kept one gave out, or to read by hand
    bool onKeptConnection = false;
    bool keptConnectionStale = false; // given up before the request went out

    PageBuffers& buffers;
    ResponseHead head;
    qint64 headerBytes = 0;
    qint64 rawBytes = 0;
    qint64 discardedBytes = 0;
    bool bodyLeftUnread = false; // of an answer that is not the page, on purpose
    ContentDecoder decoder{InternetTransfer::kMaxPageBytes};
    QString stoppedBecause; // our own reason for ending the transfer early

    std::optional<Clock::time_point> sentAt;
    Clock::time_point lastActivity = Clock::now();

    // Read by hand, over a connection libcurl only makes: for an answer
    // libcurl would refuse whole for a header line without a colon.
    std::unique_ptr<HttpFraming> byHand;
    bool connected = false; // libcurl has made the connection
    QByteArray request;
    qsizetype requestSent = 0;

    bool stop(const QString& reason)
    {
        stoppedBecause = reason;
        return false;
    }

    // An answer that is not the page is judged by its status, whatever became of its body.
    bool headStands(CURLcode code) const
    {
        return bodyLeftUnread || (code == CURLE_FILESIZE_EXCEEDED && head.status() >= 300);
    }
};

// Called once the connection is there, new or kept, before the request goes
// out on it: bytes that came before the request are never its answer.
int onConnectionReady(void* user, char*, char*, int peerPort, int localPort)
{
    Hop& hop = *static_cast<Hop*>(user);
    hop.socket = hop.connections.find(localPort, peerPort);
    ConnectionBook::Entry* connection = hop.connections.entry(hop.socket);
    hop.onKeptConnection = connection && connection->requests > 0;
    if (hop.onKeptConnection && (connection->spent || hasUnreadInput(hop.socket))) {
        hop.keptConnectionStale = true;
        return CURL_PREREQFUNC_ABORT; // the transfer ends, and libcurl closes the connection with it
    }
    if (connection)
        ++connection->requests;
    return CURL_PREREQFUNC_OK;
}

// One line of the head, as it arrived; false ends the transfer.
bool takeHeaderLine(Hop& hop, QByteArrayView line)
{
    hop.headerBytes += line.size();
    if (hop.headerBytes > InternetTransfer::kMaxHeaderBytes)
        return hop.stop(headersTooLarge());
    const bool wasComplete = hop.head.isComplete();
    hop.head.addLine(line);
    if (!wasComplete && hop.head.isComplete() && hop.head.status() / 100 == 2) {
        // A page follows: how it is framed and coded is known now, before any of it.
        if (const QString problem = hop.head.framingProblem(); !problem.isEmpty())
            return hop.stop(problem);
        if (!hop.decoder.setEncodings(hop.head.value("content-encoding")))
            return hop.stop(hop.decoder.errorText());
        hop.decoder.setOutput(hop.buffers.take(hop.head.contentLength().value_or(0)));
    }
    return true;
}

// The next bytes of the body; false ends the transfer.
bool takeBody(Hop& hop, QByteArrayView bytes)
{
    if (hop.head.status() / 100 != 2) {
        hop.discardedBytes += bytes.size();
        hop.bodyLeftUnread = hop.discardedBytes > kMaxDiscardedBytes;
        return !hop.bodyLeftUnread; // read to the end, so the connection can serve the next check, and dropped
    }
    hop.rawBytes += bytes.size();
    if (hop.rawBytes > kMaxRawBytes)
        return hop.stop(pageTooLarge());
    if (!hop.decoder.write(bytes))
        return hop.stop(hop.decoder.errorText());
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    const size_t bytes = size * count;
    return takeHeaderLine(*static_cast<Hop*>(user), QByteArrayView(data, qsizetype(bytes))) ? bytes : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    const size_t bytes = size * count;
    return takeBody(*static_cast<Hop*>(user), QByteArrayView(data, qsizetype(bytes))) ? bytes : 0;
}

// Who a connection was made to: the station's host, or the proxy in between.
QString peerOf(const Hop& hop)
{
    return hop.proxy.name.isEmpty() ? hop.url.host() : tr("the proxy %1").arg(hop.proxy.name);
}

QString connectFailure(const Hop& hop, const QString& detail)
{
    long osError = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_OS_ERRNO, &osError);
    if (osError == ECONNREFUSED)
        return tr("the connection to %1 was refused").arg(peerOf(hop));
    if (osError == ENETUNREACH)
        return tr("the network is unreachable");
    if (osError == EHOSTUNREACH)
        return tr("there is no route to %1").arg(peerOf(hop));
    return tr("no connection to %1 (%2)").arg(peerOf(hop), detail);
}

QString timeoutFailure(const Hop& hop, const QString& detail, milliseconds silenceLimit)
{
    if (!detail.startsWith(QLatin1String("Resolving")))
        return tr("%1 did not accept a connection within %2 s").arg(peerOf(hop), seconds(silenceLimit));
    if (!hop.proxy.name.isEmpty())
        return tr("looking up the name of the proxy %1 took longer than %2 s").arg(hop.proxy.name, seconds(silenceLimit));
    return tr("looking up the name %1 took longer than %2 s").arg(hop.url.host(), seconds(silenceLimit));
}

// A failure on the way to the server: its name, the connection, the time
// that took, or the secure connection. Nothing for any other.
std::optional<QString> reachingFailure(CURLcode code, const Hop& hop, const QString& detail, milliseconds silenceLimit)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return tr("the name %1 could not be found").arg(hop.url.host());
    case CURLE_COULDNT_RESOLVE_PROXY:
        return tr("the proxy's name could not be found (%1)").arg(detail);
    case CURLE_COULDNT_CONNECT:
        return connectFailure(hop, detail);
    case CURLE_OPERATION_TIMEDOUT:
        return timeoutFailure(hop, detail, silenceLimit);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return tr("the secure connection to %1 failed (%2)").arg(hop.url.host(), detail);
    default:
        return std::nullopt;
    }
}

// A failure once connected: the request or the answer broke, or the answer
// was no HTTP or too large. Nothing for any other.
std::optional<QString> answerFailure(CURLcode code, const Hop& hop, const QString& detail)
{
    switch (code) {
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
        return std::nullopt;
    case CURLE_FILESIZE_EXCEEDED:
        return pageTooLarge();
    default:
        return std::nullopt;
    }
}

// curl's result in words that say what happened, not how curl files it.
QString curlFailure(CURLcode code, const Hop& hop, milliseconds silenceLimit)
{
    const QString detail = QString::fromUtf8(hop.error[0] ? hop.error : curl_easy_strerror(code)).trimmed();
    if (std::optional<QString> words = reachingFailure(code, hop, detail, silenceLimit))
        return *words;
    return answerFailure(code, hop, detail).value_or(detail);
}

// Why the hop brought no answer to go by; empty when its head (and its body,
// for a page) came whole.
QString transferFailure(const Hop& hop, CURLcode code, milliseconds silenceLimit)
{
    if (!hop.stoppedBecause.isEmpty())
        return hop.stoppedBecause;
    if (hop.headStands(code))
        return {};
    if (code != CURLE_OK)
        return curlFailure(code, hop, silenceLimit);
    if (!hop.head.isComplete()) // the connection closed in the middle of the headers
        return tr("the answer was cut short");
    return hop.head.framingProblem();
}

// A kept connection that gave out is no reason to fail a check: the request
// goes once more, on a fresh connection, as browsers do. A fresh connection's
// failure is the check's.
bool worthAFreshConnection(const Hop& hop, CURLcode code)
{
    if (hop.freshConnection)
        return false;
    if (hop.keptConnectionStale)
        return true;
    if (!hop.onKeptConnection)
        return false;
    const bool brokeBeforeAnswer = hop.headerBytes == 0 && hop.stoppedBecause.isEmpty()
        && (code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR);
    return brokeBeforeAnswer || hop.head.status() == 408; // a 408 answers the idle connection, not the request
}

// Whether the hop goes again, and how.
std::optional<FetchThread::Connection> tryAgain(const Hop& hop, CURLcode code)
{
    // libcurl refuses a whole answer for a header line without a colon;
    // browsers ignore the line, and so does the framing read by hand.
    if (code == CURLE_WEIRD_SERVER_REPLY && !hop.byHand && qstrcmp(hop.error, "Header without colon") == 0)
        return FetchThread::Connection::ByHand;
    if (worthAFreshConnection(hop, code))
        return FetchThread::Connection::Fresh;
    return std::nullopt;
}

// The request as libcurl would send it, for a connection read by hand. The
// server is asked to close the connection after, since it is not kept.
QByteArray requestByHand(const Hop& hop)
{
    const bool absolute = hop.proxy.address.startsWith("http:") && hop.url.scheme() == QLatin1String("http");
    QByteArray target = absolute ? hop.url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                                 : hop.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: "
        + hop.url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\nUser-Agent: " + kUserAgent + "\r\n";
    for (const curl_slist* line = hop.headers; line; line = line->next) {
        if (const QByteArrayView text(line->data); !text.endsWith(':')) { // "Accept:" only takes libcurl's away
            request += text;
            request += "\r\n";
        }
    }
    if (absolute && !hop.proxy.user.isEmpty())
        request += "Proxy-Authorization: Basic " + (hop.proxy.user + ':' + hop.proxy.password).toBase64() + "\r\n";
    return request + "Connection: close\r\n\r\n";
}

// How an answer read by hand ended, as libcurl would have said it.
CURLcode byHandResult(Hop& hop)
{
    switch (hop.byHand->state()) {
    case HttpFraming::State::Done:
        return CURLE_OK;
    case HttpFraming::State::Broken:
        hop.stoppedBecause = tr("the answer's chunked framing is broken (%1)").arg(hop.byHand->problem());
        return CURLE_RECV_ERROR;
    case HttpFraming::State::CutShort:
        if (hop.head.isComplete())
            return CURLE_PARTIAL_FILE;
        return hop.byHand->sawAnything() ? CURLE_OK : CURLE_GOT_NOTHING; // a head cut short is judged as one
    case HttpFraming::State::Head:
    case HttpFraming::State::Body:
    case HttpFraming::State::Stopped:
        break;
    }
    return CURLE_WRITE_ERROR; // stopped by our own bounds, which say why
}

Proxy readProxyFor(const QUrl& url)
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
        return {QByteArray(""), {}, {}, {}}; // direct: and curl then ignores the environment too
    }
    const QByteArray host = QUrl::toAce(proxy.hostName());
    const QByteArray port = QByteArray::number(proxy.port());
    return {scheme + "://" + host + ':' + port, proxy.hostName() + QLatin1Char(':') + QString::fromLatin1(port),
            proxy.user().toUtf8(), proxy.password().toUtf8()};
}

} // namespace

// The proxy for each address checks went to, as the settings said when they
// were last read: reading them costs more than all the rest of a check that
// finds the page unchanged.
class ProxyBook
{
public:
    void forget() { m_proxies.clear(); }

    Proxy proxyFor(const QUrl& url)
    {
        if (const auto it = m_proxies.constFind(url); it != m_proxies.cend())
            return *it;
        if (m_proxies.size() >= kMostKept) // moves to ever new addresses
            m_proxies.clear();
        return *m_proxies.insert(url, readProxyFor(url));
    }

private:
    static constexpr qsizetype kMostKept = 64;
    QHash<QUrl, Proxy> m_proxies;
};

namespace {

// Where a move answer sends us; nothing for an answer that is not a move.
std::optional<QUrl> moveTarget(const ResponseHead& head, const QUrl& from)
{
    const int status = head.status();
    if (status / 100 != 3 || status == 304 || head.value("location").isEmpty())
        return std::nullopt;
    return from.resolved(QUrl::fromEncoded(head.values("location").constFirst()));
}

// Why a move is not followed; empty when it is.
QString refusedMove(const QUrl& from, const QUrl& next, int movesSoFar)
{
    if (movesSoFar == kMaxRedirects)
        return tr("the page moved more than %1 times over").arg(kMaxRedirects);
    if (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https"))
        return tr("the page moved to %1, which is not a web address Snowvane follows").arg(shown(next));
    if (from.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http"))
        return tr("the page moved from a secure address to the insecure %1, which Snowvane does not follow").arg(shown(next));
    return {};
}

// A 304: the page is the one kept, if there was one to compare with.
QString keptPageConfirmed(const Hop& hop, FetchOutcome& outcome)
{
    if (!hop.conditional)
        return tr("the server answered HTTP 304 Not Modified to a request that had nothing to compare");
    outcome.notModified = outcome.result.ok = outcome.result.unchanged = true;
    return {};
}

// An error page is not the closings page, whatever it names. One given to a
// conditional request may be a cache or server refusing the validator.
QString serverError(const Hop& hop, FetchOutcome& outcome)
{
    const int status = hop.head.status();
    outcome.validatorsRefused = hop.conditional && status >= 400;
    if (status == 429 || status == 503) {
        outcome.retryDelay = retryAfterDelay(hop.head.values("retry-after").value(0), QDateTime::currentDateTimeUtc(),
                                             InternetTransfer::kMaxRetryAfter)
                                 .value_or(std::chrono::seconds(0));
    }
    return tr("the server answered HTTP %1 %2").arg(status).arg(shown(QString::fromLatin1(hop.head.reason()))).trimmed();
}

// One request header, left out whole when its value could end the line or be
// cut short on the way: libcurl takes each line as a C string.
void appendHeader(curl_slist*& list, QByteArrayView name, QByteArrayView value)
{
    if (isFieldValue(value))
        list = curl_slist_append(list, (name.toByteArray() + ": " + value.toByteArray()).constData());
}

// Every byte counts a thousandfold on a snowy morning: no Accept header, and
// the date only where there is no ETag, which a server prefers anyway.
void addRequestHeaders(Hop& hop, const PageValidators& validators, const CookieJar& cookies)
{
    hop.headers = curl_slist_append(hop.headers, "Accept:");
    appendHeader(hop.headers, "Accept-Encoding", ContentDecoder::kAcceptEncoding);
    if (validators.url == hop.url && !validators.isEmpty()) {
        hop.conditional = true;
        if (validators.etag.isEmpty())
            appendHeader(hop.headers, "If-Modified-Since", validators.lastModified);
        else
            appendHeader(hop.headers, "If-None-Match", validators.etag);
    }
    if (const QByteArray cookie = cookies.header(hop.url); !cookie.isEmpty())
        appendHeader(hop.headers, "Cookie", cookie);
}

// What every hop does alike: the protocol, the bounds, and where the answer goes.
void setUpTransfer(Hop& hop)
{
    CURL* easy = hop.easy;
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, hop.headers);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L); // decoded here, strictly and bounded
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);        // followed here, one hop at a time
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxRawBytes));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L); // a dropped name lookup is left to finish alone
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, hop.error);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, onSocketOpened);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &hop.connections);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, onSocketClosed);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &hop.connections);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onConnectionReady);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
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
    , m_connections(std::make_unique<ConnectionBook>())
    , m_pageBuffers(std::make_unique<PageBuffers>())
    , m_proxies(std::make_unique<ProxyBook>())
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
    curl_multi_cleanup(static_cast<CURLM*>(m_multi)); // closes the kept connections, through m_connections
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

void FetchThread::startHop(Fetch& fetch, const QUrl& url, Connection connection)
{
    auto hop = std::make_unique<Hop>(url, *m_connections, *m_pageBuffers);
    if (connection == Connection::ByHand)
        hop->ownEasy.reset(curl_easy_init());
    CURL* easy = hop->easy = hop->ownEasy ? hop->ownEasy.get() : static_cast<CURL*>(m_easy);
    const FetchJob& job = fetch.job;
    hop->freshConnection = connection != Connection::Any;
    addRequestHeaders(*hop, job.validators, *m_cookies);

    const Proxy& proxy = hop->proxy = m_proxies->proxyFor(url);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.address.constData());
    if (!proxy.user.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.constData());
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, long(hop->freshConnection));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(job.silenceLimit.count()));
    setUpTransfer(*hop);
    if (connection == Connection::ByHand) {
        Hop* reading = hop.get();
        curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
        hop->byHand = std::make_unique<HttpFraming>(
            hop->head, [reading](QByteArrayView line) { return takeHeaderLine(*reading, line); },
            [reading](QByteArrayView bytes) { return takeBody(*reading, bytes); });
    }

    curl_multi_add_handle(static_cast<CURLM*>(m_multi), easy);
    fetch.hop = std::move(hop);
}

void FetchThread::dropHop(Fetch& fetch)
{
    if (fetch.hop) {
        // A transfer removed before its end takes its connection with it.
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), fetch.hop->easy);
        if (!fetch.hop->ownEasy)
            curl_easy_reset(fetch.hop->easy); // it keeps nothing of the hop for the next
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
    if (hop.head.lengthOverridden())
        m_connections->spend(hop.socket); // such an answer may hide another behind it

    if (const std::optional<Connection> again = tryAgain(hop, code)) {
        const QUrl url = hop.url;
        dropHop(fetch);
        startHop(fetch, url, *again);
        return;
    }
    if (const QString failure = transferFailure(hop, code, fetch.job.silenceLimit); !failure.isEmpty()) {
        deliver({}, failure);
        return;
    }
    if (const std::optional<QUrl> next = moveTarget(hop.head, hop.url)) {
        followMove(*next);
        return;
    }
    FetchOutcome outcome;
    const QString failure = readAnswer(outcome);
    deliver(std::move(outcome), failure);
}

// The next hop, to where the page moved, unless that is a move not followed.
void FetchThread::followMove(const QUrl& next)
{
    Fetch& fetch = *m_fetch;
    if (const QString refused = refusedMove(fetch.hop->url, next, fetch.redirects); !refused.isEmpty()) {
        deliver({}, refused);
        return;
    }
    ++fetch.redirects;
    dropHop(fetch);
    startHop(fetch, next);
}

// What a complete answer that is not a move comes to: the page, the kept page
// confirmed, or the server's error.
QString FetchThread::readAnswer(FetchOutcome& outcome)
{
    const Hop& hop = *m_fetch->hop;
    const int status = hop.head.status();
    if (status == 304)
        return keptPageConfirmed(hop, outcome);
    if (status / 100 == 2)
        return readPage(outcome);
    return serverError(hop, outcome);
}

// The page itself: its text, and what to ask with next time.
QString FetchThread::readPage(FetchOutcome& outcome)
{
    Hop& hop = *m_fetch->hop;
    if (!hop.decoder.finish())
        return hop.decoder.errorText();
    const QByteArray body = hop.decoder.takeOutput();
    m_pageBuffers->handedOut(body);
    FetchResult& result = outcome.result;
    result.ok = true;
    result.bytes = body.size();
    result.page = PageText::fromBody(body, hop.head.value("content-type"));
    outcome.validators = {hop.url, keptValidator(hop.head.values("etag")), keptValidator(hop.head.values("last-modified"))};
    return {};
}

// Ends the fetch with its outcome, or with why it failed.
void FetchThread::deliver(FetchOutcome outcome, const QString& failure)
{
    outcome.id = m_fetch->job.id;
    if (!failure.isEmpty()) {
        outcome.result.ok = false;
        outcome.result.failure = m_fetch->redirects > 0
            ? tr("%1, after the page moved to %2").arg(failure, shown(m_fetch->hop->url))
            : failure;
    }
    dropFetch();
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
        deliver({}, *reason);
        return milliseconds(0);
    }
    return std::chrono::ceil<milliseconds>(next - now);
}
// One pass over the fetch under way: libcurl's work, the hop read by hand,
// our clocks. Returns how long the thread may sleep.
milliseconds FetchThread::advance()
{
    CURLM* multi = static_cast<CURLM*>(m_multi);
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && m_fetch && m_fetch->hop && message->easy_handle == m_fetch->hop->easy)
            transferEnded(message->data.result);
    }
    if (m_fetch && m_fetch->hop->connected)
        readByHand();
    if (!m_fetch)
        return kIdleWait;
    long curlWait = -1;
    curl_multi_timeout(multi, &curlWait);
    const milliseconds wait = checkClocks();
    return curlWait >= 0 ? std::min(wait, milliseconds(curlWait)) : wait;
}

// libcurl is done with the hop: its answer, or for one read by hand, the connection.
void FetchThread::transferEnded(int curlCode)
{
    Hop& hop = *m_fetch->hop;
    if (!hop.byHand || hop.connected || curlCode != CURLE_OK) {
        hopDone(curlCode);
        return;
    }
    hop.connected = true;
    hop.request = requestByHand(hop);
}

// The hop read by hand: the request goes out, and what comes back goes
// through the framing until the answer is whole or the connection ends. A
// pass reads a bounded amount, so an endless answer cannot hold the thread.
void FetchThread::readByHand()
{
    Hop& hop = *m_fetch->hop;
    while (hop.requestSent < hop.request.size()) {
        size_t sent = 0;
        const CURLcode code = curl_easy_send(hop.easy, hop.request.constData() + hop.requestSent,
                                             size_t(hop.request.size() - hop.requestSent), &sent);
        if (code == CURLE_AGAIN)
            return;
        if (code != CURLE_OK)
            return hopDone(CURLE_SEND_ERROR);
        hop.requestSent += qsizetype(sent);
    }
    if (!hop.sentAt)
        hop.sentAt = hop.lastActivity = Clock::now(); // the silence and header clocks start
    std::array<char, 64 * 1024> buffer;
    for (int pass = 0; pass < 16; ++pass) {
        size_t got = 0;
        const CURLcode code = curl_easy_recv(hop.easy, buffer.data(), buffer.size(), &got);
        if (code == CURLE_AGAIN)
            return;
        if (code != CURLE_OK)
            return hopDone(CURLE_RECV_ERROR);
        hop.lastActivity = Clock::now();
        const auto state = got == 0 ? hop.byHand->close() : hop.byHand->read(QByteArrayView(buffer.data(), qsizetype(got)));
        if (state != HttpFraming::State::Head && state != HttpFraming::State::Body)
            return hopDone(byHandResult(hop));
    }
}

void FetchThread::run()
{
    CookieJar cookies;
    m_cookies = &cookies;
    // One handle for request after request: made once, with its buffers.
    const EasyHandle easy(curl_easy_init());
    m_easy = easy.get();

    while (takeWork())
        waitForWork(m_fetch ? advance() : kIdleWait);

    dropFetch();
    m_easy = nullptr;
    m_cookies = nullptr;
}

// What was asked since the last pass: a fetch to drop, one to start. False
// once the thread is to end.
bool FetchThread::takeWork()
{
    std::optional<FetchJob> next;
    quint64 cancelled = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_quit)
            return false;
        next = std::exchange(m_pending, std::nullopt);
        cancelled = m_cancelledUpTo;
    }
    if (m_fetch && (m_fetch->job.id <= cancelled || next))
        dropFetch();
    if (next && next->id > cancelled)
        startFetch(std::move(*next));
    return true;
}

void FetchThread::startFetch(FetchJob job)
{
    m_fetch = std::make_unique<Fetch>();
    m_fetch->job = std::move(job);
    m_fetch->deadline = Clock::now() + m_fetch->job.transferLimit;
    if (m_fetch->job.askProxy)
        m_proxies->forget();
    startHop(*m_fetch, m_fetch->job.url);
}

// Ends the fetch under way, if any, without delivering an outcome.
void FetchThread::dropFetch()
{
    if (m_fetch) {
        dropHop(*m_fetch);
        m_fetch.reset();
    }
}

// Until libcurl's sockets, the hop read by hand or a wake-up call for us.
void FetchThread::waitForWork(milliseconds wait)
{
    curl_waitfd byHand{CURL_SOCKET_BAD, 0, 0};
    Hop* hop = m_fetch ? m_fetch->hop.get() : nullptr;
    if (hop && hop->connected) {
        curl_easy_getinfo(hop->easy, CURLINFO_ACTIVESOCKET, &byHand.fd);
        byHand.events = CURL_WAIT_POLLIN | (hop->requestSent < hop->request.size() ? CURL_WAIT_POLLOUT : 0);
    }
    int active = 0;
    curl_multi_poll(static_cast<CURLM*>(m_multi), &byHand, byHand.fd == CURL_SOCKET_BAD ? 0 : 1,
                    int(std::min<qint64>(wait.count(), INT_MAX)), &active);
    if (active > 0 && hop && m_fetch && m_fetch->hop.get() == hop)
        hop->lastActivity = Clock::now();
}

} // namespace Snowvane
