// The checking logic that needs no window: interval, timer, fetch, page text, search.
#include "httpfixture.h"
#include "internettransfer.h"
#include "interval.h"
#include "pagetext.h"
#include "polltimer.h"
#include "schoolsearch.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Snowvane;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<int>)

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void interval_data();
    void interval();

    void search_data();
    void search();

    void decode_data();
    void decode();

    void timerPeriodZeroNeverFires();
    void timerFirstTickOnePeriodAfterStart();
    void timerNewPeriodCountsFromNow();
    void timerDisableStops();

    void fetch_data();
    void fetch();
    void fetchTimeLimits_data();
    void fetchTimeLimits();
    void fetchRefusedConnection();
    void oneFetchAtATime();
    void abandonedFetchReportsNothing();
    void checkDescriptionSaysWhatHappened();
};

void TestMonitor::interval_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<std::optional<int>>("period");

    const std::optional<int> refused;
    QTest::newRow("initial 5") << "5" << "en_US" << std::optional(5000);
    QTest::newRow("fraction 2.5") << "2.5" << "en_US" << std::optional(2500);
    QTest::newRow("half to even down") << "0.0025" << "en_US" << std::optional(2);
    QTest::newRow("half to even up") << "0.0035" << "en_US" << std::optional(4);
    QTest::newRow("rounds to 1") << "0.0015" << "en_US" << std::optional(2);
    QTest::newRow("German decimal comma") << "2,5" << "de_DE" << std::optional(2500);
    QTest::newRow("US group separator") << "1,000" << "en_US" << std::optional(1000000);
    QTest::newRow("surrounding blanks") << " 5 " << "en_US" << std::optional(5000);
    QTest::newRow("largest period") << "2147483.647" << "en_US" << std::optional(2147483647);
    QTest::newRow("just past 32 bits") << "2147483.6475" << "en_US" << refused;
    QTest::newRow("far past 32 bits") << "1e12" << "en_US" << refused;
    QTest::newRow("only blanks") << "   " << "en_US" << refused;
    QTest::newRow("letters") << "five" << "en_US" << refused;
    QTest::newRow("negative") << "-1" << "en_US" << refused;
    QTest::newRow("overflowing") << "1e400" << "en_US" << refused;
    QTest::newRow("overflowing product") << "1e307" << "en_US" << refused;
    QTest::newRow("not a number") << "nan" << "en_US" << refused;
    QTest::newRow("infinity") << "inf" << "en_US" << refused;
    QTest::newRow("zero") << "0" << "en_US" << refused;
    QTest::newRow("rounds to zero") << "0.0004" << "en_US" << refused;
    QTest::newRow("half rounds to zero") << "0.0005" << "en_US" << refused;
    QTest::newRow("misplaced group separator") << "2.5" << "de_DE" << refused;
    QTest::newRow("German group separator") << "1.000" << "de_DE" << std::optional(1000000);
}

void TestMonitor::interval()
{
    QFETCH(QString, text);
    QFETCH(QString, locale);
    QFETCH(std::optional<int>, period);
    QCOMPARE(periodFromIntervalText(text, QLocale(locale)), period);
}

void TestMonitor::search_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("school");
    QTest::addColumn<bool>("listed");

    const QString page = QStringLiteral("<tr><td class=\"row\">EASTFIELD</td><td>Closed</td></tr>"
                                        "<tr><td>HILLCREST ACADEMY</td><td>2 hr delay</td></tr>");
    QTest::newRow("exact capitals") << page << "EASTFIELD" << true;
    QTest::newRow("other case") << page << "Eastfield" << false;
    QTest::newRow("part of a longer name") << page << "HILL" << true;
    QTest::newRow("leading blank kept") << page << " HILLCREST" << false;
    QTest::newRow("trailing blank kept") << page << "HILLCREST " << true;
    QTest::newRow("trailing blank, none on page") << page << "EASTFIELD " << false;
    QTest::newRow("inside markup") << page << "class=\"row\"" << true;
    QTest::newRow("across a tag") << page << "EASTFIELD Closed" << false;
    QTest::newRow("not listed") << page << "WESTFIELD" << false;
    QTest::newRow("character reference not decoded") << "ST. MARY&#39;S" << "ST. MARY'S" << false;
    QTest::newRow("white space not collapsed") << "EAST  FIELD" << "EAST FIELD" << false;
    QTest::newRow("accented") << QStringLiteral("\u00C9COLE SAINT-J\u00C9R\u00D4ME") << QStringLiteral("SAINT-J\u00C9R\u00D4ME") << true;
    QTest::newRow("accent not folded") << QStringLiteral("\u00C9COLE") << "ECOLE" << false;
    QTest::newRow("empty page") << "" << "EASTFIELD" << false;
    QTest::newRow("empty school") << page << "" << false;
    QTest::newRow("both empty") << "" << "" << false;
    QTest::newRow("school is the whole page") << "EASTFIELD" << "EASTFIELD" << true;
}

void TestMonitor::search()
{
    QFETCH(QString, page);
    QFETCH(QString, school);
    QFETCH(bool, listed);
    QCOMPARE(pageListsSchool(page, school), listed);
}

void TestMonitor::decode_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("text");

    const QString ecole = QStringLiteral("\u00C9COLE \u201CST. JOHN\u2019S\u201D \u20AC");
    const QByteArray utf8 = ecole.toUtf8();
    const QByteArray cp1252 = "\xC9" "COLE \x93ST. JOHN\x92S\x94 \x80";

    QTest::newRow("UTF-8 by header") << utf8 << QByteArray("text/html; charset=UTF-8") << ecole;
    QTest::newRow("Windows-1252 by header") << cp1252 << QByteArray("text/html; charset=windows-1252") << ecole;
    QTest::newRow("Latin-1 label read as 1252") << cp1252 << QByteArray("text/html;charset=\"ISO-8859-1\"") << ecole;
    QTest::newRow("1252 by meta charset")
        << QByteArray("<meta charset=\"windows-1252\">" + cp1252) << QByteArray("text/html")
        << QStringLiteral("<meta charset=\"windows-1252\">") + ecole;
    QTest::newRow("1252 by meta http-equiv")
        << QByteArray("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">" + cp1252)
        << QByteArray() << QStringLiteral("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">") + ecole;
    QTest::newRow("header wins over meta")
        << QByteArray("<meta charset=\"windows-1252\">" + utf8) << QByteArray("text/html; charset=utf-8")
        << QStringLiteral("<meta charset=\"windows-1252\">") + ecole;
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF" + utf8) << QByteArray("text/html") << ecole;
    QTest::newRow("UTF-16LE byte-order mark")
        << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(ecole.utf16()), ecole.size() * 2)
        << QByteArray() << ecole;
    QTest::newRow("undeclared, valid UTF-8") << utf8 << QByteArray("text/html") << ecole;
    QTest::newRow("undeclared, not UTF-8") << cp1252 << QByteArray("text/html") << ecole;
    QTest::newRow("unknown charset label sniffed") << cp1252 << QByteArray("text/html; charset=x-unheard-of") << ecole;
    QTest::newRow("plain ASCII") << QByteArray("EASTFIELD") << QByteArray() << QStringLiteral("EASTFIELD");
    QTest::newRow("empty body") << QByteArray() << QByteArray("text/html") << QString();
}

void TestMonitor::decode()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, text);
    QCOMPARE(decodePage(body, contentType), text);
}

void TestMonitor::timerPeriodZeroNeverFires()
{
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::Timer);
    timer.setEnabled(true);
    timer.setInterval(0);
    QVERIFY(timer.isEnabled());
    QVERIFY(!timer.isRunning());
    QTest::qWait(200);
    QCOMPARE(ticks.count(), 0);
}

void TestMonitor::timerFirstTickOnePeriodAfterStart()
{
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::Timer);
    QElapsedTimer clock;
    clock.start();
    timer.setEnabled(true);
    timer.setInterval(300);
    QCoreApplication::processEvents();
    QCOMPARE(ticks.count(), 0); // nothing at the press itself
    QVERIFY(ticks.wait(2000));
    QVERIFY2(clock.elapsed() >= 270, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 2000); // and it goes on
}

void TestMonitor::timerNewPeriodCountsFromNow()
{
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::Timer);
    timer.setEnabled(true);
    timer.setInterval(200);
    QTest::qWait(150);
    QElapsedTimer clock;
    clock.start();
    timer.setInterval(400);
    QVERIFY(ticks.wait(2000));
    QVERIFY2(clock.elapsed() >= 360, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(timer.interval(), 400);
}

void TestMonitor::timerDisableStops()
{
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::Timer);
    timer.setEnabled(true);
    timer.setInterval(50);
    QVERIFY(ticks.wait(1000));
    timer.setEnabled(false);
    const int seen = ticks.count();
    QTest::qWait(200);
    QCOMPARE(ticks.count(), seen);
    QCOMPARE(timer.interval(), 50); // the period stays for the next start
}

namespace {

FetchResult fetchOnce(InternetTransfer& transfer, const QUrl& url)
{
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    if (!transfer.OpenURL(url) || !done.wait(20000))
        return {};
    return done.takeFirst().at(0).value<FetchResult>();
}

// "<html><body>EASTFIELD closed</body></html>", gzip-compressed.
const QByteArray kGzippedPage = QByteArray::fromHex(
    "1f8b0800000000000203b3c928c9cdb1b349ca4fa9b473750c0e71f374f5715148cec92f4e4db1d1070bdbe883d500002a16f2822a000000");

} // namespace

void TestMonitor::fetch_data()
{
    QTest::addColumn<HttpFixture::Reply>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("textOrFailure"); // the page, or a part of the failure

    QTest::newRow("page") << HttpFixture::page("<p>EASTFIELD closed</p>") << true << "<p>EASTFIELD closed</p>";
    QTest::newRow("empty page") << HttpFixture::page("") << true << "";

    HttpFixture::Reply notFound = HttpFixture::page("<p>EASTFIELD: page not found</p>");
    notFound.status = 404;
    notFound.reason = "Not Found";
    QTest::newRow("error status page") << notFound << false << "HTTP 404 Not Found";

    HttpFixture::Reply serverError = HttpFixture::page("EASTFIELD");
    serverError.status = 500;
    serverError.reason = "Internal Server Error";
    QTest::newRow("server error") << serverError << false << "HTTP 500";

    HttpFixture::Reply moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.headers = {{"Location", "/closings/today.asp"}};
    QTest::newRow("redirect followed") << moved << true << "moved here: EASTFIELD";

    HttpFixture::Reply gzipped = HttpFixture::page(kGzippedPage);
    gzipped.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    QTest::newRow("gzip") << gzipped << true << "<html><body>EASTFIELD closed</body></html>";

    QTest::newRow("charset from header") << HttpFixture::page("\xC9" "COLE", "text/html; charset=windows-1252")
                                         << true << QStringLiteral("\u00C9COLE");

    HttpFixture::Reply cut = HttpFixture::page(QByteArray(4000, 'x') + "EASTFIELD");
    cut.behaviour = HttpFixture::Behaviour::CloseMidBody;
    QTest::newRow("body cut short") << cut << false << "";

    QTest::newRow("slow but steady") << HttpFixture::slowPage("EASTFIELD") << true << "EASTFIELD";
}

void TestMonitor::fetch()
{
    QFETCH(HttpFixture::Reply, reply);
    QFETCH(bool, ok);
    QFETCH(QString, textOrFailure);

    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(reply);
    server.setReply(QStringLiteral("/closings/today.asp"), HttpFixture::page("moved here: EASTFIELD"));

    InternetTransfer transfer;
    const FetchResult result = fetchOnce(transfer, server.url());
    QVERIFY(result.finishedAt.isValid());
    QCOMPARE(result.ok, ok);
    if (ok) {
        QCOMPARE(result.page, textOrFailure);
        QVERIFY(result.failure.isEmpty());
    } else {
        QVERIFY(result.page.isEmpty());
        QVERIFY2(!result.failure.isEmpty(), "a failure says why");
        QVERIFY2(result.failure.contains(textOrFailure), qPrintable(result.failure));
    }
    QVERIFY(server.requests().first().startsWith("GET /closings/index.asp HTTP/1.1\r\n"));
    QVERIFY(!transfer.isBusy());
}

void TestMonitor::fetchTimeLimits_data()
{
    QTest::addColumn<HttpFixture::Behaviour>("behaviour");
    QTest::addColumn<QString>("failure");
    QTest::newRow("never answers") << HttpFixture::Behaviour::Silent << "silent for 0.3 s";
    QTest::newRow("drips past the bound") << HttpFixture::Behaviour::Drip << "no complete answer within 1 s";
}

void TestMonitor::fetchTimeLimits()
{
    QFETCH(HttpFixture::Behaviour, behaviour);
    QFETCH(QString, failure);

    HttpFixture server;
    QVERIFY(server.listen());
    HttpFixture::Reply reply = HttpFixture::page(QByteArray(200, 'x'));
    reply.behaviour = behaviour;
    reply.dripEveryMs = 20; // 4 s in all, never silent for long
    server.setDefaultReply(reply);

    InternetTransfer transfer;
    transfer.setTimeLimits(300ms, 1000ms);
    const FetchResult result = fetchOnce(transfer, server.url());
    QVERIFY(!result.ok);
    QVERIFY2(result.failure.contains(failure), qPrintable(result.failure));
}

void TestMonitor::fetchRefusedConnection()
{
    quint16 port = 0;
    {
        HttpFixture gone;
        QVERIFY(gone.listen());
        port = gone.url().port();
    }
    InternetTransfer transfer;
    const FetchResult result = fetchOnce(transfer, QUrl(QStringLiteral("http://127.0.0.1:%1/closings/index.asp").arg(port)));
    QVERIFY(!result.ok);
    QVERIFY2(result.failure.contains(QLatin1String("refused"), Qt::CaseInsensitive), qPrintable(result.failure));
}

void TestMonitor::oneFetchAtATime()
{
    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(HttpFixture::slowPage("EASTFIELD"));

    InternetTransfer transfer;
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    QVERIFY(transfer.OpenURL(server.url()));
    QVERIFY(transfer.isBusy());
    QVERIFY(!transfer.OpenURL(server.url()));
    QVERIFY(done.wait(5000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(server.requestCount(), 1);
}

void TestMonitor::abandonedFetchReportsNothing()
{
    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(HttpFixture::slowPage("EASTFIELD"));

    InternetTransfer transfer;
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    QVERIFY(transfer.OpenURL(server.url()));
    QTRY_COMPARE(server.requestCount(), 1);
    transfer.abandon();
    QVERIFY(!transfer.isBusy());
    QTest::qWait(500);
    QCOMPARE(done.count(), 0);
    // and the client is free for the next one
    QVERIFY(transfer.OpenURL(server.url()));
}

void TestMonitor::checkDescriptionSaysWhatHappened()
{
    FetchResult good;
    good.ok = true;
    good.bytes = 18204;
    good.finishedAt = QDateTime(QDate(2026, 12, 18), QTime(7, 15, 2));
    const QString goodText = describeCheck(good);
    QVERIFY2(goodText.contains(QLocale().toString(18204)), qPrintable(goodText));
    QVERIFY2(goodText.contains(QLocale().toString(QTime(7, 15, 2), QLocale::LongFormat)), qPrintable(goodText));

    FetchResult failed;
    failed.failure = QStringLiteral("Connection refused");
    failed.finishedAt = good.finishedAt;
    const QString failedText = describeCheck(failed);
    QVERIFY2(failedText.contains(QLatin1String("failed: Connection refused")), qPrintable(failedText));
}

QTEST_GUILESS_MAIN(TestMonitor)
#include "test_monitor.moc"
