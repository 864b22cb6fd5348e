#include "statusnotifierhosts.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace Session {

const QString StatusNotifierHosts::kNamePrefix = QStringLiteral("org.kde.StatusNotifierHost-");

namespace {

constexpr int kCallTimeoutMs = 5000;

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
}

QStringList StatusNotifierHosts::names() const
{
    return m_names->watchedServices();
}

void StatusNotifierHosts::refresh()
{
    if (!m_bus.isConnected())
        return;
    const QDBusMessage list =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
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
    m_found = !hosts.isEmpty();
    if (!same)
        m_names->setWatchedServices(hosts);
    if (!same || wasGone != allGone())
        Q_EMIT changed();
}

void StatusNotifierHosts::nameGone(const QString& name)
{
    if (m_names->removeWatchedService(name))
        Q_EMIT changed();
}

} // namespace Session
