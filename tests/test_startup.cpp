// SPDX-License-Identifier: GPL-3.0-or-later
// The built program as a shell, a login script or the desktop starts it and
// ends it: values on its command line, what it says when it cannot start,
// the signals that end it, and a second start whose hand-over goes wrong.
// Each case runs the real executable on a private session bus; none of them
// starts checking, so nothing leaves the machine.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Starts the built executable with chosen arguments and environment, and judges it by its exit
// code, its standard error and who owns this bus name. Where the program should refuse, the case
// runs it to its end; where it should keep running, the case polls until the child's process id
// owns the name and then ends it with a signal. A helper object can take the name first, to play a
// program that is already there. The name is shared by all cases, so one that leaves it taken
// spoils the next.
const QString kName = QStringLiteral("org.snowvane.Snowvane");
const QString kPath = QStringLiteral("/org/snowvane/Snowvane");

// The executable with the environment of a desktop session on Qt's
// offscreen platform (or none at all), in the given locale.
class Launch
{
public:
    // Starts from the test's own environment, so the child inherits the address of the same
    // session bus; ownsName() relies on that.
    explicit Launch(const QString& lang = QStringLiteral("en_US.UTF-8"), bool display = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL and LC_NUMERIC override LANG, so a leftover value would defeat the locale a case
        // asks for. The display variables would hand a real screen to a case that wants none.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_NUMERIC"})
            environment.remove(QLatin1String(name));
        // Even without WAYLAND_DISPLAY, a Wayland client tries the default socket in the runtime
        // directory; an empty directory makes sure there is none.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("LANG"), lang);
        // Without this, Qt picks its platform from the command line or from what the case puts
        // into the environment.
        if (display)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
    }

    QProcess& process() { return m_process; }
    // Call it before start(): a running child keeps the environment it was started with. The
    // getter returns a copy, so the changed copy has to be set again.
    void setEnvironment(const QString& name, const QString& value)
    {
        QProcessEnvironment environment = m_process.processEnvironment();
        environment.insert(name, value);
        m_process.setProcessEnvironment(environment);
    }

    // Returns without waiting for the program to be up; callers follow with a wait on the process
    // or on the name.
    void start(const QStringList& arguments) { m_process.start(QStringLiteral(SNOWVANE_EXECUTABLE), arguments); }

    // Run to its end, which must come at once.
    bool finish(const QStringList& arguments)
    {
        // False if the program still runs after ten seconds or could not be started. The wait
        // blocks without running the event loop, so D-Bus calls to objects in this test are not
        // delivered meanwhile.
        start(arguments);
        return m_process.waitForFinished(10000);
    }

    // All it has written to standard error so far.
    QString err()
    {
        // Reading empties the process's buffer, so the pieces are collected. A case that polls may
        // get "did not " in one call and "answer" in the next, and still find the whole phrase.
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_err;
    }

    // Running as the program: it owns the name on the session bus.
    bool ownsName() const
    {
        // The bus daemon gives an error for a name without an owner, which makes the reply
        // invalid. Comparing process ids also tells the child from a NameHolder, which lives in
        // the test's own process.
        const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(kName);
        return pid.isValid() && qint64(pid.value()) == m_process.processId();
    }

    // Only for a running child: processId() is 0 otherwise, and kill() with 0 signals the caller's
    // whole process group. True means that the process has ended, not how; callers check the exit
    // code.
    bool endWith(int signalNumber)
    {
        ::kill(pid_t(m_process.processId()), signalNumber);
        return m_process.waitForFinished(10000);
    }

    ~Launch()
    {
        // A failed check returns from the test at once and leaves the child running. Killing it
        // here frees the bus name for the next case.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    // Declared before the process, so it is destroyed after it and the directory outlasts the
    // child that uses it.
    QTemporaryDir m_runtime;
    QProcess m_process;
    QString m_err;
};

// Another program holding the name, as a first Snowvane would: it answers
// a hand-over never (and may vanish while one is on its way), or has no
// object there at all.
class NameHolder : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // Uses a connection of its own, named "holder", not the shared sessionBus(). It can then be
    // dropped without cutting off the one ownsName() asks through.
    explicit NameHolder(bool answersCalls)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("holder")))
    {
        // The object is registered before the name, so a caller who sees the name owned can
        // already reach the object.
        if (answersCalls)
            m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
        m_holds = m_bus.registerService(kName);
    }
    // vanish() may have run before. A second run then meets an unconnected m_bus and a connection
    // name already removed, and changes nothing.
    ~NameHolder() override { vanish(); }

    bool holds() const { return m_holds; }
    int calls = 0;
    // Gone as a process killed with SIGKILL goes: its connection drops.
    void vanish()
    {
        m_bus.unregisterObject(kPath);
        m_bus = QDBusConnection(QString()); // the last hold on the connection
        // Once the connection closes, the bus daemon releases the name and answers a call still
        // waiting on it with an error, which is what a caller sees when the other process dies.
        QDBusConnection::disconnectFromBus(QStringLiteral("holder"));
    }

signals:
    void called();

public slots:
    // QtDBus finds this slot by the interface named in the class info and by argument types: a
    // string, a list of variants and a map of variants. Changing them would keep the program's
    // calls from arriving here.
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&)
    {
        ++calls;
        setDelayedReply(true); // and no reply follows
        Q_EMIT called();
    }

private:
    QDBusConnection m_bus;
    // Set once, by the constructor. It tells whether the name was obtained, and stays true after
    // vanish() has given it up.
    bool m_holds = false;
};

} // namespace

// Qt Test runs the slots in the order declared and pairs each one with the slot of the same name
// ending in _data, whose rows it fetches.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void commandLineValues_data();
    void commandLineValues();
    void badValuesAreNotHandedOver();
    void startUpMessages_data();
    void startUpMessages();
    void signalsEndAsExitDoes_data();
    void signalsEndAsExitDoes();
    void lostHandOver_data();
    void lostHandOver();
    void screenWithTooFewColours_data();
    void screenWithTooFewColours();
};

void TestStartup::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run in a session bus of its own (dbus-run-session)");
    // Were a program already on this bus, each child would find the name taken, and the waits for
    // ownsName() would run out. A failure here keeps the other cases from running.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kName));
}

// Values are read in the C locale whatever the user's: a script is written
// once for every locale. Those the program would refuse are usage errors.
void TestStartup::commandLineValues_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err"); // exactly; empty: it runs
    // Wraps the words in the prefix and hint shared by the usage errors, so a row holds just the
    // part that differs.
    const auto usage = [](const char* words) {
        return QStringLiteral("snowvane: %1 Try 'snowvane --help'.\n").arg(QString::fromUtf8(words));
    };
    // Both spellings are tried in every locale: 300.5 must be accepted where people write a comma,
    // and 300,5 refused even there.
    for (const char* lang : {"de_DE.UTF-8", "tr_TR.UTF-8", "ar_EG.UTF-8", "C"}) {
        QTest::addRow("%s: a decimal point", lang) << lang << QStringList{u"--interval"_s, u"300.5"_s, u"--start"_s} << "";
        QTest::addRow("%s: a decimal comma", lang)
            << lang << QStringList{u"--interval"_s, u"300,5"_s, u"--start"_s}
            << usage("The interval \"300,5\" is not a number of seconds: type one such as 300 or 2.5.");
    }
    // 1e400 is beyond what a double can hold (about 1.8e308), yet must be reported as too large
    // and not as no number. The limit quoted is 2^31 - 1 milliseconds, 2147483647, written in
    // seconds.
    QTest::newRow("overflowing") << "C" << QStringList{u"--interval"_s, u"1e400"_s, u"--start"_s}
                                 << usage("The interval \"1e400\" is over the largest, 2147483.647 seconds (24 days): "
                                          "type a smaller number of seconds.");
    QTest::newRow("negative") << "C" << QStringList{u"--interval=-5"_s}
                              << usage("The interval \"-5\" is negative: type a number of seconds above 0, such as 300.");
    QTest::newRow("empty interval") << "C" << QStringList{u"--interval"_s, u""_s, u"--start"_s}
                                    << usage("No interval typed: type how often to check, in seconds, such as 300.");
    QTest::newRow("letters") << "C" << QStringList{u"--interval"_s, u"abc"_s}
                             << usage("The interval \"abc\" is not a number of seconds: type one such as 300 or 2.5.");
    // 0.0004 s is 0.4 ms, which would be 0 as a whole number of milliseconds.
    QTest::newRow("under a millisecond") << "C" << QStringList{u"--interval"_s, u"0.0004"_s}
                                         << usage("The interval \"0.0004\" is under a millisecond: type at least 0.001 "
                                                  "seconds.");
    // The value has 62 characters: a 5, a newline and 60 letters. The message shows the newline as
    // U+FFFD and ends the shortened quote with an ellipsis, so it stays on one line.
    QTest::newRow("two lines, cut to 40") << "C" << QStringList{u"--interval"_s, u"5\n"_s + QString(60, QLatin1Char('x'))}
                                          << usage("The interval \"5\uFFFD" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\u2026\" "
                                                   "is not a number of seconds: type one such as 300 or 2.5.");
    QTest::newRow("empty school") << "C" << QStringList{u"--school"_s, u""_s, u"--start"_s}
                                  << usage("No school typed: type your school as the closings page prints it.");
    // One character over the limit of 65536. The message gives the length and does not quote the
    // text.
    QTest::newRow("a school too long") << "C" << QStringList{u"--school"_s, QString(65537, QLatin1Char('E'))}
                                       << usage("A school of 65537 characters is longer than Snowvane takes (65536 "
                                                "characters).");
    // Only an empty school is refused; a single blank passes, and the program runs.
    QTest::newRow("a school of blanks is a school")
        << "C" << QStringList{u"--school"_s, u" "_s, u"--interval"_s, u"300"_s} << "";
}

void TestStartup::commandLineValues()
{
    QFETCH(QString, lang);
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    Launch snowvane(lang);
    if (!err.isEmpty()) {
        QVERIFY(snowvane.finish(arguments));
        QCOMPARE(snowvane.process().exitCode(), 2);
        // The whole output is compared, so a stray warning from Qt or a second message fails the
        // row as well.
        QCOMPARE(snowvane.err(), err);
        return;
    }
    snowvane.start(arguments);
    // A started process may still be reading its arguments. Owning the name shows that it accepted
    // them and went on to run.
    QTRY_VERIFY_WITH_TIMEOUT(snowvane.ownsName(), 10000);
    QVERIFY(snowvane.endWith(SIGTERM));
    QCOMPARE(snowvane.process().exitCode(), 0);
}

void TestStartup::badValuesAreNotHandedOver()
{
    // This holder has the object, so a hand-over would arrive and be counted.
    NameHolder first(true);
    QVERIFY(first.holds());
    Launch second;
    QVERIFY(second.finish({QStringLiteral("--interval"), QStringLiteral("soon"), QStringLiteral("--start")}));
    QCOMPARE(second.process().exitCode(), 2);
    // The event loop has not run since the second start, so a call would still be queued; this
    // wait also delivers it before the count is read.
    QTest::qWait(100); // a call on its way would have come by now
    QCOMPARE(first.calls, 0);
}

void TestStartup::startUpMessages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display"); // DISPLAY; "offscreen" for Qt's offscreen platform
    QTest::addColumn<int>("exitCode");     // -1: it runs
    // Text ending in a newline is the entire output; other text is only the beginning of a single
    // line.
    QTest::addColumn<QString>("err");
    // Ends without a full stop, because the rows finish it either with one or with the display
    // that was tried.
    const QString noDisplay =
        QStringLiteral("Snowvane is a desktop program and needs a graphical session: no display could be opened");
    QTest::newRow("-platform xcb, no display") << QStringList{u"-platform"_s, u"xcb"_s} << "" << 1 << noDisplay + u".\n"_s;
    QTest::newRow("-platform offscreen needs none") << QStringList{u"-platform"_s, u"offscreen"_s} << "" << -1 << "";
    QTest::newRow("Qt's options are known")
        << QStringList{u"-platform"_s, u"offscreen"_s, u"-reverse"_s, u"-style"_s, u"Fusion"_s, u"--interval"_s,
                       u"300"_s}
        << "" << -1 << "";
    // Both things are wrong here, and the exit code must be 2, not 1: arguments are judged before
    // a display is opened.
    QTest::newRow("dead display and a usage error") << QStringList{u"--bogus"_s} << ":7919" << 2
                                                    << "snowvane: Unknown option 'bogus'. Try 'snowvane --help'.\n";
    QTest::newRow("dead display") << QStringList{} << ":7919" << 1 << noDisplay + u" (the X display :7919).\n"_s;
    // Stops after "(it has " because the list of plugins that follows depends on the Qt
    // installation.
    QTest::newRow("no such platform") << QStringList{u"-platform"_s, u"nosuch"_s} << "" << 1
                                      << "snowvane: Qt has no platform plugin named \"nosuch\" (it has ";
    QTest::newRow("Qt's option without its value") << QStringList{u"-platform"_s} << "offscreen" << 2
                                                   << "snowvane: Missing value after '-platform'. Try 'snowvane --help'.\n";
}

void TestStartup::startUpMessages()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    Launch snowvane(QStringLiteral("C"), display == QLatin1String("offscreen"));
    // Three cases: empty leaves DISPLAY unset, "offscreen" was dealt with by the constructor, and
    // anything else is a display to try.
    if (!display.isEmpty() && display != QLatin1String("offscreen"))
        snowvane.setEnvironment(QStringLiteral("DISPLAY"), display);
    if (exitCode < 0) {
        snowvane.start(arguments);
        QTRY_VERIFY_WITH_TIMEOUT(snowvane.ownsName(), 10000);
        QVERIFY(snowvane.endWith(SIGTERM));
        QCOMPARE(snowvane.process().exitCode(), 0);
        return;
    }
    QVERIFY(snowvane.finish(arguments));
    // Qt itself aborts when it cannot load a platform, which would show as a crash here. The
    // program has to notice first and exit in the ordinary way.
    QCOMPARE(snowvane.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(snowvane.process().exitCode(), exitCode);
    const QString said = snowvane.err();
    // For a prefix row, exactly one newline is required too, so the unchecked rest cannot hide a
    // second line of output.
    QVERIFY2(err.endsWith(QLatin1Char('\n')) ? said == err : said.startsWith(err) && said.count(QLatin1Char('\n')) == 1,
             qPrintable(said));
}

void TestStartup::signalsEndAsExitDoes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("arguments");
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        QTest::addRow("%s, window shown", strsignal(signalNumber)) << signalNumber << QStringList{};
        QTest::addRow("%s, checking hidden", strsignal(signalNumber))
            << signalNumber << QStringList{u"--hidden"_s, u"--start"_s, u"--interval"_s, u"300"_s};
    }
}

void TestStartup::signalsEndAsExitDoes()
{
    QFETCH(int, signalNumber);
    QFETCH(QStringList, arguments);
    Launch snowvane;
    snowvane.start(arguments);
    // A signal that came before the program had set up its handling would end it by the default
    // action, so the name is awaited first.
    QTRY_VERIFY_WITH_TIMEOUT(snowvane.ownsName(), 10000);
    QVERIFY(snowvane.endWith(signalNumber));
    // The default action of all three signals would be reported as CrashExit.
    QCOMPARE(snowvane.process().exitStatus(), QProcess::NormalExit); // not killed by it
    QCOMPARE(snowvane.process().exitCode(), 0);
}

// A second start finds the name taken but no one answers: it runs, and the
// name comes to it once free, so that a third start finds one program.
void TestStartup::lostHandOver_data()
{
    QTest::addColumn<bool>("answersCalls"); // the holder has the program's object
    QTest::newRow("first killed during the hand-over") << true;
    QTest::newRow("a foreign owner of the name") << false;
}

void TestStartup::lostHandOver()
{
    QFETCH(bool, answersCalls);
    // Held by pointer so that the case can destroy the holder midway, while the second program
    // runs.
    auto holder = std::make_unique<NameHolder>(answersCalls);
    QVERIFY(holder->holds());
    // Queued, so that vanish() runs from the event loop after ActivateAction() has returned, and
    // does not tear down the connection from inside a call it is delivering.
    if (answersCalls)
        connect(holder.get(), &NameHolder::called, holder.get(), &NameHolder::vanish, Qt::QueuedConnection);

    Launch second;
    second.start({});
    // Polling runs the event loop, through which the holder receives the call and then vanishes.
    QTRY_VERIFY_WITH_TIMEOUT(second.err().contains(QLatin1String("did not answer")), 10000); // it says so, and runs
    // Only the foreign owner still has the name at this point. In the other row it is already free
    // and the second program may have taken it, so its absence cannot be checked.
    if (!answersCalls) {
        QVERIFY(second.process().state() == QProcess::Running);
        QVERIFY(!second.ownsName());
        holder.reset(); // the foreign owner goes
    }
    QTRY_VERIFY_WITH_TIMEOUT(second.ownsName(), 10000);

    Launch third;
    // The name now belongs to the second program, so the third has someone to answer it: it ends
    // by itself, with code 0 and no message.
    QVERIFY(third.finish({QStringLiteral("--school"), QStringLiteral("HILLCREST")}));
    QCOMPARE(third.process().exitCode(), 0); // handed over to the second
    QCOMPARE(third.err(), QString());
    QVERIFY(second.ownsName());
    QVERIFY(second.endWith(SIGTERM));
}

void TestStartup::screenWithTooFewColours_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("err"); // empty: it runs
    QTest::newRow("8-bit") << 8
                           << "snowvane: the screen shows only 8-bit colour; Snowvane needs at least 15-bit colour.\n";
    QTest::newRow("16-bit") << 16 << "";
}

void TestStartup::screenWithTooFewColours()
{
    QFETCH(int, depth);
    QFETCH(QString, err);
    QProcess xvfb;
    // With -displayfd 1 the X server picks a free display number and writes it to standard output
    // once it is ready. Waiting for that line therefore gives both the moment and the number: "99"
    // becomes ":99".
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                        QStringLiteral("320x240x%1").arg(depth)});
    QVERIFY(xvfb.waitForReadyRead(10000));
    const QString display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine().trimmed());

    // No offscreen platform here: the program has to open the X server's screen to learn its
    // depth.
    Launch snowvane(QStringLiteral("C"), false);
    snowvane.setEnvironment(QStringLiteral("DISPLAY"), display);
    if (err.isEmpty()) {
        snowvane.start({});
        QTRY_VERIFY_WITH_TIMEOUT(snowvane.ownsName(), 10000);
        QVERIFY(snowvane.endWith(SIGTERM));
        QCOMPARE(snowvane.process().exitCode(), 0);
    } else {
        QVERIFY(snowvane.finish({}));
        QCOMPARE(snowvane.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(snowvane.process().exitCode(), 1);
        QCOMPARE(snowvane.err(), err);
    }
    // After a failed check this is not reached, and QProcess's destructor kills the server. The
    // program, declared later, is destroyed first, so it goes before its display does.
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

// The test needs an event loop for D-Bus and processes but no display of its own; only its
// children open one.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
