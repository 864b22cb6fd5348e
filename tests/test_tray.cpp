// SPDX-License-Identifier: GPL-3.0-or-later
// The tray component, and the program's set-up of it. On a private session
// bus, driven the way a StatusNotifierItem host drives it; the XEmbed tray is
// covered on a real X desktop (test_desktop).
#include "session/statusnotifieritem.h"
#include "tests/support/watcherfixture.h"
#include "tray/traynotifier.h"
#include "tray/traysetup.h"

#include <QApplication>
#include <QDBusMessage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

using namespace Ombrel;

namespace {

// Stands in for the tray object to record what the set-up passes, in order.
struct RecordingTray
{
    // Every setter appends one entry, so this list holds the values and their order at once. The
    // pointers and the icon say nothing useful as text and are kept beside it for comparison.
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

// Two sizes, because the set-up test expects the host to get two pictures. The colour is a
// parameter so that a later icon can be told from the first one.
QIcon disc(QColor colour = Qt::white)
{
    QIcon icon;
    for (const int size : {16, 22}) {
        QPixmap pixmap(size, size);
        pixmap.fill(colour);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Asked of the tray at each call and not cached. A test that needs the name after the icon is gone
// has to copy it first.
QString itemService(const TrayNotifier& tray)
{
    return tray.statusNotifierItem().serviceName();
}

// What a host sees of the icon.
QString hostToolTip(const TrayNotifier& tray)
{
    return HostCalls::itemToolTip(itemService(tray));
}

Session::DBusImageList hostPictures(const TrayNotifier& tray)
{
    return HostCalls::itemPictures(itemService(tray));
}

// Asks as a dbusmenu host does: parent 0 is the root, depth -1 the whole tree, an empty list all
// properties. The reply carries a revision and then the layout, hence argument 1. A reply of
// another shape leaves the layout empty, so an empty result can mean a menu without entries or a
// failed call.
QStringList hostMenuLabels(const TrayNotifier& tray)
{
    const QDBusMessage reply =
        HostCalls::menuCall(itemService(tray), QStringLiteral("GetLayout"), {0, -1, QStringList()});
    Session::DBusMenuLayout layout;
    if (reply.arguments().size() == 2)
        qvariant_cast<QDBusArgument>(reply.arguments().at(1)) >> layout;
    QStringList labels;
    for (const Session::DBusMenuLayout& child : std::as_const(layout.children))
        labels << child.properties.value(QStringLiteral("label")).toString();
    return labels;
}

// The two numbers are the screen position of the click. A failed QCOMPARE in here leaves this
// helper and marks the test as failed, but the calling test runs on.
void hostCalls(const TrayNotifier& tray, const QString& method)
{
    const QDBusMessage reply = HostCalls::itemCall(itemService(tray), method, {100, 700});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

// A tray object set up as the program sets it up, for a window of its own.
struct SetUp
{
    // The order of these members matters: they are destroyed in reverse, so the tray goes first,
    // while the window and the menu it was given still exist.
    QWidget owner;
    QMenu menu;
    TrayNotifier tray;

    // The set-up call is the one setUpPassesTheValuesInOrder records, so a tray made here starts
    // with button mask 2, a tip line of 64 characters and TrayMode 0, until a test sets something
    // else.
    SetUp()
    {
        menu.addAction(QStringLiteral("&Show/Hide Snowvane"));
        menu.addAction(QStringLiteral("E&xit"));
        Snowvane::setUpTray(tray, &owner, disc(), &menu);
        owner.show();
    }

    // As the program closes its window into the tray.
    void close()
    {
        // Where the window ends up depends on the host: with one it is hidden, without one the
        // tests expect it minimized. Check the outcome after this call instead of assuming it.
        tray.setTrayMode(1);
        tray.SendToTray();
    }
    // Not the opposite of shown(): Qt counts a minimized window as visible, so for a window sent
    // to the taskbar both return false. That is why the tests look at WindowMinimized themselves
    // for that case.
    bool hidden() const { return !owner.isVisible(); }
    bool shown() const { return owner.isVisible() && !(owner.windowState() & Qt::WindowMinimized); }
};

} // namespace

// The tests share no state through the class. Each one builds its own tray, and a tray host is
// there just as long as the test keeps a WatcherFixture. Qt Test runs initTestCase first and takes
// the rows for a test from the slot of the same name ending in _data.
class TestTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void setUpPassesTheValuesInOrder();
    void setUpShowsIconWithTipAndMenu();
    void switchedOffIconLeavesTheTray();
    void longTip_data();
    void longTip();
    void iconAndTipSetLaterReachTheHost();
    void menuButtons_data();
    void menuButtons();
    void restoreFromTrayShowsOwnerAndRaisesRestore();
    void activationRestoresOnlyWhileHidden_data();
    void activationRestoresOnlyWhileHidden();

    void withoutTraySendToTrayMinimizes();
    void lateHostTakesTheIcon();
    void hostGoneWhileHiddenBringsTheWindowBack_data();
    void hostGoneWhileHiddenBringsTheWindowBack();
    void hostGoneWhileShownChangesNothing();
    void iconIsHarmlessAfterOwnerAndMenuAreGone();
};

void TestTray::initTestCase()
{
    // A failure here stops the whole run, since Qt Test skips the test functions when initTestCase
    // fails.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run in a session bus of its own (dbus-run-session)");
    // QtDBus must know the custom types before layouts and pictures can be read from a reply, so
    // this comes before the first test.
    Session::registerDBusTypes();
}

void TestTray::setUpPassesTheValuesInOrder()
{
    RecordingTray tray;
    QWidget owner;
    QMenu menu;
    const QIcon icon = disc();
    Snowvane::setUpTray(tray, &owner, icon, &menu);

    // The order is checked as strictly as the values: two calls swapped fail the comparison even
    // if both pass the right thing.
    const QStringList expected = {
        u"OwnerForm"_s,     u"SetupSwitch2=-1"_s, u"IconPicture"_s, u"SetupSwitch1=-1"_s,      u"PopupMenu"_s,
        u"SetupValue2=2"_s, u"SetupValue1=64"_s,  u"TrayMode=0"_s,  u"ToolTipText=Snowvane"_s,
    };
    QCOMPARE(tray.calls, expected);
    QCOMPARE(tray.owner, &owner);
    QCOMPARE(tray.menu, &menu);
    // QIcon has no equality operator. Copies of an icon share its cache key, so equal keys show
    // that the very icon was handed on.
    QCOMPARE(tray.icon.cacheKey(), icon.cacheKey());
}

void TestTray::setUpShowsIconWithTipAndMenu()
{
    WatcherFixture watcher;
    SetUp setUp;
    const TrayNotifier& tray = setUp.tray;
    // The icon is registered over the bus, which takes turns of the event loop, so this waits. The
    // checks below rely on it having happened.
    QTRY_COMPARE(tray.face(), TrayNotifier::Face::StatusNotifier);
    QVERIFY(tray.hostAvailable());
    QCOMPARE(watcher.items(), QStringList{itemService(tray)});
    QCOMPARE(tray.xembedIcon(), nullptr); // one icon, never a second one
    QCOMPARE(tray.trayMode(), 0);

    QCOMPARE(hostToolTip(tray), QStringLiteral("Snowvane"));
    const Session::DBusImageList pictures = hostPictures(tray);
    QCOMPARE(pictures.size(), 2);
    // The largest picture is expected first, although disc() adds 16 before 22.
    QCOMPARE(pictures.at(0).width, 22);
    QCOMPARE(pictures.at(1).width, 16);
    QCOMPARE(tray.platformMenu(), &setUp.menu);
    // The host gets the mnemonic in dbusmenu's form, an underscore where Qt has an ampersand:
    // "E&xit" arrives as "E_xit".
    QCOMPARE(hostMenuLabels(tray), (QStringList{u"_Show/Hide Snowvane"_s, u"E_xit"_s}));

    // The host opens the menu: the component says so.
    QSignalSpy opening(&setUp.tray, &TrayNotifier::MenuOpening);
    HostCalls::menuCall(itemService(tray), QStringLiteral("AboutToShow"), {0});
    QCOMPARE(opening.count(), 1);
}

void TestTray::switchedOffIconLeavesTheTray()
{
    WatcherFixture watcher;
    SetUp setUp;
    QTRY_COMPARE(setUp.tray.face(), TrayNotifier::Face::StatusNotifier);
    // Copied while the item still exists, to ask the bus afterwards whether this very name was
    // given up.
    const QString service = itemService(setUp.tray);
    setUp.tray.setSetupSwitch1(0);
    // The component's own state must change at once, while the watcher hears of it over the bus
    // and is waited for.
    QCOMPARE(setUp.tray.face(), TrayNotifier::Face::None);
    QTRY_VERIFY(watcher.items().isEmpty());
    QVERIFY(!HostCalls::nameHasOwner(service));
    setUp.close(); // with the icon kept out, there is nothing to hide into
    QVERIFY(setUp.owner.windowState() & Qt::WindowMinimized);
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
    // The first line is 60 characters long; " HTTP" would make it 65, over the limit of 64, so the
    // break takes the place of that space.
    QTest::newRow("broken between words, nothing lost")
        << 64 << failure
        << "Snowvane: cannot read the closings page (the server answered\nHTTP 404 Not Found)";
    // The limit is inclusive: ten characters at a limit of 10 need no break.
    QTest::newRow("exactly one line") << 10 << "0123456789" << "0123456789";
    // With no space to break at, the word is cut at the limit: 16 characters become 10 and 6.
    QTest::newRow("a word longer than a line") << 10 << "0123456789abcdef" << "0123456789\nabcdef";
    QTest::newRow("its own lines kept") << 64 << "Snowvane\nChecking" << "Snowvane\nChecking";
    // The ellipsis counts towards the limit: three lines of ten, then nine characters and the
    // ellipsis, so 39 of the 200 are kept.
    QTest::newRow("no more than four lines") << 10 << QString(200, QLatin1Char('x'))
                                             << "xxxxxxxxxx\nxxxxxxxxxx\nxxxxxxxxxx\nxxxxxxxxx\u2026";
    QTest::newRow("markup shows as written") << 64 << "Snowvane: <b>bold</b> & co" << "Snowvane: <b>bold</b> & co";
}

// A tip longer than the component's line length keeps what it says, broken
// onto lines, and reaches the host as written.
void TestTray::longTip()
{
    QFETCH(qint32, limit);
    QFETCH(QString, tip);
    QFETCH(QString, shown);
    WatcherFixture watcher;
    TrayNotifier tray;
    // The icon is switched on before the tip is set, and there is neither window nor menu: the tip
    // has to work without them.
    tray.setSetupSwitch1(-1);
    tray.setSetupValue1(limit);
    tray.setToolTipText(tip);
    QTRY_COMPARE(tray.face(), TrayNotifier::Face::StatusNotifier);
    QCOMPARE(hostToolTip(tray), shown); // the item's title, which hosts show as plain text
    QCOMPARE(tray.shownToolTip(), shown);
}

// The program may change its icon and tip while it runs (to say it checks,
// or cannot); a host that shows the icon shows the change.
void TestTray::iconAndTipSetLaterReachTheHost()
{
    WatcherFixture watcher;
    SetUp setUp;
    QTRY_COMPARE(setUp.tray.face(), TrayNotifier::Face::StatusNotifier);
    // The window is hidden first, since that is when the icon and its tip are all the user sees of
    // the program.
    setUp.close();
    setUp.tray.setIconPicture(disc(Qt::red));
    setUp.tray.setToolTipText(QStringLiteral("Snowvane: no answer from the station"));
    QCOMPARE(hostToolTip(setUp.tray), QStringLiteral("Snowvane: no answer from the station"));
    const Session::DBusImageList pictures = hostPictures(setUp.tray);
    QVERIFY(!pictures.isEmpty());
    // The item's pixels are ARGB in network byte order, so opaque red is ff ff 00 00. The length
    // is given because the literal holds zero bytes, at which a plain C string would end.
    QCOMPARE(pictures.at(0).pixels.left(4), QByteArray("\xff\xff\x00\x00", 4)); // opaque red
}

// The mask and the click use the same bits: 1 left, 2 right, 4 middle. A click opens the menu if
// its bit is in the mask: 2 & 1 is 0, so "left not in mask" opens nothing. The menu is offered to
// the host in the rows whose mask is 2.
void TestTray::menuButtons_data()
{
    QTest::addColumn<qint32>("buttons");
    QTest::addColumn<QString>("hostCall");
    QTest::addColumn<qint32>("click");
    QTest::addColumn<bool>("offered"); // handed to the host to draw as the icon's menu
    QTest::addColumn<bool>("popsUp");  // opened by the component on that call
    QTest::newRow("right: the host's menu") << 2 << "ContextMenu" << 2 << true << true;
    QTest::newRow("left opens menu") << 1 << "Activate" << 1 << false << true;
    QTest::newRow("left not in mask") << 2 << "Activate" << 1 << true << false;
    QTest::newRow("middle opens menu") << 4 << "SecondaryActivate" << 4 << false << true;
}

void TestTray::menuButtons()
{
    QFETCH(qint32, buttons);
    QFETCH(QString, hostCall);
    QFETCH(qint32, click);
    QFETCH(bool, offered);
    QFETCH(bool, popsUp);

    // No watcher is needed here: the calls go straight to the item under its own bus name.
    TrayNotifier tray;
    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    tray.setPopupMenu(&menu);
    tray.setSetupValue2(buttons);
    tray.setSetupSwitch1(-1);
    QCOMPARE(tray.platformMenu() == &menu, offered);
    // Compares two truth values: the Menu property must name the menu's path exactly when the menu
    // is offered. This is the host's view, beside the component's own in the line above.
    QCOMPARE(qvariant_cast<QDBusObjectPath>(HostCalls::itemProperty(itemService(tray), QStringLiteral("Menu"))).path()
                 == Session::StatusNotifierItem::kMenuPath,
             offered);

    QSignalSpy clicks(&tray, &TrayNotifier::Click);
    QSignalSpy opening(&tray, &TrayNotifier::MenuOpening);
    hostCalls(tray, hostCall);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.at(0).at(0).toInt(), click);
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
    // The window was never shown or sent to the tray, yet the call must show it and raise Restore
    // once.
    tray.RestoreFromTray();
    QVERIFY(owner.isVisible());
    QVERIFY(!(owner.windowState() & Qt::WindowMinimized));
    QCOMPARE(restored.count(), 1);
}

void TestTray::activationRestoresOnlyWhileHidden_data()
{
    QTest::addColumn<qint32>("switch2");
    QTest::addColumn<qint32>("buttons");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<bool>("restores");
    QTest::newRow("hidden, switch on") << -1 << 2 << true << true;
    QTest::newRow("shown, switch on") << -1 << 2 << false << false;
    QTest::newRow("hidden, switch off") << 0 << 2 << true << false;
    // Mask 1 gives the left click to the menu, so the activation opens that and the window stays
    // hidden, although the switch is on.
    QTest::newRow("hidden, left opens the menu") << -1 << 1 << true << false;
}

// A host's activation (its left click) restores as the double-click does on
// an XEmbed tray.
void TestTray::activationRestoresOnlyWhileHidden()
{
    QFETCH(qint32, switch2);
    QFETCH(qint32, buttons);
    QFETCH(bool, hide);
    QFETCH(bool, restores);

    WatcherFixture watcher;
    SetUp setUp;
    // Replaces what the set-up passed, which was -1 here and 2 for the mask.
    setUp.tray.setSetupSwitch2(switch2);
    setUp.tray.setSetupValue2(buttons);
    QTRY_VERIFY(setUp.tray.hostAvailable());
    if (hide) {
        setUp.close();
        QVERIFY(setUp.hidden());
    }
    // The spies start after the window is hidden, so that they count just what the activation
    // causes.
    QSignalSpy restored(&setUp.tray, &TrayNotifier::Restore);
    QSignalSpy doubleClicks(&setUp.tray, &TrayNotifier::DblClick);
    hostCalls(setUp.tray, QStringLiteral("Activate"));
    QCOMPARE(restored.count(), restores ? 1 : 0);
    // The window ends up shown if it was restored or never hidden. In the two rows that hide
    // without restoring, both parts are false.
    QCOMPARE(setUp.shown(), restores || !hide);
    QCOMPARE(doubleClicks.count(), 0); // hosts never send one
    setUp.menu.hide();
}

void TestTray::withoutTraySendToTrayMinimizes()
{
    // No watcher on this bus, and no X server: a desktop without a tray host.
    TrayNotifier tray;
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    tray.setOwnerForm(&owner);
    tray.setIconPicture(disc());
    tray.setSetupSwitch1(-1);
    QCOMPARE(tray.face(), TrayNotifier::Face::None);
    QVERIFY(!tray.hostAvailable());

    QSignalSpy restored(&tray, &TrayNotifier::Restore);
    tray.SendToTray();
    QVERIFY(owner.isVisible()); // still reachable from the taskbar
    QVERIFY(owner.windowState() & Qt::WindowMinimized);
    QCOMPARE(restored.count(), 0);

    // The user brings it back from the taskbar.
    owner.setWindowState(Qt::WindowNoState);
    // Leaving the minimized state counts as a restore, even though the tray was not involved. The
    // count must have risen by the time setWindowState returns.
    QCOMPARE(restored.count(), 1);
    owner.setWindowState(Qt::WindowMaximized); // an ordinary change is no restore
    QCOMPARE(restored.count(), 1);
}

// The usual race at login: the panel comes up after the program.
void TestTray::lateHostTakesTheIcon()
{
    SetUp setUp;
    QSignalSpy availability(&setUp.tray, &TrayNotifier::hostAvailabilityChanged);
    // Gives a registration time to happen, so that the next check does not pass merely for being
    // early.
    QTest::qWait(200);
    QVERIFY(!setUp.tray.hostAvailable());
    setUp.close();
    QVERIFY(setUp.owner.windowState() & Qt::WindowMinimized); // no tray yet: to the taskbar
    // Brings the window back from the taskbar, so that the second close starts from a shown window
    // again.
    setUp.tray.RestoreFromTray();

    WatcherFixture watcher;
    QTRY_COMPARE(setUp.tray.face(), TrayNotifier::Face::StatusNotifier);
    // One change in all: being without a host from the start is not announced, its arrival is.
    QCOMPARE(availability.count(), 1);
    QCOMPARE(availability.at(0).at(0).toBool(), true);
    QCOMPARE(watcher.items(), QStringList{itemService(setUp.tray)});
    setUp.close();
    QVERIFY(setUp.hidden()); // from now on into the tray
}

void TestTray::hostGoneWhileHiddenBringsTheWindowBack_data()
{
    using Telling = WatcherFixture::Telling;
    // The rows vary two things: what goes, the host alone or the watcher with it, and how the
    // watcher tells of it.
    QTest::addColumn<bool>("watcherQuits"); // else its host alone goes
    QTest::addColumn<WatcherFixture::Telling>("telling");
    QTest::newRow("panel with its watcher crashes") << true << Telling::Signals;
    QTest::newRow("host goes, watcher stays") << false << Telling::Signals;
    QTest::newRow("named host goes, watcher signals") << false << Telling::NamesAndSignals;
    // Plasma's shell dies: kded5's watcher says nothing, and still "registered".
    QTest::newRow("named host goes, watcher says nothing (KDE)") << false << Telling::NamesOnly;
}

void TestTray::hostGoneWhileHiddenBringsTheWindowBack()
{
    QFETCH(bool, watcherQuits);
    QFETCH(WatcherFixture::Telling, telling);
    const auto makeWatcher = [telling] {
        return std::make_unique<WatcherFixture>(WatcherFixture::Readiness::Ready, true, telling);
    };
    // Held by pointer so that it can go in mid-test, and declared before the set-up so that at the
    // end it outlives the tray.
    auto watcher = makeWatcher();
    SetUp setUp;
    QTRY_VERIFY(setUp.tray.hostAvailable());
    setUp.close();
    QVERIFY(setUp.hidden());

    QSignalSpy restored(&setUp.tray, &TrayNotifier::Restore);
    if (watcherQuits)
        watcher.reset();
    else
        watcher->setHost(false);
    // Nothing in the test asks for the window here. It has to come back by itself, or the user
    // would have no way to reach it.
    QTRY_VERIFY(setUp.shown());
    QCOMPARE(restored.count(), 1); // as after any restore: the program sets TrayMode 0
    QVERIFY(!setUp.tray.hostAvailable());
    setUp.close(); // nowhere to hide: to the taskbar
    QVERIFY(setUp.owner.windowState() & Qt::WindowMinimized);
    setUp.tray.RestoreFromTray();

    // The host comes back, and the icon with it.
    if (watcherQuits)
        watcher = makeWatcher();
    else
        watcher->setHost(true);
    QTRY_COMPARE(setUp.tray.face(), TrayNotifier::Face::StatusNotifier);
    // Where the watcher quit, this is a new fixture, so the icon must have registered itself
    // again. In the other rows it must be listed once, not twice.
    QCOMPARE(watcher->items(), QStringList{itemService(setUp.tray)});
    setUp.close();
    QVERIFY(setUp.hidden());
}

void TestTray::hostGoneWhileShownChangesNothing()
{
    auto watcher = std::make_unique<WatcherFixture>();
    SetUp setUp;
    QTRY_VERIFY(setUp.tray.hostAvailable());
    QSignalSpy restored(&setUp.tray, &TrayNotifier::Restore);
    watcher.reset();
    QTRY_VERIFY(!setUp.tray.hostAvailable());
    // A mistaken restore could come a little after the loss of the host, so the count is taken
    // after a pause.
    QTest::qWait(100);
    QCOMPARE(restored.count(), 0);
    QVERIFY(setUp.shown());
}

void TestTray::iconIsHarmlessAfterOwnerAndMenuAreGone()
{
    WatcherFixture watcher;
    TrayNotifier tray;
    // On the heap, so that both can be deleted before the tray. SetUp would not do, as its window
    // and menu live as long as its tray.
    auto* owner = new QWidget;
    auto* menu = new QMenu;
    menu->addAction(QStringLiteral("E&xit"));
    Snowvane::setUpTray(tray, owner, disc(), menu);
    tray.setTrayMode(1);
    QTRY_VERIFY(tray.hostAvailable());
    delete menu;
    delete owner;

    QCOMPARE(tray.platformMenu(), nullptr);
    QVERIFY(tray.hostAvailable()); // the icon stays
    // hostMenuLabels also returns an empty list for a failed call, so this shows that no label
    // reaches the host, not that the call succeeded.
    QVERIFY(hostMenuLabels(tray).isEmpty());
    QSignalSpy restored(&tray, &TrayNotifier::Restore);
    for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"})
        hostCalls(tray, QLatin1String(method));
    // A click on entry 1 from a host that still shows the old menu. The reply is not checked; what
    // counts is that the program carries on.
    HostCalls::menuCall(itemService(tray), QStringLiteral("Event"),
                        {1, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    tray.RestoreFromTray();
    tray.SendToTray();
    // Lets queued work run, so that a late Restore or a use of the deleted objects would show
    // within the test.
    QTest::qWait(50);
    QCOMPARE(restored.count(), 0);
}

// Makes the QApplication that the windows and menus need. The moc file is included below because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestTray)
#include "test_tray.moc"
