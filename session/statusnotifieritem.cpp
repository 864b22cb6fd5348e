// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/statusnotifieritem.h"

#include "session/dbusmenuexporter.h"
#include "session/dbusmenuexporterdbus.h"
#include "session/propertiesproxy.h"
#include "session/statusnotifierhosts.h"
#include "session/statusnotifieritemdbus.h"
#include "session/statusnotifierwatcherproxy.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include <algorithm>

namespace Session {

const QString StatusNotifierItem::kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString StatusNotifierItem::kItemPath = QStringLiteral("/StatusNotifierItem");
const QString StatusNotifierItem::kMenuPath = QStringLiteral("/MenuBar");

namespace {

const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int kCallTimeoutMs = 5000;

} // namespace

StatusNotifierItem::StatusNotifierItem(QObject* parent)
    : QObject(parent)
    , m_connection(QString())
    , m_menu(new DBusMenuExporter(this))
    , m_hosts(new StatusNotifierHosts(this))
{
    registerDBusTypes();
    m_itemOnBus = new StatusNotifierItemDBus(this);
    m_menuOnBus = new DBusMenuExporterDBus(m_menu);
    connect(m_menu, &DBusMenuExporter::menuAboutToShow, this, &StatusNotifierItem::menuAboutToShow);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &StatusNotifierItem::registerWithWatcher);
    connect(m_hosts, &StatusNotifierHosts::changed, this, &StatusNotifierItem::showHostState);
}

StatusNotifierItem::~StatusNotifierItem()
{
    withdraw();
}

void StatusNotifierItem::setId(const QString& id)
{
    m_id = id;
}

void StatusNotifierItem::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    m_icon = icon;
    Q_EMIT iconChanged();
}

void StatusNotifierItem::setToolTip(const QString& toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    Q_EMIT toolTipChanged();
}

void StatusNotifierItem::setMenu(const QList<QAction*>& actions)
{
    m_menu->setActions(actions);
}

bool StatusNotifierItem::hasMenu() const
{
    return !m_menu->isEmpty();
}

QString StatusNotifierItem::serviceName() const
{
    return m_serviceName;
}

void StatusNotifierItem::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        offer();
    else
        withdraw();
}

void StatusNotifierItem::setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    m_firstRetry = first;
    m_longestRetry = longest;
}

void StatusNotifierItem::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void StatusNotifierItem::offer()
{
    // A connection of its own: the item's objects have fixed paths, and a
    // host tells items apart by their connection.
    static int serial = 0;
    ++serial;
    m_connectionName = QStringLiteral("snowvane-tray-item-%1").arg(serial);
    m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!m_connection.isConnected()) {
        setState(State::NoWatcher); // no session bus: no watcher can come either
        return;
    }
    m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(serial);
    m_connection.registerObject(kItemPath, m_itemOnBus, QDBusConnection::ExportAdaptors);
    m_connection.registerObject(kMenuPath, m_menuOnBus, QDBusConnection::ExportAdaptors);
    m_connection.interface()->registerService(m_serviceName);
    m_hosts->watchOn(m_connection);
    followWatcher();
    const QDBusReply<QString> owner = m_connection.interface()->serviceOwner(kWatcherService);
    watcherOwnerChanged(owner.isValid() ? owner.value() : QString());
}

void StatusNotifierItem::followWatcher()
{
    m_watcher = std::make_unique<QDBusServiceWatcher>(kWatcherService, m_connection,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { watcherOwnerChanged(newOwner); });
    m_watcherCalls = std::make_unique<OrgKdeStatusNotifierWatcherInterface>(kWatcherService, kWatcherPath, m_connection);
    m_watcherCalls->setTimeout(kCallTimeoutMs);
    connect(m_watcherCalls.get(), &OrgKdeStatusNotifierWatcherInterface::StatusNotifierItemUnregistered, this,
            &StatusNotifierItem::itemUnregistered);
    connect(m_watcherCalls.get(), &OrgKdeStatusNotifierWatcherInterface::StatusNotifierHostRegistered, this,
            &StatusNotifierItem::hostRegistered);
    connect(m_watcherCalls.get(), &OrgKdeStatusNotifierWatcherInterface::StatusNotifierHostUnregistered, this,
            &StatusNotifierItem::hostUnregistered);
    m_watcherProperties =
        std::make_unique<OrgFreedesktopDBusPropertiesInterface>(kWatcherService, kWatcherPath, m_connection);
    m_watcherProperties->setTimeout(kCallTimeoutMs);
}

void StatusNotifierItem::withdraw()
{
    forgetRegistration();
    // Nothing is left on the connection that a message could still reach
    // once it is let go: Qt D-Bus takes the connection afresh for every call
    // or signal it hands on, and one handed on after the last reference went
    // would outlive it.
    m_watcher.reset();
    m_watcherCalls.reset();
    m_watcherProperties.reset();
    m_hosts->watchOn(QDBusConnection(QString()));
    if (!m_connectionName.isEmpty()) {
        m_connection.unregisterObject(kMenuPath);
        m_connection.unregisterObject(kItemPath);
        // Leaving the bus takes the item's name with it; the watcher drops it.
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connection = QDBusConnection(QString());
        m_connectionName.clear();
    }
    m_serviceName.clear();
    m_watcherOwner.clear();
    setState(State::Off);
}

// No registration stands or is on its way: the replies still to come are
// ignored, and no retry is due.
void StatusNotifierItem::forgetRegistration()
{
    ++m_generation;
    m_accepted = false;
    m_retry.stop();
}

void StatusNotifierItem::watcherOwnerChanged(const QString& newOwner)
{
    // The owner asked for at the start and the bus's news of it may both
    // arrive; some watchers would show an item registered twice, twice.
    if (newOwner == m_watcherOwner && m_state != State::Off)
        return;
    m_watcherOwner = newOwner;
    forgetRegistration();
    m_attempts = 0;
    m_hosts->forget();
    if (newOwner.isEmpty()) {
        setState(State::NoWatcher);
        return;
    }
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher()
{
    m_accepted = false;
    setState(State::Registering);
    ++m_attempts;
    auto* pending = new QDBusPendingCallWatcher(m_watcherCalls->RegisterStatusNotifierItem(m_serviceName), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher* reply) { registered(reply, generation); });
}

void StatusNotifierItem::registered(QDBusPendingCallWatcher* call, quint64 generation)
{
    call->deleteLater();
    if (generation != m_generation)
        return;
    if (call->isError()) {
        // A watcher that has just taken its name may not have its object or
        // interface in place yet (UnknownObject, UnknownMethod).
        retryLater();
        return;
    }
    m_accepted = true;
    m_hosts->refresh();
    askForHost();
}

// A watcher drops an item whose name left the bus, and GNOME's extension also
// one it failed to set up (a race of its own on a busy machine, mostly just
// after the shell starts): the icon is gone for good unless the item comes
// back. Each drop counts as a try, so a watcher that keeps dropping the item
// is left as one that refuses it.
void StatusNotifierItem::itemUnregistered(const QString& item)
{
    if (!m_accepted || !isThisItem(item))
        return; // a registration on the way settles it, and other items are not ours
    forgetRegistration();
    setState(State::Registering);
    retryLater();
}

// Watchers name an item by the name it registered, by its bus name and object
// path ("org.kde.StatusNotifierItem-1-1/StatusNotifierItem", KDE's) or by its
// connection's unique name and path (":1.5@/StatusNotifierItem", GNOME's).
bool StatusNotifierItem::isThisItem(const QString& item) const
{
    const QString unique = m_connection.baseService();
    for (const QString& name : {m_serviceName, unique}) {
        if (item == name || item == name + kItemPath || item == name + QLatin1Char('@') + kItemPath)
            return true;
    }
    return false;
}

void StatusNotifierItem::retryLater()
{
    if (m_attempts >= kRegisterAttempts) {
        setState(State::Refused);
        return;
    }
    const auto delay = std::min(m_firstRetry * (1 << (m_attempts - 1)), m_longestRetry);
    m_retry.start(delay);
}

void StatusNotifierItem::askForHost()
{
    auto* pending = new QDBusPendingCallWatcher(
        m_watcherProperties->Get(kWatcherService, QStringLiteral("IsStatusNotifierHostRegistered")), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // A watcher that cannot say is taken at its word that it shows items.
                m_watcherHasHost = reply.isError() || reply.value().variant().toBool();
                setState(hostState());
            });
}

StatusNotifierItem::State StatusNotifierItem::hostState() const
{
    return m_watcherHasHost && !m_hosts->allGone() ? State::Shown : State::NoHost;
}

void StatusNotifierItem::showHostState()
{
    if (m_state == State::Shown || m_state == State::NoHost) // registered
        setState(hostState());
}

void StatusNotifierItem::hostRegistered()
{
    switch (m_state) {
    case State::NoHost:
    case State::Shown:
        // A host that comes back under KDE's watcher is known by its name.
        m_watcherHasHost = true;
        m_hosts->refresh();
        showHostState();
        break;
    case State::Refused:
        // A watcher that gains a host may take the item now.
        ++m_generation;
        m_attempts = 0;
        registerWithWatcher();
        break;
    default:
        break;
    }
}

void StatusNotifierItem::hostUnregistered()
{
    if (m_state == State::Shown || m_state == State::NoHost) {
        ++m_generation;
        askForHost(); // another host may still be there
    }
}

} // namespace Session
