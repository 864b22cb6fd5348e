// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/dbustypes.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QTimer>

#include <chrono>
#include <memory>

class OrgFreedesktopDBusPropertiesInterface;
class OrgKdeStatusNotifierWatcherInterface;
class QAction;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace Session {

class DBusMenuExporter;
class DBusMenuExporterDBus;
class StatusNotifierHosts;
class StatusNotifierItemDBus;

// A tray icon the StatusNotifierItem way, which KDE Plasma, GNOME's
// AppIndicator extension, XFCE's panel and waybar draw: the item lives on a
// session-bus connection of its own, tells the desktop's
// org.kde.StatusNotifierWatcher about itself and offers its menu over
// com.canonical.dbusmenu. It follows the watcher: it registers with one that
// appears late, tries again while a new watcher is not ready to answer,
// registers anew whenever the watcher's owner changes, and again when the
// watcher lets go of the item while it is still offered. Whether a host draws
// the items, it learns from the watcher and from the hosts' own bus names.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Off,         // not offered
        NoWatcher,   // offered, but no watcher is on the bus
        Registering, // the watcher has not accepted the item yet
        Shown,       // registered, and a host draws the items
        NoHost,      // registered, but no host draws the items
        Refused,     // the watcher kept refusing; waits for a new one
    };
    Q_ENUM(State)

    static const QString kWatcherService;
    static const QString kItemPath;
    static const QString kMenuPath;
    // Tries to register before giving up until the watcher changes.
    static constexpr int kRegisterAttempts = 8;
    static constexpr std::chrono::milliseconds kFirstRetry{250};
    static constexpr std::chrono::milliseconds kLongestRetry{8000};

    explicit StatusNotifierItem(QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    void setId(const QString& id);
    void setTitle(const QString& title);
    void setIcon(const QIcon& icon);
    void setToolTip(const QString& toolTip);
    // The menu a host opens on the icon; none when empty.
    void setMenu(const QList<QAction*>& actions);
    // On: the item is offered on the bus and registered with the watcher.
    void setEnabled(bool enabled);
    // How long to wait before asking a watcher that refused again: first,
    // then twice as long each time, up to longest.
    void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest);

    State state() const { return m_state; }
    // The bus name that a host knows the item by; empty while it is off.
    QString serviceName() const;
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString toolTip() const { return m_toolTip; }
    QIcon icon() const { return m_icon; }
    const DBusMenuExporter& menu() const { return *m_menu; }
    bool hasMenu() const;

signals:
    void stateChanged(Session::StatusNotifierItem::State state);
    // A host's primary activation (a left click), secondary activation (a
    // middle click), and its request to open the menu, at screen coordinates.
    void activated(const QPoint& at);
    void secondaryActivated(const QPoint& at);
    void contextMenuRequested(const QPoint& at);
    void menuAboutToShow();

    // For what the bus sees of the item.
    void titleChanged();
    void iconChanged();
    void toolTipChanged();

private:
    void setState(State state);
    void offer();
    void followWatcher();
    void withdraw();
    void forgetRegistration();
    void hostRegistered();
    void hostUnregistered();
    void watcherOwnerChanged(const QString& newOwner);
    void registerWithWatcher();
    void registered(QDBusPendingCallWatcher* call, quint64 generation);
    void itemUnregistered(const QString& item);
    bool isThisItem(const QString& item) const;
    void askForHost();
    State hostState() const;
    void showHostState();
    void retryLater();

    QDBusConnection m_connection;
    QString m_connectionName;
    QString m_serviceName;
    QString m_watcherOwner;
    // On the connection while the item is offered; gone before it goes.
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::unique_ptr<OrgKdeStatusNotifierWatcherInterface> m_watcherCalls;
    std::unique_ptr<OrgFreedesktopDBusPropertiesInterface> m_watcherProperties;
    DBusMenuExporter* m_menu = nullptr;
    StatusNotifierHosts* m_hosts = nullptr;
    StatusNotifierItemDBus* m_itemOnBus = nullptr; // at kItemPath
    DBusMenuExporterDBus* m_menuOnBus = nullptr;   // at kMenuPath
    QTimer m_retry;
    std::chrono::milliseconds m_firstRetry = kFirstRetry;
    std::chrono::milliseconds m_longestRetry = kLongestRetry;
    int m_attempts = 0;
    quint64 m_generation = 0; // replies of an earlier watcher are ignored
    bool m_accepted = false;  // the watcher took the last registration
    State m_state = State::Off;
    bool m_enabled = false;
    bool m_watcherHasHost = false; // what the watcher last said

    QString m_id;
    QString m_title;
    QString m_toolTip;
    QIcon m_icon;
};

} // namespace Session
