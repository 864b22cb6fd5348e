// The program on a real X server with a real window manager, with and
// without a tray host, driven with a real pointer where that is the point.
#include "running.h"
#include "traynotifier.h"
#include "xembedtraywatcher.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace Snowvane;

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        qWarning() << program << arguments << "failed:" << process.readAllStandardError();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// What the X server says of a window's mapping: IsViewable, IsUnMapped.
QString mapState(const QWidget* window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
    const QString key = QStringLiteral("Map State: ");
    const qsizetype at = info.indexOf(key);
    return at < 0 ? QString() : info.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString xprop(const QWidget* window, const char* property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), QLatin1String(property)});
}

void pointerClick(const QPoint& global, int button = 1, int repeat = 1)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
                                    QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)});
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

bool shown(const QWidget* window)
{
    return window->isVisible() && !(window->windowState() & Qt::WindowMinimized) && mapState(window) == QLatin1String("IsViewable");
}

} // namespace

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

    void withoutTrayCloseMinimizes();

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

QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
