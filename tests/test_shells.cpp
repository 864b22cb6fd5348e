// SPDX-License-Identifier: GPL-3.0-or-later
// The program in the desktops most people run, started by the tests as a
// user's session starts them: KDE Plasma (plasmashell's panel, under kded5's
// watcher and beside xembedsniproxy) and GNOME Shell with the AppIndicator
// extension, both on X11. run-on-shell.sh gives the session and says which
// desktop in SNOWVANE_SHELL; the test starts the shell, kills it and starts
// it again. Everything the user does here is done with the real pointer and
// keyboard, where the shell draws it.
#include "session/statusnotifieritem.h"
#include "tests/support/httpfixture.h"
#include "tests/support/running.h"
#include "tests/support/screen.h"
#include "tests/support/tools.h"
#include "tests/support/watcherfixture.h"
#include "tray/traynotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QProcess>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <csignal>
#include <memory>
#include <utility>
#include <unistd.h>

using namespace Snowvane;
using namespace Screen;
using Ombrel::TrayNotifier;

namespace {

const QString kNotificationServer = QStringLiteral("org.freedesktop.Notifications");

QString run(const QString& program, const QStringList& arguments)
{
    return QString::fromLocal8Bit(runTool(program, arguments));
}

void pressKeys(const QStringList& keys)
{
    for (const QString& key : keys) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        QTest::qWait(150); // as a person types: the menu takes each key in turn
    }
}

// The name of the program behind a name on the session bus.
QString programOwning(const QString& service)
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(service);
    if (!pid.isValid())
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

bool statusNotifierHostOnBus()
{
    const QStringList names = QDBusConnection::sessionBus().interface()->registeredServiceNames().value();
    return std::any_of(names.cbegin(), names.cend(),
                       [](const QString& name) { return name.startsWith(QLatin1String("org.kde.StatusNotifierHost-")); });
}

QVariant gnomeShellProperty(const QString& name)
{
    return HostCalls::property(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                               QStringLiteral("org.gnome.Shell"), name);
}

void setOverviewShown(bool shown)
{
    HostCalls::call(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                    {QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive"),
                     QVariant::fromValue(QDBusVariant(shown))});
}

// What the case leaves for a look is named after it (CTest's name in
// SNOWVANE_SHELL_CASE, else the desktop's): the cases run side by side and
// would overwrite each other's.
QString evidenceName(const QString& name)
{
    QString theCase = qEnvironmentVariable("SNOWVANE_SHELL_CASE");
    if (theCase.isEmpty())
        theCase = qEnvironmentVariable("SNOWVANE_SHELL");
    return theCase + QLatin1Char('-') + name;
}

// The screen, kept as CASE-NAME.png.
QImage shellScreenshot(const QString& name)
{
    return screenshot(evidenceName(name));
}

// The desktop's shell: panel, tray host and notification server in one,
// started by the test and killed the hard way, as a crash ends it.
class DesktopShell
{
public:
    enum class Kind { Plasma, Gnome };

    // What the shell does with clicks on a tray icon that has a menu.
    struct Clicks
    {
        int menuButton;      // the button that opens the menu
        int restoringClicks; // the left clicks that send Activate: 1 a click, 2 a double-click
    };

    explicit DesktopShell(Kind kind)
        : m_kind(kind)
    {
    }
    ~DesktopShell() { stop(); }

    Kind kind() const { return m_kind; }
    Clicks clicks() const { return m_kind == Kind::Plasma ? Clicks{3, 1} : Clicks{1, 2}; }

    void start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setChildProcessModifier([] { ::setpgid(0, 0); }); // its helpers end with it
        // What the shell says is kept beside the screenshots, each start after the last.
        const QString log = QDir::current().filePath(evidenceName(QStringLiteral("shell.log")));
        const auto mode = m_starts++ == 0 ? QIODevice::Truncate : QIODevice::Append;
        m_log = log;
        m_logStart = mode == QIODevice::Append ? QFileInfo(log).size() : 0;
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(log, mode);
        if (m_kind == Kind::Gnome) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("G_MESSAGES_DEBUG"), QStringLiteral("Ubuntu-AppIndicators"));
            m_process->setProcessEnvironment(environment);
        }
        if (m_kind == Kind::Plasma)
            m_process->start(QStringLiteral("plasmashell"), {QStringLiteral("--no-respawn")});
        else
            m_process->start(QStringLiteral("gnome-shell"), {QStringLiteral("--x11"), QStringLiteral("--replace")});
        QVERIFY(m_process->waitForStarted());
        waitUntilReady();
    }

    // Whether the shell has said this since it was last started.
    bool saidSinceStart(const QByteArray& words) const
    {
        QFile log(m_log);
        return log.open(QIODevice::ReadOnly) && log.seek(m_logStart) && log.readAll().contains(words);
    }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(m_process->processId()), SIGKILL);
        m_process->waitForFinished(10000);
    }

    // Where the shell draws tray icons: the right of Plasma's bottom panel,
    // the right of GNOME's top bar.
    QRect tray(const QImage& screen) const
    {
        const int half = screen.width() / 2;
        return m_kind == Kind::Plasma ? QRect(half, screen.height() - 44, half, 44) : QRect(half, 0, half, 32);
    }

    // Where a person clicks on the program's notification shown: Plasma's
    // popup stands above the panel's right end, an urgent one with an orange
    // stripe on its left; GNOME's banner hangs from the middle of the top
    // bar, the program's picture in it. Null when none is shown.
    QPoint notificationAt(const QImage& screen) const
    {
        if (m_kind == Kind::Gnome) {
            const QPoint middle = gnomeBannerAt(screen);
            const QRect banner(screen.width() / 4, 32, screen.width() / 2, 100);
            return !middle.isNull() && !whiteDiscs(screen, banner, 0xe0).isEmpty() ? middle : QPoint();
        }
        QRect stripe;
        for (int y = screen.height() / 2; y < screen.height() - 44; ++y)
            for (int x = screen.width() / 2; x < screen.width(); ++x)
                if (screen.pixel(x, y) == qRgb(0xf6, 0x74, 0x00))
                    stripe |= QRect(x, y, 1, 1);
        return stripe.height() > 20 ? QPoint(stripe.right() + 120, stripe.center().y()) : QPoint();
    }

private:
    // The middle of the banner GNOME shows, whoever's it is, or null.
    static QPoint gnomeBannerAt(const QImage& screen)
    {
        const QPoint middle(screen.width() / 2, 74);
        const QColor colour = screen.pixelColor(middle); // the banner's grey
        return colour.red() == colour.green() && colour.green() == colour.blue() && colour.red() > 0x30
                && colour.red() < 0x50
            ? middle
            : QPoint();
    }

    // GNOME's word to a session as root, which comes once its start is
    // over; a banner leaves by itself only after the user has been active
    // while it was shown. The user clicks it away, as a person does.
    void dismissTheWordToRoot()
    {
        if (::geteuid() != 0)
            return;
        QPoint banner;
        QTRY_VERIFY_WITH_TIMEOUT(!(banner = gnomeBannerAt(shellScreenshot(QStringLiteral("word-to-root")))).isNull(),
                                 20000);
        pointerClick(banner);
        QTRY_VERIFY_WITH_TIMEOUT(gnomeBannerAt(shellScreenshot(QStringLiteral("word-to-root-gone"))).isNull(), 10000);
        // And moves on: a banner that comes up under a resting pointer opens
        // and takes the keyboard from the active window.
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        pointerMove(QPoint(desktop.center().x(), desktop.bottom() - desktop.height() / 4));
    }

    void waitUntilReady()
    {
        if (m_kind == Kind::Plasma) {
            QTRY_VERIFY_WITH_TIMEOUT(statusNotifierHostOnBus(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(HostCalls::nameHasOwner(kNotificationServer), 10000);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(HostCalls::nameHasOwner(Session::StatusNotifierItem::kWatcherService), 20000);
        // GNOME opens the overview at start; the user goes to the desktop.
        QTRY_VERIFY_WITH_TIMEOUT(gnomeShellProperty(QStringLiteral("OverviewActive")).toBool(), 10000);
        setOverviewShown(false);
        QTRY_VERIFY(!gnomeShellProperty(QStringLiteral("OverviewActive")).toBool());
        dismissTheWordToRoot();
    }

    Kind m_kind;
    std::unique_ptr<QProcess> m_process;
    int m_starts = 0;
    QString m_log;
    qint64 m_logStart = 0;
};

// The program's icon where the shell draws it, once there is exactly one and
// the shell takes clicks on it. GNOME's extension draws the icon before it has
// read the menu, and until then a click on it does nothing; once it has, it
// tells the item that the menu is about to show, which the tray passes on as
// MenuOpening: menuRead, made before the item registered with this shell.
QPoint iconOnScreen(const DesktopShell& shell, const QSignalSpy& menuRead, const QString& name)
{
    if (shell.kind() == DesktopShell::Kind::Gnome)
        [&] { QTRY_VERIFY_WITH_TIMEOUT(menuRead.count() >= 1, 20000); }();
    QList<QPoint> icons;
    const auto look = [&] {
        const QImage screen = shellScreenshot(name);
        icons = whiteDiscs(screen, shell.tray(screen), 0xe0);
        return icons.size();
    };
    [&] { QTRY_COMPARE_WITH_TIMEOUT(look(), 1, 15000); }();
    return icons.value(0);
}

void closeIntoTheTray(const Running& running)
{
    running.main->close();
    QTRY_COMPARE(mapState(running.main), QStringLiteral("IsUnMapped"));
    QCOMPARE(running.main->formState(), QStringLiteral("Closed"));
}

// Opens the menu the shell draws for the icon and takes item index of it
// with the keyboard, as the shell's menus offer.
void chooseFromShellMenu(const DesktopShell& shell, const Running& running, const QPoint& icon, int index)
{
    QSignalSpy menuOpening(running.main->trayObject(), &TrayNotifier::MenuOpening);
    QTest::qWait(500); // a click too soon after the last is a double-click
    pointerClick(icon, shell.clicks().menuButton);
    QTRY_VERIFY(menuOpening.count() >= 1); // the shell reads the menu to draw it
    QTest::qWait(400); // and draws it, animated
    QStringList keys(index + 1, QStringLiteral("Down"));
    pressKeys(keys << QStringLiteral("Return"));
}

// Where to click on the notification shown, once it stands still: both
// shells slide it in, and a click on the way may miss it. Null when none came.
QPoint settledNotification(const DesktopShell& shell)
{
    QPoint at;
    QImage before;
    const auto settled = [&] {
        const QImage screen = shellScreenshot(QStringLiteral("notification"));
        at = shell.notificationAt(screen);
        if (at.isNull())
            return false;
        const QImage around = screen.copy(QRect(0, at.y() - 60, screen.width(), 120));
        return std::exchange(before, around) == around;
    };
    const QDeadlineTimer deadline(10000);
    bool still = false;
    while (!(still = settled()) && !deadline.hasExpired())
        QTest::qWait(50);
    return still ? at : QPoint();
}

} // namespace

class TestShells : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void clickOnTheIconDoesWhatTheShellSends();
    void menuShowsHidesAndExits();
    void alertNotificationThroughTheShellsServer();
    void shellKilledWhileHiddenGivesTheWindowBack();

private:
    std::unique_ptr<DesktopShell> m_shell;
};

void TestShells::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString kind = qEnvironmentVariable("SNOWVANE_SHELL");
    QVERIFY2(kind == QLatin1String("plasma") || kind == QLatin1String("gnome"), "run in run-on-shell.sh");
    Session::registerDBusTypes();
    m_shell = std::make_unique<DesktopShell>(kind == QLatin1String("plasma") ? DesktopShell::Kind::Plasma
                                                                             : DesktopShell::Kind::Gnome);
    m_shell->start();
}

// Plasma sends Activate on a left click; GNOME's extension opens the menu on
// one and sends Activate on a double-click. Either way the window comes back
// as from any restore, and has the keyboard.
void TestShells::clickOnTheIconDoesWhatTheShellSends()
{
    Running running;
    const QSignalSpy menuRead(running.main->trayObject(), &TrayNotifier::MenuOpening);
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_COMPARE_WITH_TIMEOUT(running.main->trayObject()->face(), TrayNotifier::Face::StatusNotifier, 15000);
    const QPoint icon = iconOnScreen(*m_shell, menuRead, QStringLiteral("icon"));
    closeIntoTheTray(running);

    if (m_shell->clicks().restoringClicks == 2) {
        QSignalSpy menuOpening(running.main->trayObject(), &TrayNotifier::MenuOpening);
        pointerClick(icon);
        QTRY_VERIFY(menuOpening.count() >= 1); // the shell asked for the menu, to draw it
        shellScreenshot(QStringLiteral("menu-on-a-click"));
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
        QCOMPARE(mapState(running.main), QStringLiteral("IsUnMapped")); // no Activate followed
        pressKeys({QStringLiteral("Escape")});
        QTest::qWait(500);
    }
    pointerClick(icon, 1, m_shell->clicks().restoringClicks);
    QTRY_VERIFY(shown(running.main));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
    QCOMPARE(running.main->trayObject()->trayMode(), 0);
    QTRY_COMPARE(activeWindow(), QString::number(running.main->winId()));
    closeIntoTheTray(running); // and the next close hides it again
}

void TestShells::menuShowsHidesAndExits()
{
    Running running;
    QSignalSpy ended(&running.program, &Program::ended);
    const QSignalSpy menuRead(running.main->trayObject(), &TrayNotifier::MenuOpening);
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_COMPARE_WITH_TIMEOUT(running.main->trayObject()->face(), TrayNotifier::Face::StatusNotifier, 15000);
    const QPoint icon = iconOnScreen(*m_shell, menuRead, QStringLiteral("menu-icon"));

    chooseFromShellMenu(*m_shell, running, icon, 0); // Show/Hide Snowvane
    QTRY_COMPARE(mapState(running.main), QStringLiteral("IsUnMapped"));
    QCOMPARE(running.main->formState(), QStringLiteral("Closed"));
    chooseFromShellMenu(*m_shell, running, icon, 0);
    QTRY_VERIFY(shown(running.main));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
    chooseFromShellMenu(*m_shell, running, icon, 1); // Exit
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(running.program.mainWindow(), nullptr);
}

// The alert's notification goes to the shell's own server, which shows it;
// a click on it brings the alert forward.
void TestShells::alertNotificationThroughTheShellsServer()
{
    HttpFixture station;
    QVERIFY(station.listen());
    station.setDefaultReply(HttpFixture::page("<table><tr><td>EASTFIELD</td><td>Closed</td></tr></table>"));
    Running running(station.url());
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    const QString server = programOwning(kNotificationServer);
    QCOMPARE(server, m_shell->kind() == DesktopShell::Kind::Plasma ? QStringLiteral("plasmashell") : QStringLiteral("gjs"));
    // GNOME's own word at its start (a session as root) leaves the screen first.
    QTRY_VERIFY_WITH_TIMEOUT(m_shell->notificationAt(shellScreenshot(QStringLiteral("before-notification"))).isNull(),
                             15000);

    running.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.2"));
    QTRY_VERIFY(running.program.alertWindow());
    running.stop();
    const QPointer<frmAlert> alert = running.program.alertWindow();
    QVERIFY(QTest::qWaitForWindowExposed(alert));
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(running.main->winId())});
    QTRY_COMPARE(activeWindow(), QString::number(running.main->winId()));

    const QPoint notification = settledNotification(*m_shell);
    QVERIFY(!notification.isNull());
    pointerClick(notification);
    QTRY_COMPARE(activeWindow(), QString::number(alert->winId()));
    QVERIFY(alert && alert->isActiveWindow());
    QCOMPARE(running.program.alertWindow(), alert.data());
}

void TestShells::shellKilledWhileHiddenGivesTheWindowBack()
{
    Running running;
    QSignalSpy menuRead(running.main->trayObject(), &TrayNotifier::MenuOpening);
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_COMPARE_WITH_TIMEOUT(running.main->trayObject()->face(), TrayNotifier::Face::StatusNotifier, 15000);
    iconOnScreen(*m_shell, menuRead, QStringLiteral("before-crash"));
    closeIntoTheTray(running);

    m_shell->stop(); // the shell crashes
    QTRY_VERIFY(shown(running.main));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
    QCOMPARE(running.main->trayObject()->trayMode(), 0);

    menuRead.clear(); // what the new shell reads
    m_shell->start(); // and comes back, with the icon
    QTRY_COMPARE_WITH_TIMEOUT(running.main->trayObject()->face(), TrayNotifier::Face::StatusNotifier, 15000);
    // GNOME's extension can lose a start-up race of its own while the shell
    // comes up: it gives up reading the item and tells nobody, so nothing the
    // program does brings the icon back.
    if (m_shell->kind() == DesktopShell::Kind::Gnome && !QTest::qWaitFor([&] { return menuRead.count() >= 1; }, 20000)
        && m_shell->saidSinceStart("Impossible to get basic properties"))
        QSKIP("GNOME's AppIndicator extension could not read the item after the shell's restart");
    const QPoint icon = iconOnScreen(*m_shell, menuRead, QStringLiteral("back"));
    closeIntoTheTray(running);
    pointerClick(icon, 1, m_shell->clicks().restoringClicks);
    QTRY_VERIFY(shown(running.main));
}

QTEST_MAIN(TestShells)
#include "test_shells.moc"
