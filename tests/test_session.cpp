// SPDX-License-Identifier: GPL-3.0-or-later
// What talks to the desktop session: one instance per session, the
// StatusNotifierItem tray icon and its menu. On a private session bus, with a
// stand-in watcher where a misbehaving one is the point.
#include "session/dbusmenuexporter.h"
#include "session/dbustypes.h"
#include "session/singleinstance.h"
#include "session/statusnotifieritem.h"
#include "tests/support/watcherfixture.h"

#include <QAction>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using namespace Session;
using State = StatusNotifierItem::State;

namespace {

// The bus name the instances compete for. It differs from the id makeItem() gives the tray icon.
const QString kAppId = QStringLiteral("org.snowvane.SnowvaneTest");

QIcon twoSizedIcon()
{
    QIcon icon;
    // At size 16 the white square covers pixels 4 to 11, at size 32 pixels 8 to 23. The corner is
    // therefore clear and the middle white at both sizes, which hostReadsIconTipAndNames() relies
    // on.
    for (const int size : {16, 32}) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // The painter is a temporary that ends with this statement, so the drawing is finished
        // before the image is made into a pixmap.
        QPainter(&image).fillRect(size / 4, size / 4, size / 2, size / 2, Qt::white);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// A fresh connection to the session bus, as another process would have.
QDBusConnection otherProcess(const QString& name)
{
    // Each name gives a connection with its own address on the bus, while a name already in use
    // gives the existing one back. So the callers use different names and disconnect them when
    // done.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// The program's first start and a second one, from another process.
struct TwoStarts
{
    SingleInstance first{kAppId};
    // Needs its own connection, because a bus name belongs to a connection: over a shared one both
    // starts would look like the same owner.
    SingleInstance second{kAppId, nullptr, otherProcess(QStringLiteral("second"))};

    // The actions are set before claimed() is called, so they are known by the time the name can
    // be found on the bus.
    explicit TwoStarts(const QStringList& actions = {}) { first.setActions(actions); }
    // Drops the name "second", so that the next test's TwoStarts gets a new connection under it.
    ~TwoStarts() { QDBusConnection::disconnectFromBus(QStringLiteral("second")); }
    // The order decides the roles. && evaluates the left side first, so first has the name before
    // second asks for it.
    bool claimed() { return first.claim() == SingleInstance::Role::First && second.claim() == SingleInstance::Role::Second; }
};

DBusMenuLayout menuLayout(const QString& service)
{
    // Asks from the root, id 0, to any depth, -1, and for all properties, which is what an empty
    // list means.
    const QDBusMessage reply =
        HostCalls::menuCall(service, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    DBusMenuLayout layout;
    // A good reply holds the revision and the layout. On an error the layout stays as it was made,
    // and the caller's comparisons fail.
    if (reply.arguments().size() == 2)
        qvariant_cast<QDBusArgument>(reply.arguments().at(1)) >> layout;
    return layout;
}

// Counts a bus signal, which Qt D-Bus connects to a slot by name.
class BusSignalCounter : public QObject
{
    Q_OBJECT

public:
    int count = 0;

public slots:
    // Must stay a slot without parameters, as it is connected through SLOT(hit()) and found by
    // that text when the program runs.
    void hit() { ++count; }
};

// A tray host on a thread and a connection of its own that keeps asking an
// item for its icon and its menu, without waiting for the answers, until it
// is told to stop or has asked kMostCalls times.
class BusyHost : public QThread
{
public:
    // Far above the 500 calls the test waits for, so the host is still busy then, yet the thread
    // ends by itself if it is never stopped.
    static constexpr int kMostCalls = 20'000;

    explicit BusyHost(const QString& service)
        : m_service(service)
    {
    }
    // A QThread must not be destroyed while it runs. Waiting here, and not in the base class, also
    // keeps the members alive for as long as run() uses them.
    ~BusyHost() override
    {
        m_stop = true;
        wait();
    }
    // The calls sent, answered or not. Read from the test's thread while run() counts, hence the
    // atomic.
    int calls() const { return m_calls; }

protected:
    void run() override
    {
        // The object's address keeps the names of hosts that live at the same time apart.
        const QString name = QStringLiteral("busy-host-%1").arg(quintptr(this));
        {
            // Kept in a block of its own, so that this handle is gone before the connection is
            // dropped by name below.
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            QDBusMessage icon = QDBusMessage::createMethodCall(m_service, StatusNotifierItem::kItemPath,
                                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("Get"));
            icon << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
            QDBusMessage menu = QDBusMessage::createMethodCall(m_service, StatusNotifierItem::kMenuPath,
                                                               QStringLiteral("com.canonical.dbusmenu"),
                                                               QStringLiteral("GetLayout"));
            menu << 0 << -1 << QStringList();
            while (!m_stop && m_calls < kMostCalls) {
                // Takes turns: call 0 asks for the icon, call 1 for the menu, call 2 for the icon
                // again. send() does not wait for an answer, so calls pile up at the item.
                bus.send(m_calls % 2 ? menu : icon);
                if (++m_calls % 64 == 0)
                    QThread::usleep(200); // about as fast as the bus takes them
            }
        }
        QDBusConnection::disconnectFromBus(name);
    }

private:
    const QString m_service;
    // Set by the destructor in another thread, and seen by run() before its next call.
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_calls = 0;
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // One instance per session.
    void firstClaimsSecondForwards();
    void actionsReachTheFirst();
    void unknownActionIsRefused();
    void releasedNameGoesToTheNextStart();
    void withoutABusEachRunsAlone();

    // The tray icon.
    void lateWatcherGetsTheItem();
    void notReadyWatcherIsAskedAgain();
    void newWatcherOwnerGetsItAgain();
    void hostComesAndGoes_data();
    void hostComesAndGoes();
    void droppedItemRegistersAgain_data();
    void droppedItemRegistersAgain();
    void refusingWatcherIsLeftAfterAFewTries_data();
    void refusingWatcherIsLeftAfterAFewTries();
    void hostReadsIconTipAndNames();
    void iconAndTipChangesReachTheHost();
    void hostActivations_data();
    void hostActivations();
    void disabledItemLeavesTheBus();
    void itemGoesWhileAHostReadsIt();

    // Its menu.
    void menuLayoutAndClicks();
    void menuLabels_data();
    void menuLabels();
    void menuCallsFromAnyCaller_data();
    void menuCallsFromAnyCaller();

private:
    // Not a slot, or Qt Test would run it as a test. The pointer lets a test end the item at a
    // moment of its choosing.
    std::unique_ptr<StatusNotifierItem> makeItem();
};

void TestSession::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run in a session bus of its own (dbus-run-session)");
    // Qt D-Bus can only send and read the program's own structures, such as a group of menu
    // events, once their types are registered.
    registerDBusTypes();
}

std::unique_ptr<StatusNotifierItem> TestSession::makeItem()
{
    auto item = std::make_unique<StatusNotifierItem>();
    item->setId(QStringLiteral("org.snowvane.Snowvane"));
    item->setTitle(QStringLiteral("Snowvane"));
    item->setIcon(twoSizedIcon());
    item->setToolTip(QStringLiteral("Snowvane"));
    // Comes last: enabling puts the item on the bus, and a host that sees it there should find its
    // id, icon and tip already set.
    item->setEnabled(true);
    return item;
}

void TestSession::firstClaimsSecondForwards()
{
    TwoStarts starts;
    QVERIFY(starts.claimed());
    QSignalSpy activated(&starts.first, &SingleInstance::activated);
    QString error;
    QVERIFY2(starts.second.activate({{QStringLiteral("activation-token"), QStringLiteral("t1")}}, &error), qPrintable(error));
    // Compared without waiting: by the time activate() returns in the second start, the first has
    // had the call.
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toMap().value(QStringLiteral("activation-token")).toString(), QStringLiteral("t1"));

    // The freedesktop interface, as the desktop's launcher calls it.
    const QDBusMessage reply = HostCalls::call(kAppId, starts.first.objectPath(),
                                               QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"),
                                               {QVariantMap()});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // A direct call to the interface raises the same signal as a second start does.
    QCOMPARE(activated.count(), 2);
}

void TestSession::actionsReachTheFirst()
{
    // Only the actions named here are known to the first instance.
    TwoStarts starts({QStringLiteral("options")});
    QVERIFY(starts.claimed());
    QSignalSpy actions(&starts.first, &SingleInstance::actionActivated);
    const QVariantMap options{{QStringLiteral("school"), QStringLiteral("HILLCREST")}, {QStringLiteral("start"), true}};
    QString error;
    // The action takes a list of parameters, and here the one parameter is itself a map, so the
    // options arrive nested one level down.
    QVERIFY2(starts.second.activateAction(QStringLiteral("options"), {options}, {}, &error), qPrintable(error));
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.at(0).at(0).toString(), QStringLiteral("options"));
    const QVariantList parameters = actions.at(0).at(1).toList();
    QCOMPARE(parameters.size(), 1);
    const QVariantMap received = parameters.constFirst().toMap();
    QCOMPARE(received.value(QStringLiteral("school")).toString(), QStringLiteral("HILLCREST"));
    // The value must still be a true boolean after crossing the bus inside two containers.
    QCOMPARE(received.value(QStringLiteral("start")).toBool(), true);
}

void TestSession::unknownActionIsRefused()
{
    TwoStarts starts({QStringLiteral("options")});
    QVERIFY(starts.claimed());
    QSignalSpy actions(&starts.first, &SingleInstance::actionActivated);
    QString error;
    QVERIFY(!starts.second.activateAction(QStringLiteral("format-disk"), {}, {}, &error));
    // The message has to name the action, so that whoever started the program can see what was
    // refused.
    QVERIFY2(error.contains(QLatin1String("format-disk")), qPrintable(error));
    // The refusal comes before the signal, so nothing in the program acts on a name it does not
    // know.
    QCOMPARE(actions.count(), 0);
}

void TestSession::releasedNameGoesToTheNextStart()
{
    auto first = std::make_unique<SingleInstance>(kAppId);
    QCOMPARE(first->claim(), SingleInstance::Role::First);
    first->release();
    // Checked at once: after release() the name is already free for the next start.
    QVERIFY(!HostCalls::nameHasOwner(kAppId));
    auto next = std::make_unique<SingleInstance>(kAppId, nullptr, otherProcess(QStringLiteral("next")));
    QCOMPARE(next->claim(), SingleInstance::Role::First);
    SingleInstance later(kAppId, nullptr, otherProcess(QStringLiteral("later")));
    QCOMPARE(later.claim(), SingleInstance::Role::Second);
    // Ends the instance without release(), so this tests that the destructor gives the name up.
    next.reset(); // an instance that ends gives the name up
    QVERIFY(!HostCalls::nameHasOwner(kAppId));
    // claim() may be asked again: the instance that was second gets the name now that nobody holds
    // it.
    QCOMPARE(later.claim(), SingleInstance::Role::First);
    later.release();
    QDBusConnection::disconnectFromBus(QStringLiteral("next"));
    QDBusConnection::disconnectFromBus(QStringLiteral("later"));
}

void TestSession::withoutABusEachRunsAlone()
{
    // Asking for a connection by a name that was never connected gives one that is not connected,
    // the same as having no bus.
    SingleInstance alone(kAppId, nullptr, QDBusConnection(QStringLiteral("no such connection")));
    // A role of its own, apart from First: the program may run, but it holds no name and can
    // forward nothing, so activate() fails.
    QCOMPARE(alone.claim(), SingleInstance::Role::Alone);
    QString error;
    QVERIFY(!alone.activate({}, &error));
}

void TestSession::lateWatcherGetsTheItem()
{
    auto item = makeItem();
    QCOMPARE(item->state(), State::NoWatcher);
    QVERIFY(HostCalls::nameHasOwner(item->serviceName())); // offered all the same

    WatcherFixture watcher;
    // The item was enabled before any watcher existed, so it has to notice the watcher's name
    // appear and register then.
    QTRY_COMPARE(item->state(), State::Shown);
    QCOMPARE(watcher.items(), QStringList{item->serviceName()});
}

void TestSession::notReadyWatcherIsAskedAgain()
{
    auto item = makeItem();
    // The watcher owns its name but does not yet offer its object, as a panel does that is still
    // starting.
    WatcherFixture watcher(WatcherFixture::Readiness::NameOnly);
    QTRY_VERIFY(item->state() == State::Registering);
    QTest::qWait(600); // the first answers are "no such object"
    // These failures must not count as a refusal: the item keeps trying.
    QCOMPARE(item->state(), State::Registering);
    QVERIFY(watcher.items().isEmpty());
    watcher.becomeReady();
    // This test leaves the item's own retry delays as they are, so it allows them plenty of time.
    QTRY_COMPARE_WITH_TIMEOUT(item->state(), State::Shown, 15000);
    QCOMPARE(watcher.items(), QStringList{item->serviceName()});
}

void TestSession::newWatcherOwnerGetsItAgain()
{
    auto item = makeItem();
    auto watcher = std::make_unique<WatcherFixture>();
    QTRY_COMPARE(item->state(), State::Shown);
    watcher.reset(); // the panel goes
    QTRY_COMPARE(item->state(), State::NoWatcher);

    WatcherFixture again; // and comes back
    QTRY_COMPARE(item->state(), State::Shown);
    // Each watcher keeps its own list, so the item is in this one only if it registered afresh.
    QCOMPARE(again.items(), QStringList{item->serviceName()});

    // A watcher that takes the name over from a running one is told too.
    WatcherFixture replacement;
    // The watcher before it is still running here, so the item sees the owner change and may never
    // see the name without one.
    QTRY_COMPARE(replacement.items(), QStringList{item->serviceName()});
    QTRY_COMPARE(item->state(), State::Shown);
}

void TestSession::hostComesAndGoes_data()
{
    using Telling = WatcherFixture::Telling;
    QTest::addColumn<WatcherFixture::Telling>("telling");
    QTest::addColumn<bool>("hostFirst"); // a host draws the items from the start
    QTest::newRow("watcher is the host (GNOME)") << Telling::Signals << false;
    QTest::newRow("named host, watcher signals (XFCE, waybar)") << Telling::NamesAndSignals << false;
    // Before any host's name is seen, KDE's watcher can only be taken at its word.
    QTest::newRow("named host, watcher always says registered (KDE)") << Telling::NamesOnly << true;
}

void TestSession::hostComesAndGoes()
{
    QFETCH(WatcherFixture::Telling, telling);
    QFETCH(bool, hostFirst);
    auto item = makeItem();
    WatcherFixture watcher(WatcherFixture::Readiness::Ready, hostFirst, telling);
    if (!hostFirst) {
        // Registered with a watcher but drawn by nobody: a state apart from Shown, for no icon can
        // be seen.
        QTRY_COMPARE(item->state(), State::NoHost);
        watcher.setHost(true);
    }
    QTRY_COMPARE(item->state(), State::Shown);
    // Starts only now, so the changes made while registering are not in the list compared below.
    QSignalSpy changes(item.get(), &StatusNotifierItem::stateChanged);
    watcher.setHost(false);
    QTRY_COMPARE(item->state(), State::NoHost);
    watcher.setHost(true); // a host comes back
    QTRY_COMPARE(item->state(), State::Shown);
    watcher.setHost(false);
    QTRY_COMPARE(item->state(), State::NoHost);
    // Time for a repeated change to show itself, as when a watcher tells the same thing in two
    // ways.
    QTest::qWait(100);
    QList<State> seen;
    for (const QList<QVariant>& change : std::as_const(changes))
        seen << change.at(0).value<State>();
    // Off, on and off again make three entries. A host's going that was reported twice must not
    // add a fourth.
    QCOMPARE(seen, (QList<State>{State::NoHost, State::Shown, State::NoHost})); // each change once
}

// A watcher that lets go of the item while it is on the bus (GNOME's
// extension, when it fails to set it up) gets it again: else the icon is gone
// for good. Meanwhile the item is not shown, so the window is not left hidden
// in a tray without the icon.
void TestSession::droppedItemRegistersAgain_data()
{
    QTest::addColumn<QString>("named"); // NAME: the item's bus name, UNIQUE: its connection's
    QTest::addColumn<bool>("ours");
    QTest::newRow("by its bus name (GNOME)") << u"NAME"_s << true;
    QTest::newRow("by bus name and path (KDE)") << u"NAME/StatusNotifierItem"_s << true;
    QTest::newRow("by connection and path") << u"UNIQUE@/StatusNotifierItem"_s << true;
    // The item's name is the beginning of this one, so comparing only the beginnings would wrongly
    // take the drop as ours.
    QTest::newRow("another item, its name longer") << u"NAME0"_s << false;
    QTest::newRow("another connection's item") << u"UNIQUE0/StatusNotifierItem"_s << false;
}

void TestSession::droppedItemRegistersAgain()
{
    QFETCH(QString, named);
    QFETCH(bool, ours);
    auto item = makeItem();
    // Short delays, so that registering again takes milliseconds here.
    item->setRetryDelays(std::chrono::milliseconds(10), std::chrono::milliseconds(80));
    WatcherFixture watcher;
    QTRY_COMPARE(item->state(), State::Shown);
    // The address the bus gave the connection, of the form ":1.5". Some watchers name items by it
    // and not by the name the item chose.
    const QString unique = QDBusConnection::sessionBus().interface()->serviceOwner(item->serviceName());
    QSignalSpy changes(item.get(), &StatusNotifierItem::stateChanged);

    // If the connection is ":1.5", then "UNIQUE@/StatusNotifierItem" becomes
    // ":1.5@/StatusNotifierItem". replace() changes the fetched text in place, which is fine as it
    // is not used again.
    watcher.drop(named.replace(u"NAME"_s, item->serviceName()).replace(u"UNIQUE"_s, unique));
    if (!ours) {
        QTest::qWait(200); // ten times the wait before registering again
        // The one attempt is the first registration: a drop of someone else's item causes no
        // other.
        QCOMPARE(watcher.attempts(), 1);
        QVERIFY(changes.isEmpty());
        return;
    }
    QTRY_COMPARE(watcher.attempts(), 2);
    QTRY_COMPARE(item->state(), State::Shown);
    // The first change must be away from Shown, so the program learns that the icon has gone
    // before it is back.
    QCOMPARE(changes.constFirst().at(0).value<State>(), State::Registering);
    QCOMPARE(watcher.items(), QStringList{item->serviceName()});
}

// Whether it refuses the item or takes it and drops it every time.
void TestSession::refusingWatcherIsLeftAfterAFewTries_data()
{
    QTest::addColumn<WatcherFixture::Readiness>("readiness");
    // The two rows fail in different places: here registering itself fails, while in the next it
    // succeeds and the item is dropped afterwards.
    QTest::newRow("refuses") << WatcherFixture::Readiness::Refusing;
    QTest::newRow("drops what it takes") << WatcherFixture::Readiness::Dropping;
}

void TestSession::refusingWatcherIsLeftAfterAFewTries()
{
    QFETCH(WatcherFixture::Readiness, readiness);
    auto item = makeItem();
    item->setRetryDelays(std::chrono::milliseconds(10), std::chrono::milliseconds(80)); // not the user's seconds
    WatcherFixture watcher(readiness);
    QTRY_COMPARE_WITH_TIMEOUT(item->state(), State::Refused, 60000);
    // Both kinds of failure use up the same count. If a success that is followed by a drop started
    // it afresh, the item and a dropping watcher would go on for ever.
    QCOMPARE(watcher.attempts(), StatusNotifierItem::kRegisterAttempts);
    // A second is far longer than both delays set above, so another attempt would have been seen
    // by now.
    QTest::qWait(1000);
    QCOMPARE(watcher.attempts(), StatusNotifierItem::kRegisterAttempts); // and then left alone
}

void TestSession::hostReadsIconTipAndNames()
{
    auto item = makeItem();
    const QString service = item->serviceName();
    QCOMPARE(HostCalls::itemProperty(service, QStringLiteral("Id")).toString(), QStringLiteral("org.snowvane.Snowvane"));
    QCOMPARE(HostCalls::itemProperty(service, QStringLiteral("Title")).toString(), QStringLiteral("Snowvane"));
    QCOMPARE(HostCalls::itemProperty(service, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    QCOMPARE(HostCalls::itemProperty(service, QStringLiteral("Category")).toString(), QStringLiteral("ApplicationStatus"));
    // False tells the host that a left click is to activate the item and not to open its menu.
    QCOMPARE(HostCalls::itemProperty(service, QStringLiteral("ItemIsMenu")).toBool(), false);
    // Without actions, there is no menu to offer.
    QCOMPARE(qvariant_cast<QDBusObjectPath>(HostCalls::itemProperty(service, QStringLiteral("Menu"))).path(),
             QStringLiteral("/NO_DBUSMENU"));

    DBusToolTip tip;
    // Structures arrive unread inside a QDBusArgument, and the >> for the type takes them apart in
    // order.
    qvariant_cast<QDBusArgument>(HostCalls::itemProperty(service, QStringLiteral("ToolTip"))) >> tip;
    QCOMPARE(tip.title, QStringLiteral("Snowvane"));

    DBusImageList images;
    qvariant_cast<QDBusArgument>(HostCalls::itemProperty(service, QStringLiteral("IconPixmap"))) >> images;
    QCOMPARE(images.size(), 2);
    QCOMPARE(images.at(0).width, 32); // largest first
    QCOMPARE(images.at(1).width, 16);
    for (const DBusImage& image : std::as_const(images)) {
        // Four bytes for each pixel: 32 * 32 * 4 = 4096 for the large image and 16 * 16 * 4 = 1024
        // for the small one.
        QCOMPARE(image.pixels.size(), image.width * image.height * 4);
        // ARGB in network byte order: the corner is clear, the middle opaque white.
        const auto pixel = [&](int x, int y) { return image.pixels.mid((y * image.width + x) * 4, 4); };
        QCOMPARE(pixel(0, 0), QByteArray(4, '\0'));
        // In the 32-pixel image this is pixel 16, 16, at byte (16 * 32 + 16) * 4 = 2112, well
        // inside the white square.
        QCOMPARE(pixel(image.width / 2, image.height / 2), QByteArray(4, '\xff'));
    }
}

void TestSession::iconAndTipChangesReachTheHost()
{
    auto item = makeItem();
    const QString service = item->serviceName();
    QDBusConnection bus = QDBusConnection::sessionBus();
    BusSignalCounter icons;
    BusSignalCounter tips;
    // The signals are taken from the bus, as a host would get them, and not from the item's own Qt
    // signals.
    QVERIFY(bus.connect(service, StatusNotifierItem::kItemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                        QStringLiteral("NewIcon"), &icons, SLOT(hit())));
    QVERIFY(bus.connect(service, StatusNotifierItem::kItemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                        QStringLiteral("NewToolTip"), &tips, SLOT(hit())));

    // A size the first icon does not have, so the icon read back below cannot be mistaken for the
    // old one.
    QImage red(22, 22, QImage::Format_ARGB32);
    red.fill(Qt::red);
    item->setIcon(QIcon(QPixmap::fromImage(red)));
    item->setToolTip(QStringLiteral("Snowvane: not checking"));
    // Exactly one signal for one change: every signal makes a host read the whole icon again.
    QTRY_COMPARE(icons.count, 1);
    QTRY_COMPARE(tips.count, 1);

    DBusImageList images;
    qvariant_cast<QDBusArgument>(HostCalls::itemProperty(service, QStringLiteral("IconPixmap"))) >> images;
    // The new icon replaces the old sizes and is not added to them.
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.at(0).width, 22);
    // Opaque red as alpha, red, green, blue. The length is given because the zero bytes would
    // otherwise end the text early.
    QCOMPARE(images.at(0).pixels.left(4), QByteArray("\xff\xff\x00\x00", 4));
    DBusToolTip tip;
    qvariant_cast<QDBusArgument>(HostCalls::itemProperty(service, QStringLiteral("ToolTip"))) >> tip;
    QCOMPARE(tip.title, QStringLiteral("Snowvane: not checking"));
}

void TestSession::hostActivations_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("activated");
    QTest::addColumn<int>("secondary");
    QTest::addColumn<int>("context");
    QTest::newRow("left click") << "Activate" << 1 << 0 << 0;
    QTest::newRow("middle click") << "SecondaryActivate" << 0 << 1 << 0;
    QTest::newRow("menu without dbusmenu") << "ContextMenu" << 0 << 0 << 1;
    // Scrolling is answered like the other calls but raises none of the signals.
    QTest::newRow("scroll") << "Scroll" << 0 << 0 << 0;
}

void TestSession::hostActivations()
{
    QFETCH(QString, method);
    QFETCH(int, activated);
    QFETCH(int, secondary);
    QFETCH(int, context);
    auto item = makeItem();
    QSignalSpy primary(item.get(), &StatusNotifierItem::activated);
    QSignalSpy middle(item.get(), &StatusNotifierItem::secondaryActivated);
    QSignalSpy menu(item.get(), &StatusNotifierItem::contextMenuRequested);
    // Scroll takes a distance and a direction, the other methods a place on the screen. With the
    // wrong types the bus would find no such method.
    const QVariantList arguments = method == QLatin1String("Scroll") ? QVariantList{3, QStringLiteral("vertical")}
                                                                      : QVariantList{120, 740};
    QCOMPARE(HostCalls::itemCall(item->serviceName(), method, arguments).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(primary.count(), activated);
    QCOMPARE(middle.count(), secondary);
    QCOMPARE(menu.count(), context);
    for (QSignalSpy* spy : {&primary, &middle, &menu}) {
        // Only a signal that was raised has a place to compare, and it must be the one the host
        // sent. For scrolling nothing is left to check here.
        if (!spy->isEmpty())
            QCOMPARE(spy->at(0).at(0).toPoint(), QPoint(120, 740));
    }
}

void TestSession::disabledItemLeavesTheBus()
{
    auto item = makeItem();
    WatcherFixture watcher;
    QTRY_COMPARE(item->state(), State::Shown);
    // Kept from before the item is disabled, to ask the bus about the name the item had then.
    const QString service = item->serviceName();
    item->setEnabled(false);
    QCOMPARE(item->state(), State::Off);
    // The state changes at once, but the name's going is waited for, as is the watcher's noticing
    // it.
    QTRY_VERIFY(!HostCalls::nameHasOwner(service));
    QTRY_VERIFY(watcher.items().isEmpty());
    item->setEnabled(true);
    QTRY_COMPARE(item->state(), State::Shown);
    // The name is asked for again, so the item is free to come back under another one.
    QCOMPARE(watcher.items(), QStringList{item->serviceName()});
}

// A host reading the icon and the menu while the item goes: the calls that
// reach it then are answered, or refused once it has gone, and the program
// goes on. The item lets its connection go only once no call can reach its
// objects any more.
void TestSession::itemGoesWhileAHostReadsIt()
{
    QAction show(QStringLiteral("&Show/Hide Snowvane"));
    // Where the item's end falls among the calls is a matter of timing, so it is tried several
    // times.
    for (int round = 0; round < 8; ++round) {
        auto item = makeItem();
        item->setMenu({&show});
        BusyHost host(item->serviceName());
        host.start();
        // This wait also runs the event loop in which the test's thread can work on the calls
        // while the host sends more.
        QTRY_VERIFY(host.calls() > 500);
        QTest::qWait(5); // answering some of them
        // The host is still sending here. It is stopped only at the end of the round, so calls
        // arrive before, during and after the item's end.
        item.reset();
        QTest::qWait(5);
    }
    // Another item still gets the watcher's answer.
    auto item = makeItem();
    WatcherFixture watcher;
    // If an old item had left the shared connection or the bus name in a bad state, this one would
    // not get as far as Shown.
    QTRY_COMPARE(item->state(), State::Shown);
}

void TestSession::menuLayoutAndClicks()
{
    auto item = makeItem();
    QAction show(QStringLiteral("&Show/Hide Snowvane"));
    QAction exit(QStringLiteral("E&xit"));
    QAction disabled(QStringLiteral("Dis&abled"));
    disabled.setEnabled(false);
    item->setMenu({&show, &exit, &disabled});
    const QString service = item->serviceName();
    // With actions set, the item offers its real menu path in place of the one that stands for no
    // menu.
    QCOMPARE(qvariant_cast<QDBusObjectPath>(HostCalls::itemProperty(service, QStringLiteral("Menu"))).path(),
             StatusNotifierItem::kMenuPath);

    const DBusMenuLayout layout = menuLayout(service);
    QCOMPARE(layout.id, 0);
    QCOMPARE(layout.properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
    // The children are numbered from 1 in the order given to setMenu(): Show/Hide is 1, Exit is 2
    // and Disabled is 3. The clicks below use these ids, and 0 is the root.
    QCOMPARE(layout.children.size(), 3);
    QCOMPARE(layout.children.at(0).properties.value(QStringLiteral("label")).toString(),
             QStringLiteral("_Show/Hide Snowvane"));
    QCOMPARE(layout.children.at(1).properties.value(QStringLiteral("label")).toString(), QStringLiteral("E_xit"));
    QCOMPARE(layout.children.at(2).properties.value(QStringLiteral("enabled")).toBool(), false);

    QSignalSpy opening(item.get(), &StatusNotifierItem::menuAboutToShow);
    QCOMPARE(HostCalls::menuCall(service, QStringLiteral("AboutToShow"), {0}).type(), QDBusMessage::ReplyMessage);
    // Hosts announce that they are about to open the menu, which gives the program a last chance
    // to bring it up to date.
    QCOMPARE(opening.count(), 1);

    QSignalSpy shown(&show, &QAction::triggered);
    QSignalSpy exited(&exit, &QAction::triggered);
    QSignalSpy refused(&disabled, &QAction::triggered);
    // The event's data and time mean nothing to a click, but the method's signature demands them:
    // a variant and an unsigned number, hence 0u.
    const auto click = [&](int id) {
        return HostCalls::menuCall(service, QStringLiteral("Event"),
                                   {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    };
    QCOMPARE(click(2).type(), QDBusMessage::ReplyMessage);
    // The reply may come before the action has run, so the action is waited for while the reply is
    // checked directly.
    QTRY_COMPARE(exited.count(), 1);
    QCOMPARE(shown.count(), 0);
    // Hosts built on libdbusmenu send their clicks in groups.
    const Session::DBusMenuEventList group{{1, QStringLiteral("clicked"), QDBusVariant(0), 0u},
                                           {99, QStringLiteral("clicked"), QDBusVariant(0), 0u}};
    const QDBusMessage unknown = HostCalls::menuCall(service, QStringLiteral("EventGroup"), {QVariant::fromValue(group)});
    QVERIFY2(unknown.type() == QDBusMessage::ReplyMessage, qPrintable(unknown.errorMessage()));
    // The reply lists the ids that were not found. An unknown id in the group does not keep the
    // click on item 1 from working.
    QCOMPARE(qdbus_cast<QList<int>>(unknown.arguments().value(0)), QList<int>{99});
    QTRY_COMPARE(shown.count(), 1);
    click(3);
    click(99); // no such item
    HostCalls::menuCall(service, QStringLiteral("Event"),
                        {1, QStringLiteral("hovered"), QVariant::fromValue(QDBusVariant(0)), 0u});
    // Three events that must do nothing have been sent. Without this pause the counts could be
    // read before a wrong action had run.
    QTest::qWait(100);
    QCOMPARE(refused.count(), 0);
    // Still the one click from the group: hovering over an item does not run it.
    QCOMPARE(shown.count(), 1);

    // A caption changed while running reaches the host's next look.
    QSignalSpy changed(&item->menu(), &DBusMenuExporter::layoutChanged);
    show.setText(QStringLiteral("&Show Snowvane"));
    // One change of text gives one signal, raised before setText() returns, and the menu need not
    // be set again.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(menuLayout(service).children.at(0).properties.value(QStringLiteral("label")).toString(),
             QStringLiteral("_Show Snowvane"));
}

void TestSession::menuLabels_data()
{
    QTest::addColumn<QString>("qt");
    QTest::addColumn<QString>("dbusmenu");
    QTest::newRow("access key") << "E&xit" << "E_xit";
    QTest::newRow("first letter") << "&Show/Hide Snowvane" << "_Show/Hide Snowvane";
    // Qt writes a plain ampersand as two. dbusmenu gives it no special meaning, so a single one is
    // left.
    QTest::newRow("ampersand") << "Fish && Chips" << "Fish & Chips";
    // dbusmenu marks the access key with an underscore, so one that belongs to the text has to be
    // doubled.
    QTest::newRow("underscore") << "snake_case" << "snake__case";
    QTest::newRow("plain") << "Exit" << "Exit";
}

void TestSession::menuLabels()
{
    QFETCH(QString, qt);
    QFETCH(QString, dbusmenu);
    QCOMPARE(dbusMenuLabel(qt), dbusmenu);
}

// Whatever a caller on the bus sends the menu, it is answered at once, and
// a flood of clicks runs an item's action once.
void TestSession::menuCallsFromAnyCaller_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error"); // the error's name; empty: a reply
    QTest::addColumn<int>("shows");     // times Show/Hide's action runs
    // Makes a list of count equal events, by default for item 1, which is Show/Hide. The whole
    // list travels in one call.
    const auto clicks = [](int count, int id = 1) {
        return QVariant::fromValue(
            Session::DBusMenuEventList(count, {id, QStringLiteral("clicked"), QDBusVariant(0), 0u}));
    };
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    QTest::newRow("a property") << "GetProperty" << QVariantList{1, QStringLiteral("label")} << "" << 0;
    QTest::newRow("a property of no item") << "GetProperty" << QVariantList{99, QStringLiteral("label")} << invalid << 0;
    QTest::newRow("no such property") << "GetProperty" << QVariantList{1, QStringLiteral("icon-name")} << invalid << 0;
    // Item 3 exists but is a separator. Asking for a label it does not have is an error, as it is
    // for an item that does not exist.
    QTest::newRow("a separator's label") << "GetProperty" << QVariantList{3, QStringLiteral("label")} << invalid << 0;
    QTest::newRow("one click in a group") << "EventGroup" << QVariantList{clicks(1)} << "" << 1;
    QTest::newRow("10,000 clicks in a group") << "EventGroup" << QVariantList{clicks(10'000)} << "" << 1;
    // The size shows that the work is done once for the group: an action run for each click would
    // be counted 100,000 times.
    QTest::newRow("100,000 clicks in a group") << "EventGroup" << QVariantList{clicks(100'000)} << "" << 1;
    QTest::newRow("10,000 clicks on no item") << "EventGroup" << QVariantList{clicks(10'000, 99)} << "" << 0;
}

void TestSession::menuCallsFromAnyCaller()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    QFETCH(int, shows);
    auto item = makeItem();
    QAction show(QStringLiteral("&Show/Hide Snowvane"));
    QAction exit(QStringLiteral("E&xit"));
    // Comes third in the menu and so gets id 3, which the separator's row above asks about.
    QAction separator;
    separator.setSeparator(true);
    item->setMenu({&show, &exit, &separator});
    QSignalSpy shown(&show, &QAction::triggered);

    // Answered: a call left unanswered ends in the helper's NoReply instead.
    const QDBusMessage reply = HostCalls::menuCall(item->serviceName(), method, arguments);
    // A row without an error name expects a reply, and a reply's own error name is empty, so the
    // next line holds in both cases.
    QCOMPARE(reply.type(), error.isEmpty() ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    if (method == QLatin1String("GetProperty") && error.isEmpty())
        QCOMPARE(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toString(),
                 QStringLiteral("_Show/Hide Snowvane"));
    // In the rows that expect 0 this passes at once, so the pause and the second comparison after
    // it are what catch an action that runs late.
    QTRY_COMPARE(shown.count(), shows);
    QTest::qWait(50); // and no more follow
    QCOMPARE(shown.count(), shows);

    // Once the action has run, the next click runs it again.
    HostCalls::menuCall(item->serviceName(), QStringLiteral("Event"),
                        {1, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    // Clicks are merged only while one is waiting to run. After the 10,000 clicks the count is 1,
    // and this single click must make it 2.
    QTRY_COMPARE(shown.count(), shows + 1);
}

// Provides the application object that the pixmaps of twoSizedIcon() and the bus signals need,
// then runs the slots in the order they are declared.
QTEST_MAIN(TestSession)
#include "test_session.moc"
