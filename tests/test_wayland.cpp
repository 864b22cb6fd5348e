// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a Wayland desktop: sway with waybar's StatusNotifierItem
// tray, started by run-on-wayland.sh. What the compositor says of the windows
// is checked beside what the program thinks of them.
#include "session/statusnotifieritem.h"
#include "tests/support/running.h"
#include "tests/support/tools.h"
#include "tests/support/watcherfixture.h"
#include "tray/traynotifier.h"

#include <QDBusMessage>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace Snowvane;
using Ombrel::TrayNotifier;

namespace {

void collectTitles(const QJsonObject& node, qint64 pid, QStringList& titles)
{
    if (node.value(QLatin1String("type")).toString().contains(QLatin1String("con")) && node.contains(QLatin1String("pid"))
        && node.value(QLatin1String("visible")).toBool()
        && (pid == 0 || node.value(QLatin1String("pid")).toInteger() == pid))
        titles << node.value(QLatin1String("name")).toString();
    for (const char* key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray())
            collectTitles(child.toObject(), pid, titles);
    }
}

// The titles of the windows the compositor shows, from its own tree; only
// those of one process, where it is given.
QStringList windowsOnScreen(qint64 pid = 0)
{
    QStringList titles;
    collectTitles(QJsonDocument::fromJson(runTool(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")}))
                      .object(),
                  pid, titles);
    return titles;
}

bool onScreen(const QString& title)
{
    return windowsOnScreen().contains(title);
}

// The program's icon in waybar's tray along the bottom: the white disc there.
QPoint iconInTheTray(const QString& name)
{
    const QString path = QDir::current().filePath(name + QStringLiteral(".png"));
    runTool(QStringLiteral("grim"), {path});
    const QImage screen(path);
    QRect box;
    for (int y = qMax(0, screen.height() - 30); y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            if (screen.pixel(x, y) == qRgb(255, 255, 255))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box.width() >= 8 && box.width() <= 40 ? box.center() : QPoint();
}

void chooseByHost(const Running& running, int item)
{
    const QString service = running.main->trayObject()->statusNotifierItem().serviceName();
    HostCalls::menuCall(service, QStringLiteral("Event"),
                        {item, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
}

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeHidesIntoWaybarAndTheMenuRestores();
    void activationOnTheIconRestores();
    void secondaryWindowsOpen();
    void startUpSaysNothing();
};

void TestWayland::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    Session::registerDBusTypes();
    QTRY_VERIFY_WITH_TIMEOUT(HostCalls::watcherHasHost(), 15000);
}

void TestWayland::closeHidesIntoWaybarAndTheMenuRestores()
{
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_VERIFY(onScreen(QStringLiteral("Snowvane")));
    QTRY_COMPARE_WITH_TIMEOUT(running.main->trayObject()->face(), TrayNotifier::Face::StatusNotifier, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!iconInTheTray(QStringLiteral("wayland-waybar")).isNull(), 10000);

    running.main->close();
    QTRY_VERIFY(!onScreen(QStringLiteral("Snowvane")));
    QCOMPARE(running.main->formState(), QStringLiteral("Closed"));
    QVERIFY(running.program.mainWindow());

    chooseByHost(running, 1); // Show/Hide Snowvane, as waybar's menu sends it
    QTRY_VERIFY(onScreen(QStringLiteral("Snowvane")));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
    QCOMPARE(running.main->trayObject()->trayMode(), 0);

    chooseByHost(running, 1);
    QTRY_VERIFY(!onScreen(QStringLiteral("Snowvane")));
    QCOMPARE(running.main->formState(), QStringLiteral("Closed"));
}

// What waybar sends on a left click on the icon. (The headless compositor has
// no pointer device, so a real click cannot be made; on X11 the tests click.)
void TestWayland::activationOnTheIconRestores()
{
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QTRY_VERIFY_WITH_TIMEOUT(running.main->trayObject()->hostAvailable(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!iconInTheTray(QStringLiteral("wayland-icon")).isNull(), 10000);
    running.main->close();
    QTRY_VERIFY(!onScreen(QStringLiteral("Snowvane")));
    HostCalls::itemCall(running.main->trayObject()->statusNotifierItem().serviceName(), QStringLiteral("Activate"),
                        {1012, 753});
    QTRY_VERIFY(onScreen(QStringLiteral("Snowvane")));
    QCOMPARE(running.main->formState(), QStringLiteral("Maximized"));
}

void TestWayland::secondaryWindowsOpen()
{
    Running running;
    QVERIFY(QTest::qWaitForWindowExposed(running.main));
    QWidget* about = running.program.showAbout();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QWidget* licence = running.program.showLicence();
    QVERIFY(QTest::qWaitForWindowExposed(licence));
    QWidget* alert = running.program.showAlert(running.school());
    QVERIFY(QTest::qWaitForWindowExposed(alert));
    QTRY_VERIFY(onScreen(QStringLiteral("About Snowvane")));
    QTRY_VERIFY(onScreen(QStringLiteral("GNU GPL")));
    QTRY_VERIFY(onScreen(QStringLiteral("Cancellation Alert!")));
    runTool(QStringLiteral("grim"), {QDir::current().filePath(QStringLiteral("wayland-windows.png"))});
}

// The built program, as a user starts it: it has nothing to say.
void TestWayland::startUpSaysNothing()
{
    QProcess snowvane;
    snowvane.start(QDir::current().filePath(QStringLiteral("snowvane")), {});
    QVERIFY(snowvane.waitForStarted());
    // Its own window, not one the compositor still shows from the test before.
    QTRY_VERIFY2_WITH_TIMEOUT(windowsOnScreen(snowvane.processId()).contains(QStringLiteral("Snowvane")),
                              qPrintable(windowsOnScreen().join(QLatin1Char(',')) + QLatin1Char('|')
                                         + QString::fromLocal8Bit(snowvane.readAllStandardError())),
                              30000);
    QTest::qWait(1000);
    snowvane.terminate();
    QVERIFY(snowvane.waitForFinished(10000));
    QCOMPARE(QString::fromLocal8Bit(snowvane.readAllStandardError()), QString());
}

QTEST_MAIN(TestWayland)
#include "test_wayland.moc"
