// SPDX-License-Identifier: GPL-3.0-or-later
// The program against a real web server, nginx, standing in for the station's
// host in a private network namespace (see station-namespace.sh), and a real
// proxy, tinyproxy, between the two: what the server received and sent, from
// its own access log, beside what we saw.
#include "monitor/closingspage.h"
#include "monitor/internettransfer.h"
#include "tests/support/running.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

using namespace Snowvane;

namespace {

// Runs the checking code inside the test against nginx on loopback port 80, then compares what the
// client reported with the lines the server logged. Every test gets a new server in a new
// directory, so its log starts empty and line counts can be exact. Some tests drive the whole
// program through repeated checks and alerts; others make single fetches to look at name lookup
// and proxies. Ports 80, 53 and 8888 and the resolver's configuration are used as they stand, so
// the tests cannot run side by side in one namespace.
const QByteArray kWith = "<html><body><table><tr><td>EASTFIELD</td><td>Closed</td></tr></table></body></html>\n";
// Must differ from kWith in length: nginx builds its ETag from the modification time in whole
// seconds and the size, so two pages of equal size published within one second would share a tag.
const QByteArray kWithout = "<html><body><p>No closings or delays at this time.</p></body></html>\n";

// One line of nginx's access log, as the configuration below writes it.
struct Logged
{
    // The serial number nginx gives each connection; equal values on two lines mean that the
    // connection was reused.
    QByteArray connection;
    int status = 0;
    // Counts headers as well as the body, so a 304 answer is not 0.
    qint64 bytesSent = 0;
    QByteArray userAgent;
    QByteArray ifNoneMatch;
    QByteArray via; // the proxies the request came through
};

class Nginx
{
public:
    Nginx()
    {
        // Its worker runs as another user, and reads the pages.
        QDir(m_dir.path()).mkpath(QStringLiteral("www/closings"));
        // A QTemporaryDir is open to its owner alone. The execute permission lets the worker pass
        // through it to www below.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadOther | QFile::ExeOther);
    }

    bool start()
    {
        // Each %1 becomes the temporary directory, so logs and scratch files stay out of the
        // system's own. "daemon off" keeps nginx a direct child that terminate() can reach. The
        // keep-alive time is far longer than the gap between checks, so the server does not close
        // the connection in between. The fields of log_format must stay in step with the pattern
        // in log().
        const QString conf = QStringLiteral(R"(daemon off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 64; }
http {
    log_format station '$connection $status $bytes_sent "$http_user_agent" "$http_if_none_match" "$http_via"';
    access_log %1/access.log station;
    client_body_temp_path %1/tmp;
    proxy_temp_path %1/tmp;
    fastcgi_temp_path %1/tmp;
    uwsgi_temp_path %1/tmp;
    scgi_temp_path %1/tmp;
    default_type text/html;
    gzip on;
    keepalive_timeout 75s;
    server {
        listen 127.0.0.1:80;
        root %1/www;
    }
}
)").arg(m_dir.path());
        QFile file(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0)
            return false;
        // Closing flushes the text to disk before nginx reads it.
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral("/usr/sbin/nginx"), {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"), file.fileName()});
        // This says only that the executable was launched; whether it listens is found out below.
        // These probes send no request, so they leave no line in the access log.
        if (!m_process.waitForStarted())
            return false;
        // Up once it takes connections on port 80.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, 80);
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    ~Nginx()
    {
        // Waiting for the end frees port 80 for the next test's server, and keeps the directory in
        // place until nginx has gone.
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    // Replaces the closings page, as the station's editors do.
    void publish(const QByteArray& page)
    {
        // The page is written in full under another name, so the server cannot send half of one.
        // QFile::rename() does not overwrite, so the old page is removed first. It touches only
        // files and therefore works before start() too.
        const QString path = m_dir.filePath(QStringLiteral("www/closings/index.asp"));
        QFile file(path + QStringLiteral(".new"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(page);
        file.close();
        QFile::remove(path);
        QVERIFY(file.rename(path));
    }

    // Reads the whole file anew on each call, so a later call may return more lines. A log that
    // does not exist yet gives an empty list.
    QList<Logged> log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("access.log")));
        QList<Logged> lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        // Six groups, in the order of log_format. An ETag contains quotation marks, but nginx
        // writes them as \x22 in its log, so a quoted field ends at the next real quotation mark.
        static const QRegularExpression pattern(QStringLiteral(R"re(^(\d+) (\d+) (\d+) "([^"]*)" "([^"]*)" "([^"]*)"$)re"));
        for (const QByteArray& line : file.readAll().split('\n')) {
            const auto match = pattern.match(QString::fromLatin1(line));
            // nginx writes "-" for a header the request did not have.
            const auto header = [&match](int field) {
                return match.captured(field) == QLatin1String("-") ? QByteArray() : match.captured(field).toLatin1();
            };
            // Skips the empty piece after the last newline, and a line that is only partly
            // written.
            if (match.hasMatch())
                lines.append({match.captured(1).toLatin1(), match.captured(2).toInt(), match.captured(3).toLongLong(),
                              header(4), header(5), header(6)});
        }
        return lines;
    }

    // nginx writes a request's line once it has sent the answer, so a client
    // may hold the answer a moment before the line is there.
    bool waitForLog(qsizetype lines) const
    {
        // A lower bound: callers that need an exact number compare the size afterwards.
        return QTest::qWaitFor([&] { return log().size() >= lines; }, 10000);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// A refused attempt returns at once, so the pause sets the pace: 100 rounds of 50 ms give a server
// about five seconds, or more if attempts hang.
bool acceptsConnections(quint16 port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(100))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Debian's tinyproxy on loopback, as a listener's network might have it.
class TinyProxy
{
public:
    // Also used by the test data to build the proxy's address, so the two cannot drift apart.
    static constexpr quint16 kPort = 8888;

    bool start()
    {
        // The name given as ViaProxyName is added to the Via header of what the proxy passes on.
        // nginx logs that header, which is how a test tells proxied requests from direct ones.
        const QString conf = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                                            "LogFile \"%2/tinyproxy.log\"\nPidFile \"%2/tinyproxy.pid\"\n"
                                            "ViaProxyName \"tinyproxy\"\n")
                                 .arg(kPort)
                                 .arg(m_dir.path());
        QFile file(m_dir.filePath(QStringLiteral("tinyproxy.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0)
            return false;
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        // The -d option keeps tinyproxy in the foreground, so the process started here is the one
        // the destructor ends.
        m_process.start(QStringLiteral("/usr/bin/tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()});
        return m_process.waitForStarted() && acceptsConnections(kPort);
    }

    ~TinyProxy()
    {
        // The next row starts its own proxy on the same port, so this one has to be gone first.
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// A proxy's address that takes no connection and refuses none: its queue is
// full, so the kernel drops every new request to connect.
class BlackHole
{
public:
    BlackHole()
    {
        sockaddr_in address{};
        // The port is left at 0, so the kernel picks a free one on bind(), and getsockname() below
        // reads it back.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // With a backlog of 0, Linux still queues one connection. Nothing here calls accept(), so
        // this one stays in the queue and fills it, and a later attempt gets no answer at all.
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
        m_filler.waitForConnected(1000);
    }
    ~BlackHole() { ::close(m_listener); }

    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    // Has to live as long as the listener, since its waiting connection is what fills the queue.
    QTcpSocket m_filler;
};

// Sets the environment's proxy variables for as long as it lives.
class ProxyVariables
{
public:
    // The variables belong to the whole process. The destructor removes them and does not bring
    // back earlier values.
    explicit ProxyVariables(const QList<QPair<QByteArray, QByteArray>>& variables)
        : m_variables(variables)
    {
        for (const auto& [name, value] : m_variables)
            qputenv(name.constData(), value);
    }
    ~ProxyVariables()
    {
        for (const auto& [name, value] : m_variables)
            qunsetenv(name.constData());
    }

private:
    QList<QPair<QByteArray, QByteArray>> m_variables;
};

// Starts one transfer and waits for its result while the event loop runs. If the transfer does not
// start, or ten seconds pass, the result is a default-constructed one. The spy is attached before
// the transfer starts, so that the signal is recorded.
FetchResult fetchOnce(InternetTransfer& transfer, const QUrl& url)
{
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    if (!transfer.OpenURL(url) || !done.wait(10000))
        return {};
    return done.takeFirst().at(0).value<FetchResult>();
}

QString toolTip(const Running& run)
{
    // The label must exist under this name; the result of the lookup is used without a check.
    return run.main->findChild<QLabel*>(QStringLiteral("StatusPanel"))->toolTip();
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unchangedPageIsAskedAfterAndStillAlerts();
    void changedPageIsReadAndSearched();
    void oneConnectionServesManyChecks();
    void lookupFailuresSayWhy_data();
    void lookupFailuresSayWhy();
    void checksGoThroughTheProxy_data();
    void checksGoThroughTheProxy();
    void proxyFailuresNameTheProxy_data();
    void proxyFailuresNameTheProxy();

private:
    // Made in init() and destroyed in cleanup(), so no page, log line or connection passes from
    // one test to the next.
    std::unique_ptr<Nginx> m_nginx;
};

void TestStation::init()
{
    // The page is in place before the server starts, so the first request finds one.
    m_nginx = std::make_unique<Nginx>();
    m_nginx->publish(kWith);
    QVERIFY2(m_nginx->start(), "nginx did not start");
}

void TestStation::cleanup()
{
    // Destroying it waits for nginx to end, also after a failed test, since cleanup() runs then
    // too.
    m_nginx.reset();
}

void TestStation::unchangedPageIsAskedAfterAndStillAlerts()
{
    Running run; // the program's own address for the station
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.1"));
    QTRY_VERIFY_WITH_TIMEOUT(run.program.alertWindow(), 10000);
    // Three lines are one full answer and at least two repeats, and they come in while the alert
    // is open: checking goes on behind it.
    QTRY_VERIFY(m_nginx->log().size() >= 3);
    run.program.alertWindow()->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
    // By now the server answers 304 without a page, so this alert can only come from the text kept
    // from the first answer.
    QTRY_VERIFY_WITH_TIMEOUT(run.program.alertWindow(), 10000); // opened again from an unchanged page

    const QList<Logged> log = m_nginx->log();
    QCOMPARE(log.first().status, 200);
    // The first request has no earlier answer to refer to; the later ones must name its tag.
    QVERIFY(log.first().ifNoneMatch.isEmpty());
    for (qsizetype i = 1; i < log.size(); ++i) {
        QCOMPARE(log.at(i).status, 304);
        QVERIFY(!log.at(i).ifNoneMatch.isEmpty());
    }
    QVERIFY2(toolTip(run).contains(QLatin1String("page unchanged since it was last read")), qPrintable(toolTip(run)));
}

void TestStation::changedPageIsReadAndSearched()
{
    // Replaces the page from init() before the first check, so the program starts on one without
    // the school.
    m_nginx->publish(kWithout);
    Running run;
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.1"));
    // Waits for three checks, so that the missing alert below means the page was searched and not
    // that nothing was read yet.
    QTRY_VERIFY_WITH_TIMEOUT(m_nginx->log().size() >= 3, 10000);
    QVERIFY(!run.program.alertWindow());
    QCOMPARE(m_nginx->log().last().status, 304);

    m_nginx->publish(kWith); // another size, so another ETag
    QTRY_VERIFY_WITH_TIMEOUT(run.program.alertWindow(), 10000);
    QCOMPARE(run.alertMessage(), QStringLiteral("EASTFIELD has cancelled!"));
    QCOMPARE(run.main->lastPage(), QString::fromLatin1(kWith));
    // Counts full answers. Two are expected in the end, one for each page, however many 304
    // answers lie between and after them.
    const auto pagesSent = [this] {
        const QList<Logged> log = m_nginx->log();
        return std::count_if(log.begin(), log.end(), [](const Logged& l) { return l.status == 200; });
    };
    // Polled, because the alert can open before nginx has written the line for the answer that
    // caused it.
    QTRY_COMPARE(pagesSent(), 2);
}

void TestStation::oneConnectionServesManyChecks()
{
    Running run;
    // The spy needs a non-const object while the window gives a const one; the cast serves only to
    // listen.
    QSignalSpy checks(const_cast<InternetTransfer*>(&run.main->transfer()), &InternetTransfer::finished);
    // The page lists EASTFIELD and not WESTFIELD, so no alert comes up during the run.
    run.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
    // At 0.05 s apart, forty checks take at least about two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(checks.count() >= 40, 20000);
    run.stop();

    // What the station received is what we sent: one request per check (and
    // perhaps the one Stop dropped), all on one connection, each telling who asks.
    QVERIFY(m_nginx->waitForLog(checks.count()));
    const QList<Logged> log = m_nginx->log();
    // Stop can catch a request that the server has answered but the client has not reported: 40
    // results may go with 41 lines, but not with 42.
    QVERIFY2(log.size() == checks.count() || log.size() == checks.count() + 1,
             qPrintable(QStringLiteral("%1 logged, %2 seen").arg(log.size()).arg(checks.count())));
    for (const Logged& line : log) {
        QCOMPARE(line.connection, log.first().connection);
        QCOMPARE(line.userAgent, QByteArray("Snowvane/1.0"));
    }
    // Leaves out the first line, the full page. At least forty lines are certain by now, so the
    // range is valid and the division below is not by zero.
    const qint64 unchangedBytes = std::accumulate(log.begin() + 1, log.end(), qint64(0),
                                                  [](qint64 sum, const Logged& l) { return sum + l.bytesSent; });
    // Printed for the reader only; no check depends on these sizes.
    qInfo("first answer %lld bytes; %lld unchanged answers of %lld bytes on average", log.first().bytesSent,
          qlonglong(log.size() - 1), unchangedBytes / (log.size() - 1));
    for (int i = 0; i < checks.count(); ++i)
        QVERIFY(checks.at(i).at(0).value<FetchResult>().ok);
}

void TestStation::lookupFailuresSayWhy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("failure");
    QTest::newRow("no such name") << "closings.nowhere.test" << "the name closings.nowhere.test could not be found";
    // The "1 s" comes from the first limit the test sets, 1000 ms, and has to change with it.
    QTest::newRow("name server silent") << "silent.nowhere.test"
                                        << "looking up the name silent.nowhere.test took longer than 1 s";
}

void TestStation::lookupFailuresSayWhy()
{
    QFETCH(QString, host);
    QFETCH(QString, failure);

    // A name server of our own in this namespace: it says "no such name",
    // except to names starting "silent", which it never answers.
    QUdpSocket nameServer;
    // The socket is served by this thread's event loop, so it answers only while done.wait() runs
    // below.
    QVERIFY(nameServer.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
    connect(&nameServer, &QUdpSocket::readyRead, &nameServer, [&nameServer] {
        while (nameServer.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            QByteArray query(int(nameServer.pendingDatagramSize()), Qt::Uninitialized);
            nameServer.readDatagram(query.data(), query.size(), &from, &port);
            // A DNS message has a 12-byte header, and then the name as labels, each after its
            // length: silent.nowhere.test begins with 6 and "silent". Anything shorter than the
            // header is ignored, because bytes 2 and 3 are written below.
            if (query.size() < 12 || query.mid(12).startsWith("\x06silent"))
                continue;
            // The answer is a copy of the query, so its id and question match what the resolver is
            // waiting for.
            QByteArray answer = query;
            answer[2] = char(0x81); // a response, recursion desired
            // The low four bits hold the result code: 0x83 carries 3, which means that the name
            // does not exist.
            answer[3] = char(0x83); // recursion available, no such name
            nameServer.writeDatagram(answer, from, port);
        }
    });
    QTemporaryDir dir;
    const QString resolvConf = dir.filePath(QStringLiteral("resolv.conf"));
    QFile conf(resolvConf);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // The resolver alone would wait 30 s for the silent server, so a failure after 1 s must come
    // from the transfer's own limit.
    conf.write("nameserver 127.0.0.53\noptions timeout:30 attempts:1\n");
    conf.close();
    // Lays the file over the system's one and leaves that unchanged. It needs the right to mount,
    // which the private namespace provides.
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), resolvConf, QStringLiteral("/etc/resolv.conf")}), 0);
    // Runs on every way out, failed checks included. It is declared after the directory, so the
    // mount is undone before the file under it is deleted.
    const auto unmount = qScopeGuard([] { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("/etc/resolv.conf")}); });

    InternetTransfer transfer;
    transfer.setTimeLimits(std::chrono::milliseconds(1000), std::chrono::milliseconds(5000));
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    QVERIFY(transfer.OpenURL(QUrl(QStringLiteral("http://%1/closings/index.asp").arg(host))));
    QVERIFY(done.wait(10000));
    QCOMPARE(done.first().at(0).value<FetchResult>().failure, failure);
}

using Variables = QList<QPair<QByteArray, QByteArray>>;

void TestStation::checksGoThroughTheProxy_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<bool>("proxied");

    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(TinyProxy::kPort);
    // Taken from the program's own address, so the no_proxy rows keep matching if the host
    // changes.
    const QByteArray station = closingsPageUrl().host().toLatin1();
    QTest::newRow("http_proxy") << Variables{{"http_proxy", proxy}} << true;
    QTest::newRow("HTTP_PROXY") << Variables{{"HTTP_PROXY", proxy}} << true;
    // The proxy is set as well, so a direct request shows that the exception won.
    QTest::newRow("no_proxy names the station") << Variables{{"http_proxy", proxy}, {"no_proxy", station}} << false;
    QTest::newRow("NO_PROXY names the station") << Variables{{"HTTP_PROXY", proxy}, {"NO_PROXY", station}} << false;
}

void TestStation::checksGoThroughTheProxy()
{
    QFETCH(Variables, variables);
    QFETCH(bool, proxied);

    // Started for the direct rows too: a missing Via header then means the proxy was passed by,
    // not that it was down.
    TinyProxy proxy;
    QVERIFY2(proxy.start(), "tinyproxy did not start");
    // Declared before the transfer, so the variables are set when it is built and until it is
    // destroyed.
    const ProxyVariables environment(variables);
    InternetTransfer transfer;
    const FetchResult first = fetchOnce(transfer, closingsPageUrl());
    QVERIFY2(first.ok, qPrintable(first.failure));
    QCOMPARE(first.page.text(), QString::fromLatin1(kWith));
    const FetchResult second = fetchOnce(transfer, closingsPageUrl()); // asked after, through the proxy too
    QVERIFY2(second.ok && second.unchanged, qPrintable(second.failure));

    QVERIFY(m_nginx->waitForLog(2));
    const QList<Logged> log = m_nginx->log();
    QCOMPARE(log.size(), 2);
    // The client reported "unchanged"; this shows that the server itself said so, and that the
    // condition survived the way through the proxy.
    QCOMPARE(log.at(1).status, 304);
    for (const Logged& line : log)
        QVERIFY2(line.via.contains("tinyproxy") == proxied, line.via.constData());
}

void TestStation::proxyFailuresNameTheProxy_data()
{
    QTest::addColumn<bool>("blackHoled"); // or refusing
    QTest::newRow("black-holed proxy") << true;
    QTest::newRow("refusing proxy") << false;
}

void TestStation::proxyFailuresNameTheProxy()
{
    QFETCH(bool, blackHoled);

    const BlackHole hole;
    // The black hole is built for both rows; the refusing row replaces its port.
    quint16 port = hole.port();
    if (!blackHoled) {
        // Listens only to be given a free port, which must be read before the block ends. There
        // the server closes, and connections to that port are refused.
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        port = gone.serverPort();
    }
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(port);
    const ProxyVariables environment({{"http_proxy", "http://" + proxy.toLatin1()}});
    InternetTransfer transfer;
    // The first limit is the one quoted in the failure as "within 1 s".
    transfer.setTimeLimits(std::chrono::milliseconds(1000), std::chrono::milliseconds(5000));
    const FetchResult result = fetchOnce(transfer, closingsPageUrl());
    QCOMPARE(result.failure, blackHoled ? QStringLiteral("the proxy %1 did not accept a connection within 1 s").arg(proxy)
                                        : QStringLiteral("the connection to the proxy %1 was refused").arg(proxy));
    // A failed proxy must not lead to a direct request: the station's server has seen nothing.
    QVERIFY(m_nginx->log().isEmpty());
}

// Unlike a test that only starts processes, this one builds the program's windows in its own
// process and needs the full application object.
QTEST_MAIN(TestStation)
#include "test_station.moc"
