// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a real X server with a real window manager, with and
// without a tray host, driven with a real pointer where that is the point.
// On the desktop without a tray, the tests start the tray hosts people run
// themselves: XFCE's panel (StatusNotifierItem and XEmbed in one) and a
// StatusNotifierItem-only tray, and make them come late, crash and return.
#include "session/statusnotifieritem.h"
#include "session/xembedtraywatcher.h"
#include "tests/support/httpfixture.h"
#include "tests/support/running.h"
#include "tests/support/screen.h"
#include "tests/support/tools.h"
#include "tests/support/watcherfixture.h"
#include "tray/traynotifier.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace Snowvane;
using Ombrel::TrayNotifier;
using namespace Screen;

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    return QString::fromLocal8Bit(runTool(program, arguments));
}

QString xprop(const QWidget* window, const char* property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), QLatin1String(property)});
}

QPoint trayIconCentre(const Running& running)
{
    return running.main->trayObject()->xembedIcon()->geometry().center();
}

// Opens the tray icon's menu with a right-click and picks an item with the pointer.
void chooseFromTrayMenu(const Running& running, const char* item)
{
    auto* menu = running.control<QMenu>("mnuSysTray");
    pointerClick(trayIconCentre(running), 3);
    QTRY_VERIFY(menu->isVisible());
    const QAction* action = running.control<QAction>(item);
    pointerClick(menu->mapToGlobal(menu->actionGeometry(const_cast<QAction*>(action)).center()));
    QTRY_VERIFY(!menu->isVisible());
}

// Where the X server put a window's client area, in root coordinates.
QRect serverGeometry(const QWidget* window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
    const auto field = [&](const char* name) {
        const QRegularExpression pattern(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return pattern.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// The window manager's frame around a window: left, right, top, bottom.
QMargins frameExtents(const QWidget* window)
{
    const QString value = xprop(window, "_NET_FRAME_EXTENTS").section(QLatin1Char('='), 1);
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 4)
        return {};
    return QMargins(parts.at(0).trimmed().toInt(), parts.at(2).trimmed().toInt(), parts.at(1).trimmed().toInt(),
                    parts.at(3).trimmed().toInt());
}

QString xdotool(const QStringList& arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

// The window the window manager calls active.

// A tray host, started by the test and ended the hard way, as a crash ends it.
class TrayHost
{
public:
    enum class Kind {
        Xfce,           // xfce4-panel with only its systray plugin, on our session bus
        XfceXEmbedOnly, // the same on a bus of its own: for us, an XEmbed tray only
        SniOnly,        // gtk-sni-tray-standalone with its own watcher
    };

    explicit TrayHost(Kind kind)
        : m_kind(kind)
    {
        start();
    }
    ~TrayHost() { stop(); }

    void start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setChildProcessModifier([] { ::setpgid(0, 0); }); // its helpers end with it
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        switch (m_kind) {
        case Kind::Xfce:
            m_process->start(QStringLiteral("xfce4-panel"), {});
            break;
        case Kind::XfceXEmbedOnly:
            m_process->start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("xfce4-panel")});
            break;
        case Kind::SniOnly:
            m_process->start(QStringLiteral("gtk-sni-tray-standalone"),
                             {QStringLiteral("--watcher"), QStringLiteral("--bottom"), QStringLiteral("--beginning"),
                              QStringLiteral("--size"), QStringLiteral("30"), QStringLiteral("--color"),
                              QStringLiteral("#404040")});
            break;
        }
        QVERIFY(m_process->waitForStarted());
    }

    // A StatusNotifierItem host that registered with its watcher. Items that
    // register while gtk-sni-tray's host is still starting may be drawn twice
    // by it (it learns of them from its list and from the watcher's signal).
    void waitForStatusNotifierHost()
    {
        QTRY_VERIFY_WITH_TIMEOUT(HostCalls::watcherHasHost(), 15000);
        QTest::qWait(500);
    }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(m_process->processId()), SIGKILL);
        m_process->waitForFinished(10000);
    }

private:
    Kind m_kind;
    std::unique_ptr<QProcess> m_process;
};

// The program's icons as a person sees them in a tray along the bottom of the
// screen: the white discs there. Their centres, in screen coordinates.
QList<QPoint> iconsInTheTray(const QImage& screen)
{
    return whiteDiscs(screen, QRect(0, screen.height() - 48, screen.width(), 48));
}

// Opens the menu the panel draws above its icon, and clicks item index of its
// count items, which stand in equal rows in the white menu.
void chooseFromHostMenu(const QPoint& icon, int index, int count)
{
    pointerClick(icon, 3);
    QRect menu;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage screen = screenshot(QStringLiteral("desktop-host-menu"));
            const QPoint inside = icon - QPoint(0, 30);
            if (screen.isNull() || screen.pixel(inside) != qRgb(255, 255, 255))
                return false;
            QImage seen(screen.size(), QImage::Format_Mono);
            seen.fill(0);
            int pixels = 0;
            menu = whiteArea(screen, inside, screen.rect(), seen, &pixels);
            return menu.height() > 20 * count;
        }(),
        10000);
    const int row = menu.height() / count;
    const QPoint item(menu.center().x(), menu.top() + row * index + row / 2);
    // GTK menus take a click on an item the pointer has entered, as a person's would.
    pointerMove(item);
    QTest::qWait(300);
    pointerClick(item);
}

QList<QPoint> iconsOnScreen(const QString& name)
{
    return iconsInTheTray(screenshot(name));
}

TrayNotifier::Face faceOf(const Running& running)
{
    return running.main->trayObject()->face();
}

void closeIntoTheTray(const Running& running)
{
    running.main->close();
    QTRY_COMPARE(mapState(running.main), QStringLiteral("IsUnMapped"));
    QCOMPARE(running.main->formState(), QStringLiteral("Closed"));
}

} // namespace

Q_DECLARE_METATYPE(TrayHost::Kind)

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void trayIconStandsInTheTray();
    void closeReallyHidesTheWindow();
    void trayMenuWorksThroughTheIcon();
    void doubleClickOnTheIconRestores();
    void aboutStaysOutOfTheTaskbar();
    void blindCheckingShowsOnTheTrayIcon();
    void laterHitsLeaveTheKeyboardAlone_data();
    void laterHitsLeaveTheKeyboardAlone();
    void geometryAgreesWithTheServer_data();
    void geometryAgreesWithTheServer();

    void withoutTrayCloseMinimizes();
    void xfcePanelShowsOneIconThatRestores();
    void sniOnlyTrayRestoresOnALeftClick();
    void lateHostGetsTheIcon_data();
    void lateHostGetsTheIcon();
    void hostGoneWhileHiddenGivesTheWindowBack_data();
    void hostGoneWhileHiddenGivesTheWindowBack();

private:
    bool m_trayHost = false;
};

void TestDesktop::initTestCase()
{
    m_trayHost = qEnvironmentVariableIntValue("SNOWVANE_TRAY_HOST") == 1;
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Session::XEmbedTrayWatcher tray;
    if (m_trayHost)
        QTRY_VERIFY_WITH_TIMEOUT(tray.isPresent(), 10000);
    else
        QVERIFY(!tray.isPresent());
}

#define NEEDS_TRAY_HOST(yes)                                                                                           \
    if (m_trayHost != (yes))                                                                                           \
        QSKIP(yes ? "for a desktop with a tray host" : "for a desktop without a tray host");

void TestDesktop::trayIconStandsInTheTray()
{
    NEEDS_TRAY_HOST(true)
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    // The icon is docked in the taskbar along the bottom of the screen.
    QTRY_VERIFY(running.main->trayObject()->xembedIcon()->geometry().isValid());
    const QRect icon = running.main->trayObject()->xembedIcon()->geometry();
    QVERIFY2(icon.top() > 700, qPrintable(QStringLiteral("%1,%2").arg(icon.x()).arg(icon.y())));
    running.main->close();
    QTRY_VERIFY(!running.main->isVisible());
    QCOMPARE(running.main->trayObject()->xembedIcon()->geometry(), icon); // still there
}

void TestDesktop::closeReallyHidesTheWindow()
{
    NEEDS_TRAY_HOST(true)
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_VERIFY(shown(running.main));
    running.main->close();
    QTRY_COMPARE(mapState(running.main), QStringLiteral("IsUnMapped"));
    QCOMPARE(running.main->formState(), QStringLiteral("Closed"));
    QVERIFY(running.program.mainWindow());
}

void TestDesktop::trayMenuWorksThroughTheIcon()
{
    NEEDS_TRAY_HOST(true)
    Running running;
    QSignalSpy ended(&running.program, &Program::ended);
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_VERIFY(running.main->trayObject()->xembedIcon()->geometry().isValid());

    chooseFromTrayMenu(running, "mnuSysTrayShowHide");
    QTRY_COMPARE(mapState(running.main), QStringLiteral("IsUnMapped"));
    QCOMPARE(running.main->formState(), QStringLiteral("Closed"));

    chooseFromTrayMenu(running, "mnuSysTrayShowHide");
    QTRY_VERIFY(shown(running.main));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));

    chooseFromTrayMenu(running, "mnuSysTrayExit");
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(running.program.mainWindow(), nullptr);
}

void TestDesktop::doubleClickOnTheIconRestores()
{
    NEEDS_TRAY_HOST(true)
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_VERIFY(running.main->trayObject()->xembedIcon()->geometry().isValid());
    running.main->close();
    QTRY_COMPARE(mapState(running.main), QStringLiteral("IsUnMapped"));

    pointerClick(trayIconCentre(running), 1, 2);
    QTRY_VERIFY(shown(running.main));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
    running.main->close(); // and the next close hides it again
    QTRY_COMPARE(mapState(running.main), QStringLiteral("IsUnMapped"));
}

void TestDesktop::aboutStaysOutOfTheTaskbar()
{
    NEEDS_TRAY_HOST(true)
    Running running;
    QWidget* about = running.program.showAbout();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QTRY_VERIFY(xprop(about, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")));
    // The window manager offers neither minimize nor maximize for it.
    const QString actions = xprop(about, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY2(actions.contains(QLatin1String("_NET_WM_ACTION_CLOSE")), qPrintable(actions));
    QVERIFY2(!actions.contains(QLatin1String("_NET_WM_ACTION_MINIMIZE")), qPrintable(actions));
    QVERIFY2(!actions.contains(QLatin1String("_NET_WM_ACTION_MAXIMIZE")), qPrintable(actions));
    QVERIFY(!xprop(running.main, "_NET_WM_STATE").contains(QLatin1String("SKIP_TASKBAR")));
}

// The amber of the warning sign, in what the X server shows of the tray icon.
static int amberPixels(const QRect& area)
{
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                      area.height()).toImage();
    int amber = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor colour = shown.pixelColor(x, y);
            amber += colour.red() > 200 && colour.green() > 150 && colour.blue() < 100;
        }
    return amber;
}

void TestDesktop::blindCheckingShowsOnTheTrayIcon()
{
    NEEDS_TRAY_HOST(true)
    HttpFixture station;
    QVERIFY(station.listen());
    HttpFixture::Reply missing = HttpFixture::page("<p>Moved</p>");
    missing.status = 404;
    missing.reason = "Not Found";
    station.setDefaultReply(missing);
    Running running(station.url());
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_VERIFY(running.main->trayObject()->xembedIcon()->geometry().isValid());
    const QRect icon = running.main->trayObject()->xembedIcon()->geometry();
    QCOMPARE(amberPixels(icon), 0);

    running.startChecking(QStringLiteral("WESTFIELD"), QStringLiteral("0.05"));
    QTRY_VERIFY(running.main->isBlind());
    QTRY_VERIFY(amberPixels(icon) > icon.width() * icon.height() / 16);
    station.setDefaultReply(HttpFixture::page("<p>No closings</p>"));
    QTRY_VERIFY(!running.main->isBlind());
    QTRY_COMPARE(amberPixels(icon), 0);
}

void TestDesktop::laterHitsLeaveTheKeyboardAlone_data()
{
    QTest::addColumn<QString>("typingIn");   // where the user types while the hits come
    QTest::addColumn<bool>("openedElsewhere"); // the alert's first opening came while another program had the keyboard
    QTest::addColumn<bool>("minimized");       // the user minimized the alert
    QTest::newRow("main window") << "main" << false << false;
    QTest::newRow("main window, alert minimized") << "main" << false << true;
    QTest::newRow("another program") << "other" << false << false;
    QTest::newRow("another program, from the first hit on") << "other" << true << false;
}

// With the alert open and the school still listed, every tick brings the
// alert forward: it must not take the keyboard from where the user types.
void TestDesktop::laterHitsLeaveTheKeyboardAlone()
{
    QFETCH(QString, typingIn);
    QFETCH(bool, openedElsewhere);
    QFETCH(bool, minimized);
    HttpFixture station;
    QVERIFY(station.listen());
    station.setDefaultReply(HttpFixture::page("<p>EASTFIELD closed</p>"));
    Running running(station.url());
    QVERIFY(QTest::qWaitForWindowExposed(running.main));

    QProcess other; // another program, with a window that takes the keyboard
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-name"), QStringLiteral("otherprogram"),
                                             QStringLiteral("another program")});
    QVERIFY(other.waitForStarted());
    const auto finish = qScopeGuard([&] { other.kill(); other.waitForFinished(); });
    QString otherWindow;
    const auto findOther = [] {
        QProcess search; // finds nothing, and says so, until the window is up
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"),
                                                 QStringLiteral("otherprogram")});
        search.waitForFinished(10000);
        return QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    };
    QTRY_VERIFY(!(otherWindow = findOther()).isEmpty());

    const QString mainWindow = QString::number(running.main->winId());
    const QString typist = typingIn == QLatin1String("main") ? mainWindow : otherWindow;
    if (openedElsewhere) {
        xdotool({u"windowactivate"_s, u"--sync"_s, otherWindow});
        QTRY_COMPARE(activeWindow(), otherWindow);
    }
    running.startChecking(QStringLiteral("EASTFIELD"), QStringLiteral("0.2"));
    QTRY_VERIFY(running.program.alertWindow());
    frmAlert* alert = running.program.alertWindow();
    QVERIFY(QTest::qWaitForWindowExposed(alert));
    // Kept from the keyboard (icewm gives it the keyboard all the same), it asks for attention.
    if (openedElsewhere && activeWindow() != QString::number(alert->winId()))
        QTRY_VERIFY(xprop(alert, "_NET_WM_STATE").contains(QLatin1String("DEMANDS_ATTENTION")));
    QTRY_COMPARE(alert->geometry(), serverGeometry(alert)); // the urgency costs Qt nothing of its bearings

    if (minimized) {
        alert->showMinimized();
        QTRY_VERIFY(xprop(alert, "WM_STATE").contains(QLatin1String("Iconic")));
    }

    // The user goes back to typing, and the hits keep coming.
    xdotool({u"windowactivate"_s, u"--sync"_s, typist});
    QTRY_COMPARE(activeWindow(), typist);
    if (typingIn == QLatin1String("main"))
        running.school()->setFocus();
    const int requests = station.requestCount();
    for (int hit = 0; hit < 6; ++hit) {
        const int before = station.requestCount();
        QTRY_VERIFY(station.requestCount() > before);
        QTest::qWait(50);
        QCOMPARE(activeWindow(), typist);
        if (typingIn == QLatin1String("main"))
            xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"x"_s});
    }
    QVERIFY(station.requestCount() >= requests + 6);
    QCOMPARE(running.program.alertWindow(), alert); // the same alert, brought forward each time
    QVERIFY(xprop(alert, "_NET_WM_STATE").contains(QLatin1String("DEMANDS_ATTENTION")));
    QCOMPARE(xprop(alert, "WM_STATE").contains(QLatin1String("Iconic")), minimized); // minimized stays minimized
    if (typingIn == QLatin1String("main"))
        QTRY_COMPARE(running.school()->text(), QStringLiteral("EASTFIELDxxxxxx")); // every key arrived
    QCOMPARE(xdotool({u"getwindowfocus"_s}).trimmed(), typist);
    running.stop();
}

void TestDesktop::geometryAgreesWithTheServer_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("placement"); // "centred", or "by the window manager"
    QTest::newRow("main") << "main" << "by the window manager";
    QTest::newRow("About") << "about" << "centred";
    QTest::newRow("licence viewer") << "licence" << "centred";
    QTest::newRow("alert") << "alert" << "by the window manager";
}

// Qt's idea of where each window is, against the X server's and the window
// manager's: a wrong one sends a magnifier or a click by accessible name
// beside the control.
void TestDesktop::geometryAgreesWithTheServer()
{
    QFETCH(QString, window);
    QFETCH(QString, placement);
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QWidget* shown = running.main;
    if (window == QLatin1String("about"))
        shown = running.program.showAbout();
    else if (window == QLatin1String("licence"))
        shown = running.program.showLicence();
    else if (window == QLatin1String("alert"))
        shown = running.program.showAlert(running.school());
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QTRY_VERIFY(!frameExtents(shown).isNull());

    const QRect server = serverGeometry(shown);
    const QRect frame = server.marginsAdded(frameExtents(shown));
    QTRY_COMPARE(shown->geometry(), server);
    QTRY_COMPARE(shown->frameGeometry(), frame);

    const QString hints = xprop(shown, "WM_NORMAL_HINTS");
    if (placement == QLatin1String("centred")) {
        // The frame's middle on the middle of the screen, to the pixel.
        const QRect screen = shown->screen()->availableGeometry();
        const QPoint twiceOff = QPoint(2 * frame.left() + frame.width(), 2 * frame.top() + frame.height())
            - QPoint(2 * screen.left() + screen.width(), 2 * screen.top() + screen.height());
        QVERIFY2(qAbs(twiceOff.x()) <= 1 && qAbs(twiceOff.y()) <= 1,
                 qPrintable(QStringLiteral("frame at %1,%2, off by %3,%4 half pixels")
                                .arg(frame.x()).arg(frame.y()).arg(twiceOff.x()).arg(twiceOff.y())));
    } else {
        // No place asked for: the window manager puts the window where it puts new ones.
        QVERIFY2(!hints.contains(QLatin1String("specified location")), qPrintable(hints));
    }
}

void TestDesktop::withoutTrayCloseMinimizes()
{
    NEEDS_TRAY_HOST(false)
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_VERIFY(shown(running.main));
    for (int round = 0; round < 2; ++round) {
        running.main->close();
        QTRY_VERIFY(running.main->windowState() & Qt::WindowMinimized);
        QTRY_VERIFY(xprop(running.main, "WM_STATE").contains(QLatin1String("Iconic")));
        QCOMPARE(running.main->formState(), QStringLiteral("Closed"));
        QVERIFY(running.program.mainWindow());

        // The user brings it back, as from the taskbar or the window list.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(running.main->winId())});
        QTRY_VERIFY(shown(running.main));
        QTRY_COMPARE(running.main->formState(), QStringLiteral("Maximized"));
    }
}

void TestDesktop::xfcePanelShowsOneIconThatRestores()
{
    NEEDS_TRAY_HOST(false)
    TrayHost panel(TrayHost::Kind::Xfce);
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_COMPARE_WITH_TIMEOUT(faceOf(running), TrayNotifier::Face::StatusNotifier, 15000);
    QCOMPARE(running.main->trayObject()->xembedIcon(), nullptr); // the panel takes both kinds; one icon
    QList<QPoint> icons;
    QTRY_COMPARE_WITH_TIMEOUT((icons = iconsOnScreen(QStringLiteral("desktop-xfce-panel"))).size(), 1, 10000);

    closeIntoTheTray(running);
    pointerClick(icons.constFirst()); // a left click: the host activates the item
    QTRY_VERIFY(shown(running.main));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
    QCOMPARE(running.main->trayObject()->trayMode(), 0);

    // The menu the panel draws from the item's dbusmenu.
    QTest::qWait(1000);
    chooseFromHostMenu(icons.constFirst(), 0, 2); // Show/Hide Snowvane
    QTRY_COMPARE(mapState(running.main), QStringLiteral("IsUnMapped"));
    QCOMPARE(running.main->formState(), QStringLiteral("Closed"));
    QSignalSpy ended(&running.program, &Program::ended);
    QTest::qWait(1000);
    chooseFromHostMenu(icons.constFirst(), 1, 2); // Exit
    QTRY_COMPARE(ended.count(), 1);
}

void TestDesktop::sniOnlyTrayRestoresOnALeftClick()
{
    NEEDS_TRAY_HOST(false)
    TrayHost tray(TrayHost::Kind::SniOnly);
    tray.waitForStatusNotifierHost();
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_COMPARE_WITH_TIMEOUT(faceOf(running), TrayNotifier::Face::StatusNotifier, 15000);
    QList<QPoint> icons;
    QTRY_COMPARE_WITH_TIMEOUT((icons = iconsOnScreen(QStringLiteral("desktop-sni-tray"))).size(), 1, 10000);
    closeIntoTheTray(running);
    pointerClick(icons.constFirst());
    QTRY_VERIFY(shown(running.main));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
    closeIntoTheTray(running); // and the next close hides it again
}

void TestDesktop::lateHostGetsTheIcon_data()
{
    QTest::addColumn<TrayHost::Kind>("kind");
    QTest::addColumn<TrayNotifier::Face>("face");
    QTest::newRow("StatusNotifierItem tray") << TrayHost::Kind::Xfce << TrayNotifier::Face::StatusNotifier;
    QTest::newRow("XEmbed tray") << TrayHost::Kind::XfceXEmbedOnly << TrayNotifier::Face::XEmbed;
}

// As at a login where the panel comes up after the program.
void TestDesktop::lateHostGetsTheIcon()
{
    NEEDS_TRAY_HOST(false)
    QFETCH(TrayHost::Kind, kind);
    QFETCH(TrayNotifier::Face, face);
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    running.main->close(); // no tray yet: to the taskbar, as ever
    QTRY_VERIFY(xprop(running.main, "WM_STATE").contains(QLatin1String("Iconic")));
    running.main->trayObject()->RestoreFromTray();
    QTRY_VERIFY(shown(running.main));

    TrayHost host(kind);
    QTRY_COMPARE_WITH_TIMEOUT(faceOf(running), face, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(iconsOnScreen(QStringLiteral("desktop-late-host")).size(), 1, 10000);
    closeIntoTheTray(running);
}

void TestDesktop::hostGoneWhileHiddenGivesTheWindowBack_data()
{
    QTest::addColumn<TrayHost::Kind>("kind");
    QTest::newRow("StatusNotifierItem tray") << TrayHost::Kind::Xfce;
    QTest::newRow("XEmbed tray") << TrayHost::Kind::XfceXEmbedOnly;
}

void TestDesktop::hostGoneWhileHiddenGivesTheWindowBack()
{
    NEEDS_TRAY_HOST(false)
    QFETCH(TrayHost::Kind, kind);
    TrayHost host(kind);
    Running running;
    QTRY_VERIFY_WITH_TIMEOUT(running.main->trayObject()->hostAvailable(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(iconsOnScreen(QStringLiteral("desktop-host-before-crash")).size(), 1, 10000);
    closeIntoTheTray(running);

    host.stop(); // the panel crashes
    QTRY_VERIFY(shown(running.main));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
    QCOMPARE(running.main->trayObject()->trayMode(), 0);

    host.start(); // and comes back, with the icon
    QTRY_VERIFY_WITH_TIMEOUT(running.main->trayObject()->hostAvailable(), 15000);
    QList<QPoint> icons;
    QTRY_COMPARE_WITH_TIMEOUT((icons = iconsOnScreen(QStringLiteral("desktop-host-back"))).size(), 1, 10000);
    closeIntoTheTray(running);
    pointerClick(icons.constFirst(), 1, kind == TrayHost::Kind::XfceXEmbedOnly ? 2 : 1);
    QTRY_VERIFY(shown(running.main));
}

QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
