// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/statusnotifierhosts.h"

#include "session/busproxy.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace Session {

// Follows the bus names of status notifier hosts and tells when they change. refresh() asks for
// all names on the bus and listed() keeps those with the prefix; after that nameGone() drops the
// ones that leave, and nameOwnerChanged() picks up a new one while all are gone. The names are
// stored only in m_names, the service watcher, so what is watched and what names() returns are the
// same list.
const QString StatusNotifierHosts::kNamePrefix = QStringLiteral("org.kde.StatusNotifierHost-");

namespace {

constexpr int kCallTimeoutMs = 5000;
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

} // namespace

StatusNotifierHosts::StatusNotifierHosts(QObject* parent)
    : QObject(parent)
    , m_names(new QDBusServiceWatcher(this))
{
    m_names->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_names, &QDBusServiceWatcher::serviceUnregistered, this, &StatusNotifierHosts::nameGone);
}

StatusNotifierHosts::~StatusNotifierHosts() = default;

void StatusNotifierHosts::watchOn(const QDBusConnection& bus)
{
    // Done while the old connection and proxy are still in place, so that the watching is ended
    // where it was begun.
    forget();
    m_bus.reset();
    m_names->setConnection(bus);
    if (bus.isConnected()) {
        m_bus = std::make_unique<OrgFreedesktopDBusInterface>(kBusService, kBusPath, bus);
        m_bus->setTimeout(kCallTimeoutMs);
    }
}

void StatusNotifierHosts::forget()
{
    // Answers carry the number they were asked under: one asked for under 4 is ignored by listed()
    // once this has made it 5.
    ++m_generation;
    m_found = false;
    m_names->setWatchedServices({});
    listenForNewHosts(false);
}

QStringList StatusNotifierHosts::names() const
{
    return m_names->watchedServices();
}

void StatusNotifierHosts::refresh()
{
    if (!m_bus)
        return;
    auto* pending = new QDBusPendingCallWatcher(m_bus->ListNames(), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher* call) { listed(call, generation); });
}

void StatusNotifierHosts::listed(QDBusPendingCallWatcher* call, quint64 generation)
{
    call->deleteLater();
    const QDBusPendingReply<QStringList> reply = *call;
    if (generation != m_generation || reply.isError())
        return; // the names watched so far stay as they are
    QStringList hosts;
    for (const QString& name : reply.value()) {
        if (name.startsWith(kNamePrefix) && hosts.size() < kMostHosts)
            hosts << name;
    }
    // Taken before m_found and the watched names change below, since allGone() depends on both.
    const bool wasGone = allGone();
    const bool same = hosts == names();
    m_found = m_found || !hosts.isEmpty(); // once hosts have names here, the names count
    if (!same)
        m_names->setWatchedServices(hosts);
    // Where no host name was ever found, m_found is false and so is allGone(), and no listening
    // starts.
    listenForNewHosts(allGone());
    if (!same || wasGone != allGone())
        Q_EMIT changed();
}

void StatusNotifierHosts::nameGone(const QString& name)
{
    if (!m_names->removeWatchedService(name))
        return;
    listenForNewHosts(allGone());
    Q_EMIT changed();
}

void StatusNotifierHosts::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner)
{
    Q_UNUSED(oldOwner);
    // An empty new owner means the name is leaving, which is for nameGone() to handle.
    if (newOwner.isEmpty() || !name.startsWith(kNamePrefix) || names().contains(name))
        return;
    m_names->addWatchedService(name);
    m_found = true;
    // One host is enough to stop listening; others that come later are found by the next
    // refresh().
    listenForNewHosts(false);
    Q_EMIT changed();
}

// Only for the while that no host is there: on a busy bus, names come and
// go all the time.
void StatusNotifierHosts::listenForNewHosts(bool listen)
{
    if (!listen) {
        // Without a connection this does nothing, so callers need not check whether listening was
        // on. Clearing m_newNames lets the branch below connect again, and its test keeps a second
        // connection from being made.
        disconnect(m_newNames); // and the bus stops sending the names
        m_newNames = {};
    } else if (m_bus && !m_newNames) {
        m_newNames = connect(m_bus.get(), &OrgFreedesktopDBusInterface::NameOwnerChanged, this,
                             &StatusNotifierHosts::nameOwnerChanged);
    }
}

} // namespace Session
