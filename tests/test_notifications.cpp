// SPDX-License-Identifier: GPL-3.0-or-later
// The program and the desktop session: notifications reach a real
// notification server (dunst, started here on the test's own display and
// private session bus), or a stand-in that records or hangs, or none at all.
#include "session/desktopnotifications.h"
#include "shell/endsignals.h"
#include "tests/support/httpfixture.h"
#include "tests/support/running.h"
#include "tests/support/tools.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Snowvane;
using Session::DesktopNotifications;
using Session::Notification;

namespace {

// Both a real server and RecordingServer claim this one name, and the bus gives it to a single
// owner, so only one of them can be up at a time.
const QString kServerName = QStringLiteral("org.freedesktop.Notifications");

// Served in every test until the test sets another reply. The capitals matter to the letter-case
// test, and the text of the two cells is what the alert later quotes as "EASTFIELD Closed".
const QByteArray kPage = "<table><tr><td>EASTFIELD</td><td>Closed</td></tr></table>";

bool serverOnBus()
{
    // Asks the bus itself, so it is true for dunst and for RecordingServer alike.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kServerName);
}

// A notification server of the test's own: it records what it is sent, and
// answers, or never does.
class RecordingServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One Notify as it arrived, without the id it would replace. Notify() fills it by position in
    // braces, so the order of these members must stay that of the list there.
    struct Call
    {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    // What GetCapabilities answers. A test that adds to it must do so before the program asks.
    QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    // When false, GetCapabilities and Notify are still counted and recorded, but their callers get
    // no reply.
    bool answers = true;
    bool answersLate = false; // Notify is answered when answerLate() says
    bool refusesLate = false; // and then with an error
    QList<Call> calls;
    QList<uint> closed; // the ids CloseNotification was called for
    // Counts the questions that go unanswered too, so a test can tell one shared question from one
    // for each notification.
    int capabilityQuestions = 0;

    // Sends the replies held back by Notify(), in the order the calls came, each matched to its
    // own call by the message kept with it. refusesLate is read here, not when Notify arrives. The
    // list is then emptied, so a second call repeats nothing.
    void answerLate()
    {
        for (const auto& [call, id] : std::as_const(m_late))
            m_bus.send(refusesLate ? call.createErrorReply(QDBusError::Failed, QStringLiteral("refused"))
                                   : call.createReply(id));
        m_late.clear();
    }

    // The server gets a connection of its own, and so its own address on the bus, though it lives
    // in the test's process. The object is registered before the name is claimed, so whoever sees
    // the name finds the object there. Returns false when another server holds the name.
    bool start()
    {
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("recording-server"));
        return m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                    QDBusConnection::ExportAllSlots)
            && m_bus.registerService(kServerName);
    }

    // The name goes first, so that new callers stop finding the server before its object goes. The
    // connection must be dropped from Qt's list as well: connectToBus() hands back an existing
    // connection for a name it knows, and the next test's server needs a new one.
    ~RecordingServer() override
    {
        m_bus.unregisterService(kServerName);
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("recording-server"));
    }

public slots:
    // ExportAllSlots makes each public slot a bus method of the same name, so the spelling of
    // these slots, capitals included, is part of the protocol.
    QStringList GetCapabilities()
    {
        ++capabilityQuestions;
        if (!answers)
            setDelayedReply(true); // and never reply
        // With a delayed reply Qt D-Bus ignores this value and sends nothing.
        return capabilities;
    }

    // The parameter types make up the method's signature on the bus, so they must stay as the
    // notification protocol has them. The id answered is the number of calls so far: 1 for the
    // first, 2 for the second, never 0 and never used twice by one server.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(replacesId);
        // Recorded before the reply is decided on, so calls also shows what reached a server that
        // does not answer.
        calls.append({appName, appIcon, summary, body, actions, hints, timeout});
        if (!answers || answersLate)
            setDelayedReply(true);
        // message() is the current call only while this slot runs, so it is kept now, with the id
        // that answerLate() will send.
        if (answersLate)
            m_late.append({message(), uint(calls.size())});
        return uint(calls.size());
    }

    void CloseNotification(uint id) { closed.append(id); }

private:
    // QDBusConnection has no default constructor, so this begins as an unconnected one that
    // start() replaces.
    QDBusConnection m_bus{QString()};
    // Notify calls still owed an answer, oldest first, each with the id meant for it. Filled only
    // while answersLate is set.
    QList<std::pair<QDBusMessage, uint>> m_late;
};

Notification titled(const QString& summary)
{
    Notification notification;
    notification.summary = summary;
    return notification;
}

QString command(const QString& program, const QStringList& arguments)
{
    // Decoded as UTF-8 because the alert's text, read back from dunst, holds curly quotation
    // marks.
    return QString::fromUtf8(runTool(program, arguments));
}

// The picture in a notification's "image-data" hint, read as a notification
// server reads it; null when the hint holds none that is usable.
QImage imageFromHint(const QVariant& hint)
{
    // Qt D-Bus leaves a structure it has no type for as a QDBusArgument. A hint that was not sent
    // is an invalid variant and ends here too, as a null image.
    if (hint.metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    const auto argument = hint.value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray bytes;
    // A structure has to be read field by field in the order it was sent: width, height, row
    // length in bytes, alpha, bits per sample, channels, then the pixels.
    argument.beginStructure();
    argument >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
    argument.endStructure();
    // Checked before the bytes are read as an image, since QImage takes the given size on trust.
    // For 48 by 48 with alpha, a row needs at least 48 * 4 = 192 bytes and the whole 192 * 48 =
    // 9216. The cast keeps the product from overflowing an int.
    const bool usable = width > 0 && height > 0 && bits == 8 && channels == (alpha ? 4 : 3)
        && stride >= width * channels && bytes.size() >= qsizetype(stride) * height;
    if (!usable)
        return {};
    // This constructor only points into bytes, which is gone when the function returns. copy()
    // gives the image pixels of its own.
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), width, height, stride,
                  alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888)
        .copy();
}

// What dunst shows and has shown, oldest first, as "urgency|summary|body"
// (the test's dunstrc writes each notification so).
QStringList dunstHistory()
{
    // This changes what dunst shows, so a test reads the history last, after it is done with
    // dunstShowing().
    command(QStringLiteral("dunstctl"), {QStringLiteral("close-all")}); // what is shown goes to the history
    // The text is nested as data[0][n].message.data. A step that is missing reads as an empty
    // value, so output that is not such JSON gives an empty list and the caller's comparison
    // fails.
    const QJsonDocument history = QJsonDocument::fromJson(command(QStringLiteral("dunstctl"), {QStringLiteral("history")}).toUtf8());
    QStringList shown;
    // dunst lists the newest first, and prepending turns that round.
    for (const QJsonValue& entry : history.object().value(QLatin1String("data")).toArray().at(0).toArray())
        shown.prepend(entry.toObject().value(QLatin1String("message")).toObject().value(QLatin1String("data")).toString());
    return shown;
}

// Output that is not a number reads as 0, so the test that waits for 0 waits for 1 before it.
int dunstShowing()
{
    return command(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt();
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each one and around
// each data row. startDunst() is therefore kept out of the slots.
class TestNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void withoutABus();
    void withoutAServer();
    void whatTheServerIsSent_data();
    void whatTheServerIsSent();
    void aHungServerHoldsNothingUp();
    void aLetterCaseHintNotifiesNothing();
    void lateAnswersAreWithdrawn_data();
    void lateAnswersAreWithdrawn();
    void aWithdrawnNotificationTheServerRefusesSettles();
    void signalsWithdrawTheAlertsNotification_data();
    void signalsWithdrawTheAlertsNotification();

    void dunstShowsOneAlertPerOpening();
    void activatingTheAlertNotificationBringsTheAlertForward();
    void dunstIsToldOnceOfBlindnessAndOnceOfRecovery();

private:
    void startDunst();

    // Shared by all tests. startDunst() writes its dunstrc here afresh each time.
    QTemporaryDir m_dir;
    // Made by init() and deleted by cleanup(), so request counts start anew for each test and data
    // row.
    HttpFixture* m_station = nullptr;
    // Null unless the running test called startDunst(), which is how cleanup() knows whether there
    // is a process to end.
    QProcess* m_dunst = nullptr;
};

void TestNotifications::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    // With a server already there, RecordingServer could not take the name and withoutAServer()
    // would have one after all.
    QVERIFY2(!serverOnBus(), "the test's bus must start with no notification server");
    QVERIFY(m_dir.isValid());
}

void TestNotifications::init()
{
    m_station = new HttpFixture(this);
    QVERIFY(m_station->listen());
    m_station->setDefaultReply(HttpFixture::page(kPage));
}

void TestNotifications::cleanup()
{
    delete m_station;
    m_station = nullptr;
    if (m_dunst) {
        // Asks dunst to end, and the wait lets it do so before the QProcess is deleted, which
        // would kill a process still running.
        m_dunst->terminate();
        m_dunst->waitForFinished(5000);
        delete m_dunst;
        m_dunst = nullptr;
    }
    // The bus drops the name a little after its owner has gone. Without this wait the next test
    // could find it taken.
    QTRY_VERIFY(!serverOnBus());
}

void TestNotifications::startDunst()
{
    // Each notification written as "urgency|summary|body" in its text.
    const QString config = m_dir.filePath(QStringLiteral("dunstrc"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // For "critical" this writes a section [critical] that matches that urgency and has the format
    // "critical|%s|%b". dunst puts the summary and the body in for %s and %b, so the text itself
    // tells which urgency arrived.
    for (const char* urgency : {"low", "normal", "critical"})
        file.write(QByteArray("[") + urgency + "]\n    msg_urgency = " + urgency + "\n    format = \"" + urgency
                   + "|%s|%b\"\n");
    file.close();
    m_dunst = new QProcess;
    // What dunst writes to its error output appears with the test's own.
    m_dunst->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_dunst->start(QStringLiteral("dunst"), {QStringLiteral("-config"), config});
    QVERIFY(m_dunst->waitForStarted());
    // A started process has not yet claimed the name. A notification sent before that would find
    // no server.
    QTRY_VERIFY_WITH_TIMEOUT(serverOnBus(), 10000);
}

void TestNotifications::withoutABus()
{
    // Nothing listens at this address, so the connection fails, but Qt still keeps it under its
    // name until it is dropped below.
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                               QStringLiteral("no-bus"));
    QVERIFY(!none.isConnected());
    DesktopNotifications notifications(none);
    // Even without a bus the caller gets a handle other than 0, so it can withdraw it later
    // without knowing that nothing was sent.
    const DesktopNotifications::Handle handle = notifications.show(titled(QStringLiteral("summary")));
    QVERIFY(handle != 0);
    QCOMPARE(notifications.waiting(), 0);
    QVERIFY(!notifications.isShown(handle));
    notifications.withdraw(handle); // harmless
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

void TestNotifications::withoutAServer()
{
    // The program as a user runs it, on a bus where nothing shows notifications.
    Running run(m_station->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(run.program.alertWindow());
    QTRY_COMPARE(run.program.notifications().waiting(), 0); // given up at once, not held
    // The page still lists the school, so closing the alert only lasts until the next hit.
    run.program.alertWindow()->close();
    QTRY_VERIFY(run.program.alertWindow()); // and the next hit opens it again
    QCOMPARE(run.alertMessage(), QStringLiteral("EASTFIELD has cancelled!"));
}

void TestNotifications::whatTheServerIsSent_data()
{
    QTest::addColumn<bool>("markup"); // the server reads markup in the body
    // The same words for both servers: where markup is read, "A & <B>" must go out as "A &amp;
    // &lt;B&gt;", or the server would take <B> for a tag.
    QTest::addColumn<QString>("body");
    // After the alert's words, what the page says there, markup read.
    QTest::newRow("plain server") << false << QStringLiteral("A & <B> has cancelled!\nThe page says: \u201CA & <B> and A &\u201D");
    QTest::newRow("server reading markup")
        << true << QStringLiteral("A &amp; &lt;B&gt; has cancelled!\nThe page says: \u201CA &amp; &lt;B&gt; and A &amp;\u201D");
}

void TestNotifications::whatTheServerIsSent()
{
    QFETCH(bool, markup);
    QFETCH(QString, body);
    RecordingServer server;
    if (markup)
        server.capabilities << QStringLiteral("body-markup");
    QVERIFY(server.start());

    Running run(m_station->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    run.school()->setText(QStringLiteral("A & <B>")); // read by the next hit's alert
    // The first half is written with entities and reads as "A & <B>". In the second the ampersand
    // stands bare and <B> is a real tag, which leaves no text, so only "A &" remains of it.
    m_station->setDefaultReply(HttpFixture::page("A &amp; &lt;B&gt; and A & <B>"));
    QTRY_VERIFY(run.program.alertWindow());
    // The window opens before the notification has crossed the bus, so the call is waited for
    // separately.
    QTRY_COMPARE(server.calls.size(), 1);

    const RecordingServer::Call& call = server.calls.first();
    QCOMPARE(call.appName, QStringLiteral("Snowvane"));
    QCOMPARE(call.appIcon, QStringLiteral("org.snowvane.Snowvane"));
    QCOMPARE(call.summary, QStringLiteral("Cancellation Alert!"));
    QCOMPARE(run.alertMessage(), QStringLiteral("A & <B> has cancelled!"));
    QCOMPARE(call.body, body);
    // Actions travel as pairs of key and label, so two entries are one action. "default" is the
    // key a server invokes when the notification itself is clicked.
    QCOMPARE(call.actions.value(0), QStringLiteral("default"));
    QCOMPARE(call.actions.size(), 2);
    // The protocol wants urgency as a byte. An int of the same value would pass the next
    // comparison but have another type on the bus, so the type is checked on its own.
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));
    QCOMPARE(call.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("alarm-clock-elapsed"));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.snowvane.Snowvane"));
    const QImage image = imageFromHint(call.hints.value(QStringLiteral("image-data")));
    QCOMPARE(image.size(), QSize(48, 48));
    QCOMPARE(image.pixelColor(24, 24), QColor(Qt::white)); // the program's disc
    // A clear corner shows that the alpha channel came through with the picture.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    // -1 leaves it to the server how long the notification stays.
    QCOMPARE(call.timeout, -1);
    QCOMPARE(server.capabilityQuestions, 1);
}

void TestNotifications::aHungServerHoldsNothingUp()
{
    RecordingServer server;
    server.answers = false;
    QVERIFY(server.start());
    DesktopNotifications notifications;
    // Three times as many as may wait: one third is held and two thirds must be dropped.
    for (int i = 0; i < 3 * DesktopNotifications::kMostWaiting; ++i)
        notifications.show(titled(QStringLiteral("summary %1").arg(i)));
    // All the notifications wait on a single question to the server, not one each.
    QTRY_COMPARE(server.capabilityQuestions, 1);
    QCOMPARE(notifications.waiting(), DesktopNotifications::kMostWaiting); // the rest were dropped

    // The program goes on meanwhile, and after the call limit nothing waits.
    QElapsedTimer waited;
    waited.start();
    QTRY_COMPARE_WITH_TIMEOUT(notifications.waiting(), 0, 3 * int(DesktopNotifications::kCallLimit.count()));
    // Shows that the limit let them go and not an early failure. Half is enough because the clock
    // started only after the question had reached the server, when part of the limit was already
    // used.
    QVERIFY(waited.elapsed() >= DesktopNotifications::kCallLimit.count() / 2);
}

void TestNotifications::aLetterCaseHintNotifiesNothing()
{
    RecordingServer server;
    QVERIFY(server.start());
    Running run(m_station->url());
    run.startChecking(QStringLiteral("Eastfield"), QStringLiteral("0.05")); // the page has EASTFIELD
    // That nothing happens can only be judged after the page has been asked for several times.
    QTRY_VERIFY(m_station->requestCount() >= 3);
    QTest::qWait(100); // for a call on its way
    QVERIFY(!run.program.alertWindow());
    QCOMPARE(server.calls.size(), 0);
}

// A server that answers Notify after the call limit: a notification the
// program withdrew meanwhile is taken off its screen once its id comes.
void TestNotifications::lateAnswersAreWithdrawn_data()
{
    QTest::addColumn<QString>("withdrawn"); // "before the limit", "after the limit" or "never"
    QTest::newRow("withdrawn within the limit") << "before";
    QTest::newRow("withdrawn after the limit") << "after";
    QTest::newRow("not withdrawn") << "never";
}

void TestNotifications::lateAnswersAreWithdrawn()
{
    QFETCH(QString, withdrawn);
    RecordingServer server;
    server.answersLate = true;
    QVERIFY(server.start());
    DesktopNotifications notifications;
    // The first limit is soon passed, while the second is far longer than the test needs to reach
    // answerLate().
    notifications.setCallLimits(std::chrono::milliseconds(50), std::chrono::seconds(30));
    QList<DesktopNotifications::Handle> handles;
    for (int i = 0; i < 4; ++i)
        handles.append(notifications.show(titled(QStringLiteral("summary %1").arg(i))));
    // All four have reached the server, so the ids 1 to 4 are set, though none has been told to
    // the program.
    QTRY_COMPARE(server.calls.size(), 4);
    if (withdrawn == QLatin1String("before"))
        for (const auto handle : std::as_const(handles))
            notifications.withdraw(handle);
    QTRY_COMPARE(notifications.waiting(), 0); // past the limit: nothing is held up
    if (withdrawn == QLatin1String("after"))
        for (const auto handle : std::as_const(handles))
            notifications.withdraw(handle);
    // A withdrawn notification stays unsettled until its id comes, since it cannot be closed
    // without one. With nothing withdrawn there is nothing left to do, even with answers
    // outstanding.
    QCOMPARE(notifications.isSettled(), withdrawn == QLatin1String("never"));

    QSignalSpy settled(&notifications, &DesktopNotifications::settled);
    server.answerLate();
    if (withdrawn == QLatin1String("never")) {
        // An answer past the limit still counts: the notification is on the screen and is known to
        // be.
        QTRY_VERIFY(notifications.isShown(handles.last()));
        QCOMPARE(server.closed, QList<uint>());
        return;
    }
    QTRY_COMPARE(server.closed.size(), 4);
    // The answers go out in order, so the withdrawals come back in order too, each id once.
    QCOMPARE(server.closed, (QList<uint>{1, 2, 3, 4}));
    QTRY_VERIFY(notifications.isSettled());
    QVERIFY(!settled.isEmpty());
    for (const auto handle : std::as_const(handles))
        QVERIFY(!notifications.isShown(handle));
}

// A notification withdrawn while the server is still to answer, which then
// refuses it: nothing is left to take off the screen, and the program does
// not wait for it when it ends.
void TestNotifications::aWithdrawnNotificationTheServerRefusesSettles()
{
    RecordingServer server;
    server.answersLate = true;
    server.refusesLate = true;
    QVERIFY(server.start());
    DesktopNotifications notifications;
    const DesktopNotifications::Handle handle = notifications.show(titled(QStringLiteral("summary")));
    QTRY_COMPARE(server.calls.size(), 1);
    // The server has the call but has given no id, so there is nothing to close yet.
    notifications.withdraw(handle);
    QVERIFY(!notifications.isSettled());
    QSignalSpy settled(&notifications, &DesktopNotifications::settled);
    server.answerLate();
    QTRY_VERIFY(notifications.isSettled());
    QCOMPARE(settled.count(), 1);
    QCOMPARE(notifications.waiting(), 0);
    QVERIFY(!notifications.isShown(handle));
    // A refused notification never got an id, so no CloseNotification may be sent for it.
    QCOMPARE(server.closed, QList<uint>());
}

// A signal that ends the program ends it as Exit does: the alert's
// notification is withdrawn before the program says it has ended.
void TestNotifications::signalsWithdrawTheAlertsNotification_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestNotifications::signalsWithdrawTheAlertsNotification()
{
    QFETCH(int, signalNumber);
    RecordingServer server;
    QVERIFY(server.start());
    // Has to be in place before the signal is raised, for by default each of these signals would
    // end the test process itself.
    EndSignals endSignals;
    QVERIFY(endSignals.isInstalled());
    Running run(m_station->url());
    connect(&endSignals, &EndSignals::received, &run.program, &Program::end);
    QSignalSpy ended(&run.program, &Program::ended);
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(run.program.alertWindow());
    run.program.showAbout(); // another window open, as Exit would leave it
    // The server must have the notification before the signal comes, or there would be none to
    // withdraw.
    QTRY_COMPARE(server.calls.size(), 1);

    ::raise(signalNumber);
    QTRY_COMPARE(ended.count(), 1);
    // Compared at once, without waiting: a withdrawal that came only after ended() would be too
    // late in the real program, whose process would be gone.
    QCOMPARE(server.closed, QList<uint>{1}); // reached the server before the end
    QVERIFY(!run.program.mainWindow());
    QVERIFY(!run.program.alertWindow());
    QVERIFY(!run.program.aboutWindow());
}

void TestNotifications::dunstShowsOneAlertPerOpening()
{
    startDunst();
    Running run(m_station->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    for (int opening = 0; opening < 2; ++opening) {
        // Puts the school back on the page for the second round, after the first took it off.
        m_station->setDefaultReply(HttpFixture::page(kPage));
        QTRY_VERIFY(run.program.alertWindow());
        const int requests = m_station->requestCount();
        QTRY_VERIFY(m_station->requestCount() >= requests + 4); // later hits, the alert still open
        QTRY_COMPARE(dunstShowing(), 1);
        // Without the school on the page, the alert closed below stays closed.
        m_station->setDefaultReply(HttpFixture::page("<p>No closings</p>"));
        const int listed = m_station->requestCount();
        // A check begun before the page changed may still bring a hit. Two more requests let it
        // pass before the alert is closed.
        QTRY_VERIFY(m_station->requestCount() >= listed + 2);
        run.program.alertWindow()->close();
        QTRY_COMPARE(dunstShowing(), 0); // the alert went, and its notification with it
    }
    run.stop();
    const QString hit = QStringLiteral("critical|Cancellation Alert!|EASTFIELD has cancelled!\n"
                                       "The page says: \u201CEASTFIELD Closed\u201D");
    // Two openings, two entries: the further hits while the alert was open added none.
    QCOMPARE(dunstHistory(), QStringList({hit, hit}));
}

void TestNotifications::activatingTheAlertNotificationBringsTheAlertForward()
{
    startDunst();
    Running run(m_station->url());
    run.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(run.program.alertWindow());
    // Becomes null if the window is deleted, so the check after the click cannot touch a window
    // that has gone.
    const QPointer<frmAlert> alert = run.program.alertWindow();
    QTRY_COMPARE(dunstShowing(), 1);
    // The main window is made active first, so that an active alert afterwards can only come from
    // the click.
    run.main->activateWindow();
    QTRY_VERIFY(run.main->isActiveWindow());

    command(QStringLiteral("dunstctl"), {QStringLiteral("action"), QStringLiteral("0")}); // a click on it
    QTRY_VERIFY(alert && alert->isActiveWindow());
    // The same window came forward, and no second one was opened.
    QCOMPARE(run.program.alertWindow(), alert.data());
}

void TestNotifications::dunstIsToldOnceOfBlindnessAndOnceOfRecovery()
{
    startDunst();
    HttpFixture::Reply missing = HttpFixture::page("<p>Moved</p>");
    missing.status = 404;
    missing.reason = "Not Found";
    m_station->setDefaultReply(missing);
    Running run(m_station->url());
    run.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(run.main->isBlind());
    const int requests = m_station->requestCount();
    QTRY_VERIFY(m_station->requestCount() >= requests + 5); // still blind: nothing more is said
    QTRY_COMPARE(dunstShowing(), 1);

    // A page that can be read but does not list the school ends the blindness without raising an
    // alert.
    m_station->setDefaultReply(HttpFixture::page("<p>No closings</p>"));
    QTRY_VERIFY(!run.main->isBlind());
    const int seeing = m_station->requestCount();
    // Gives a repeated message about recovery the time to turn up in the history.
    QTRY_VERIFY(m_station->requestCount() >= seeing + 3);
    run.stop();

    const QStringList history = dunstHistory();
    QCOMPARE(history.size(), 2);
    // The body varies with the failure, so only the urgency and summary are matched exactly, and
    // the HTTP status is looked for after them.
    QVERIFY2(history.at(0).startsWith(QLatin1String("normal|Snowvane cannot read the closings page|")),
             qPrintable(history.at(0)));
    QVERIFY2(history.at(0).contains(QLatin1String("HTTP 404 Not Found")), qPrintable(history.at(0)));
    QCOMPARE(history.at(1), QStringLiteral("normal|Snowvane can read the closings page again|Checking goes on as before."));
}

// The moc output is included below because classes with Q_OBJECT are defined in this .cpp and not
// in a header.
QTEST_MAIN(TestNotifications)
#include "test_notifications.moc"
