// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/dbustypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

class QDBusServiceWatcher;

// A StatusNotifierWatcher on a bus connection of its own, in the ways a real
// one behaves: ready, not ready yet (its name taken before its object is
// there), refusing, dropping what it took, with or without a host that draws
// the items, and telling of its host as GNOME's, XFCE's or KDE's watcher does.
class WatcherFixture : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    enum class Readiness {
        Ready,
        NameOnly,
        Refusing,
        Dropping, // takes each item and lets it go at once, as GNOME's extension does one it fails to set up
    };
    Q_ENUM(Readiness)
    // How the desktop tells whether a host draws the items.
    enum class Telling {
        Signals,         // the watcher is its own host, says so and signals the changes (GNOME's extension)
        NamesAndSignals, // the host holds an org.kde.StatusNotifierHost-… name, and the watcher signals (XFCE, waybar)
        NamesOnly,       // as KDE's kded5: the host holds the name, the watcher always says
                         // "registered" and signals neither a host that goes nor one that comes
    };
    Q_ENUM(Telling)

    explicit WatcherFixture(Readiness readiness = Readiness::Ready, bool host = true,
                            Telling telling = Telling::Signals, QObject* parent = nullptr);
    ~WatcherFixture() override;

    // The watcher's object comes in place: a NameOnly watcher becomes ready.
    void becomeReady();
    // A host starts, or goes as a crashed one goes.
    void setHost(bool host);
    // Leaves the bus, as a crashed or restarted panel's watcher does.
    void quit();
    // Tells that it let go of an item, naming it as given, while the item is
    // still on the bus; items() keeps it until it registers again.
    void drop(const QString& item);

    QStringList items() const { return m_items; }
    int attempts() const { return m_attempts; }
    bool hasHost() const { return m_host; }
    // What the watcher answers when asked whether a host is registered.
    bool saysHost() const { return m_host || m_telling == Telling::NamesOnly; }

    // For the adaptor; the call's context is this object's.
    void registerItem(const QString& service);

signals:
    void itemRegistered(const QString& service);

private:
    void startHost();
    void stopHost();

    QString m_connectionName;
    QDBusConnection m_connection;
    QDBusServiceWatcher* m_names = nullptr;
    QString m_hostConnectionName; // the host's own connection, which holds its name
    Readiness m_readiness;
    Telling m_telling;
    QStringList m_items;
    int m_attempts = 0;
    bool m_host;
    bool m_exported = false;
};

// Calls from the test's own connection, as a tray host makes them. The calls
// block with the event loop running, since the item may live on this thread.
namespace HostCalls {
QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments = {});
QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name);
QVariant itemProperty(const QString& service, const QString& name);
QDBusMessage itemCall(const QString& service, const QString& method, const QVariantList& arguments = {});
QDBusMessage menuCall(const QString& service, const QString& method, const QVariantList& arguments = {});
bool nameHasOwner(const QString& service);
// Whether the desktop's watcher says a host draws its items.
bool watcherHasHost();
// What a host shows of an item: its tip's title and its pictures.
QString itemToolTip(const QString& service);
Session::DBusImageList itemPictures(const QString& service);
} // namespace HostCalls
