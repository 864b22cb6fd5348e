#include "statusnotifierhosts.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace Session {

const QString StatusNotifierHosts::kNamePrefix = QStringLiteral("org.kde.StatusNotifierHost-");

namespace {

constexpr int kCallTimeoutMs = 5000;
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

} // namespace

StatusNotifierHosts::StatusNotifierHosts(QObject* parent)
    : QObject(parent)
    , m_bus(QString())
    , m_names(new QDBusServiceWatcher(this))
{
    m_names->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_names, &QDBusServiceWatcher::serviceUnregistered, this, &StatusNotifierHosts::nameGone);
}

void StatusNotifierHosts::watchOn(const QDBusConnection& bus)
{
    forget();
    m_bus = bus;
    m_names->setConnection(bus);
}

void StatusNotifierHosts::forget()
{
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
    if (!m_bus.isConnected())
        return;
    const QDBusMessage list = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("ListNames"));
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(list, kCallTimeoutMs), this);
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
    const bool wasGone = allGone();
    const bool same = hosts == names();
    m_found = m_found || !hosts.isEmpty(); // once hosts have names here, the names count
    if (!same)
        m_names->setWatchedServices(hosts);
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
    if (newOwner.isEmpty() || !name.startsWith(kNamePrefix) || names().contains(name))
        return;
    m_names->addWatchedService(name);
    m_found = true;
    listenForNewHosts(false);
    Q_EMIT changed();
}

// Only for the while that no host is there: on a busy bus, names come and
// go all the time.
void StatusNotifierHosts::listenForNewHosts(bool listen)
{
    if (listen == m_listening || (listen && !m_bus.isConnected()))
        return;
    m_listening = listen;
    if (!m_bus.isConnected())
        return; // the connection went, and what listened on it
    const QString member = QStringLiteral("NameOwnerChanged");
    const char* slot = SLOT(nameOwnerChanged(QString, QString, QString));
    if (listen)
        m_bus.connect(kBusService, kBusPath, kBusService, member, this, slot);
    else
        m_bus.disconnect(kBusService, kBusPath, kBusService, member, this, slot);
}

} // namespace Session
