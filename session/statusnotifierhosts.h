// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <memory>

class OrgFreedesktopDBusInterface;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace Session {

// The StatusNotifierItem hosts that hold names of their own on the session
// bus (org.kde.StatusNotifierHost-…: Plasma's shell, XFCE's panel, waybar).
// KDE's watcher says it has a host whether one runs or not, and tells nobody
// when one goes, so where hosts have such names, the names are what counts.
// GNOME's extension is its own watcher's host and holds no such name; where
// no host name is found, the watcher's word stands. KDE's watcher does not
// tell of a host that comes back either: while the hosts found are all gone,
// every name that comes to the bus is looked at, to see the next one come.
class StatusNotifierHosts : public QObject
{
    Q_OBJECT

public:
    static const QString kNamePrefix;
    // More host names than any desktop runs are not followed.
    static constexpr int kMostHosts = 32;

    explicit StatusNotifierHosts(QObject* parent = nullptr);
    ~StatusNotifierHosts() override;

    // Follows the hosts on this bus from now on, none known yet; a bus that
    // is not connected: follows none, and leaves nothing on the bus before.
    void watchOn(const QDBusConnection& bus);
    // Forgets the hosts found, and ignores answers still on the way.
    void forget();
    // Looks for the hosts' names on the bus afresh.
    void refresh();

    QStringList names() const;
    // Hosts were found by name, and all of their names have left the bus since.
    bool allGone() const { return m_found && names().isEmpty(); }

signals:
    void changed();

private:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void listed(QDBusPendingCallWatcher* call, quint64 generation);
    void nameGone(const QString& name);
    void listenForNewHosts(bool listen);

    std::unique_ptr<OrgFreedesktopDBusInterface> m_bus; // none while not connected
    QDBusServiceWatcher* m_names;
    QMetaObject::Connection m_newNames; // while listening for new hosts
    quint64 m_generation = 0;
    bool m_found = false;
};

} // namespace Session
