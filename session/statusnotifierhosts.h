#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace Session {

// The StatusNotifierItem hosts that hold names of their own on the session
// bus (org.kde.StatusNotifierHost-…: Plasma's shell, XFCE's panel, waybar).
// KDE's watcher says it has a host whether one runs or not, and tells nobody
// when one goes, so where hosts have such names, the names are what counts.
// GNOME's extension is its own watcher's host and holds no such name; where
// no host name is found, the watcher's word stands.
class StatusNotifierHosts : public QObject
{
    Q_OBJECT

public:
    static const QString kNamePrefix;
    // More host names than any desktop runs are not followed.
    static constexpr int kMostHosts = 32;

    explicit StatusNotifierHosts(QObject* parent = nullptr);

    // Follows the hosts on this bus from now on, none known yet.
    void watchOn(const QDBusConnection& bus);
    // Forgets the hosts found, and ignores answers still on the way.
    void forget();
    // Looks for the hosts' names on the bus afresh.
    void refresh();

    QStringList names() const;
    // Hosts were found, and all of their names have left the bus since.
    bool allGone() const { return m_found && names().isEmpty(); }

signals:
    void changed();

private:
    void listed(QDBusPendingCallWatcher* call, quint64 generation);
    void nameGone(const QString& name);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_names;
    quint64 m_generation = 0;
    bool m_found = false;
};

} // namespace Session
