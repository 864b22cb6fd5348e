// The tray component, and the program's set-up of it.
#include "traynotifier.h"
#include "traysetup.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace Ombrel;

namespace {

// Stands in for the tray object to record what the set-up passes, in order.
struct RecordingTray
{
    QStringList calls;
    QWidget* owner = nullptr;
    QMenu* menu = nullptr;
    QIcon icon;

    void setOwnerForm(QWidget* w) { owner = w, calls << QStringLiteral("OwnerForm"); }
    void setSetupSwitch2(qint32 v) { calls << QStringLiteral("SetupSwitch2=%1").arg(v); }
    void setIconPicture(const QIcon& i) { icon = i, calls << QStringLiteral("IconPicture"); }
    void setSetupSwitch1(qint32 v) { calls << QStringLiteral("SetupSwitch1=%1").arg(v); }
    void setPopupMenu(QMenu* m) { menu = m, calls << QStringLiteral("PopupMenu"); }
    void setSetupValue2(qint32 v) { calls << QStringLiteral("SetupValue2=%1").arg(v); }
    void setSetupValue1(qint32 v) { calls << QStringLiteral("SetupValue1=%1").arg(v); }
    void setTrayMode(qint32 v) { calls << QStringLiteral("TrayMode=%1").arg(v); }
    void setToolTipText(const QString& t) { calls << QStringLiteral("ToolTipText=") + t; }
};

QIcon disc()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::white);
    return QIcon(pixmap);
}

void emitActivation(const TrayNotifier& tray, QSystemTrayIcon::ActivationReason reason)
{
    Q_EMIT const_cast<QSystemTrayIcon&>(tray.trayIcon()).activated(reason);
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT

private slots:
    void setUpPassesTheValuesInOrder();
    void setUpShowsIconWithTipAndMenu();
    void longTip_data();
    void longTip();
    void menuButtons_data();
    void menuButtons();
    void restoreFromTrayShowsOwnerAndRaisesRestore();
    void doubleClickRestoresOnlyWhileHidden_data();
    void doubleClickRestoresOnlyWhileHidden();
    void withoutTraySendToTrayMinimizes();
    void iconIsHarmlessAfterOwnerAndMenuAreGone();
};

void TestTray::setUpPassesTheValuesInOrder()
{
    RecordingTray tray;
    QWidget owner;
    QMenu menu;
    const QIcon icon = disc();
    Snowvane::setUpTray(tray, &owner, icon, &menu);

    const QStringList expected = {
        "OwnerForm",     "SetupSwitch2=-1", "IconPicture", "SetupSwitch1=-1",      "PopupMenu",
        "SetupValue2=2", "SetupValue1=64",  "TrayMode=0",  "ToolTipText=Snowvane",
    };
    QCOMPARE(tray.calls, expected);
    QCOMPARE(tray.owner, &owner);
    QCOMPARE(tray.menu, &menu);
    QCOMPARE(tray.icon.cacheKey(), icon.cacheKey());
}

void TestTray::setUpShowsIconWithTipAndMenu()
{
    TrayNotifier tray;
    QWidget owner;
    QMenu menu;
    Snowvane::setUpTray(tray, &owner, disc(), &menu);
    QVERIFY(tray.trayIcon().isVisible());
    QCOMPARE(tray.trayIcon().toolTip(), QStringLiteral("Snowvane"));
    QVERIFY(!tray.trayIcon().icon().isNull());
    QCOMPARE(tray.trayIcon().contextMenu(), &menu);
    QCOMPARE(tray.trayMode(), 0);

    tray.setSetupSwitch1(0);
    QVERIFY(!tray.trayIcon().isVisible());
}

void TestTray::longTip_data()
{
    QTest::addColumn<qint32>("limit");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("shown"); // what the user reads

    const QString failure = QStringLiteral("Snowvane: cannot read the closings page (the server answered HTTP 404 "
                                           "Not Found)");
    QTest::newRow("short") << 64 << "Snowvane" << "Snowvane";
    QTest::newRow("no limit") << 0 << failure << failure;
    QTest::newRow("broken between words, nothing lost")
        << 64 << failure
        << "Snowvane: cannot read the closings page (the server answered\nHTTP 404 Not Found)";
    QTest::newRow("exactly one line") << 10 << "0123456789" << "0123456789";
    QTest::newRow("a word longer than a line") << 10 << "0123456789abcdef" << "0123456789\nabcdef";
    QTest::newRow("its own lines kept") << 64 << "Snowvane\nChecking" << "Snowvane\nChecking";
    QTest::newRow("no more than four lines") << 10 << QString(200, QLatin1Char('x'))
                                             << "xxxxxxxxxx\nxxxxxxxxxx\nxxxxxxxxxx\nxxxxxxxxx\u2026";
    QTest::newRow("markup shows as written") << 64 << "Snowvane: <b>bold</b> & co" << "Snowvane: <b>bold</b> & co";
}

// A tip longer than the component's line length keeps what it says, and
// reads as written (a Qt tool tip takes what looks like markup for markup).
void TestTray::longTip()
{
    QFETCH(qint32, limit);
    QFETCH(QString, tip);
    QFETCH(QString, shown);
    TrayNotifier tray;
    tray.setSetupValue1(limit);
    tray.setToolTipText(tip);
    const QString given = tray.trayIcon().toolTip();
    QTextDocument read;
    if (Qt::mightBeRichText(given))
        read.setHtml(given);
    else
        read.setPlainText(given);
    QCOMPARE(read.toPlainText(), shown);
}

void TestTray::menuButtons_data()
{
    QTest::addColumn<qint32>("buttons");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("click");
    QTest::addColumn<bool>("platformMenu"); // handed to the platform as the context menu
    QTest::addColumn<bool>("popsUp");       // opened by the component on that click
    QTest::newRow("right: platform menu") << 2 << QSystemTrayIcon::Context << true << false;
    QTest::newRow("left opens menu") << 1 << QSystemTrayIcon::Trigger << false << true;
    QTest::newRow("left not in mask") << 2 << QSystemTrayIcon::Trigger << true << false;
    QTest::newRow("middle opens menu") << 4 << QSystemTrayIcon::MiddleClick << false << true;
}

void TestTray::menuButtons()
{
    QFETCH(qint32, buttons);
    QFETCH(QSystemTrayIcon::ActivationReason, click);
    QFETCH(bool, platformMenu);
    QFETCH(bool, popsUp);

    TrayNotifier tray;
    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    tray.setPopupMenu(&menu);
    tray.setSetupValue2(buttons);
    QCOMPARE(tray.trayIcon().contextMenu() == &menu, platformMenu);

    QSignalSpy clicks(&tray, &TrayNotifier::Click);
    QSignalSpy opening(&tray, &TrayNotifier::MenuOpening);
    emitActivation(tray, click);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(menu.isVisible(), popsUp);
    QCOMPARE(opening.count(), popsUp ? 1 : 0);
    menu.hide();
}

void TestTray::restoreFromTrayShowsOwnerAndRaisesRestore()
{
    TrayNotifier tray;
    QWidget owner;
    tray.setOwnerForm(&owner);
    QSignalSpy restored(&tray, &TrayNotifier::Restore);
    tray.RestoreFromTray();
    QVERIFY(owner.isVisible());
    QVERIFY(!(owner.windowState() & Qt::WindowMinimized));
    QCOMPARE(restored.count(), 1);
}

void TestTray::doubleClickRestoresOnlyWhileHidden_data()
{
    QTest::addColumn<qint32>("switch2");
    QTest::addColumn<qint32>("trayMode");
    QTest::addColumn<bool>("restores");
    QTest::newRow("hidden, switch on") << -1 << 1 << true;
    QTest::newRow("shown, switch on") << -1 << 0 << false;
    QTest::newRow("hidden, switch off") << 0 << 1 << false;
}

void TestTray::doubleClickRestoresOnlyWhileHidden()
{
    QFETCH(qint32, switch2);
    QFETCH(qint32, trayMode);
    QFETCH(bool, restores);

    TrayNotifier tray;
    QWidget owner;
    tray.setOwnerForm(&owner);
    tray.setSetupSwitch2(switch2);
    tray.setTrayMode(trayMode);
    QSignalSpy restored(&tray, &TrayNotifier::Restore);
    QSignalSpy doubleClicks(&tray, &TrayNotifier::DblClick);
    emitActivation(tray, QSystemTrayIcon::DoubleClick);
    QCOMPARE(doubleClicks.count(), 1);
    QCOMPARE(restored.count(), restores ? 1 : 0);
    QCOMPARE(owner.isVisible(), restores);
}

void TestTray::withoutTraySendToTrayMinimizes()
{
    // The offscreen platform has no notification area, like a desktop
    // without a tray host.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayNotifier tray;
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    tray.setOwnerForm(&owner);
    tray.setIconPicture(disc());
    tray.setSetupSwitch1(-1);

    QSignalSpy restored(&tray, &TrayNotifier::Restore);
    tray.SendToTray();
    QVERIFY(owner.isVisible()); // still reachable from the taskbar
    QVERIFY(owner.windowState() & Qt::WindowMinimized);
    QCOMPARE(restored.count(), 0);

    // The user brings it back from the taskbar.
    owner.setWindowState(Qt::WindowNoState);
    QCOMPARE(restored.count(), 1);
    owner.setWindowState(Qt::WindowMaximized); // an ordinary change is no restore
    QCOMPARE(restored.count(), 1);
}

void TestTray::iconIsHarmlessAfterOwnerAndMenuAreGone()
{
    TrayNotifier tray;
    auto* owner = new QWidget;
    auto* menu = new QMenu;
    Snowvane::setUpTray(tray, owner, disc(), menu);
    tray.setTrayMode(1);
    delete menu;
    delete owner;

    QCOMPARE(tray.trayIcon().contextMenu(), nullptr);
    QVERIFY(tray.trayIcon().isVisible());
    QSignalSpy restored(&tray, &TrayNotifier::Restore);
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick,
                        QSystemTrayIcon::DoubleClick})
        emitActivation(tray, reason);
    tray.RestoreFromTray();
    tray.SendToTray();
    QCOMPARE(restored.count(), 0);
}

QTEST_MAIN(TestTray)
#include "test_tray.moc"
