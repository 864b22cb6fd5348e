// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/watcherfixture.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The D-Bus face of the fixture: it holds no state and passes calls and property reads on to it.
// Its signals go out on the bus because it is a child adaptor of the object registered with
// ExportAdaptors.
class WatcherAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host)
    Q_PROPERTY(int ProtocolVersion READ version)

public:
    explicit WatcherAdaptor(WatcherFixture* watcher)
        : QDBusAbstractAdaptor(watcher)
        , m_watcher(watcher)
    {
    }

    QStringList items() const { return m_watcher->items(); }
    // Not the plain host flag: with NamesOnly this stays true after the host has gone.
    bool host() const { return m_watcher->saysHost(); }
    int version() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        m_watcher->registerItem(service);
    }
    // Accepted and ignored; whether there is a host is decided by the constructor and setHost()
    // alone.
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    WatcherFixture* m_watcher;
};

} // namespace

// The fixture's address makes the connection name unique among live fixtures, so each is a
// separate client on the bus. The object is exported before the service name is taken, so whoever
// sees the name appear can call it at once; NameOnly leaves the object out on purpose.
WatcherFixture::WatcherFixture(Readiness readiness, bool host, Telling telling, QObject* parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("watcher-fixture-%1").arg(quintptr(this)))
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    , m_readiness(readiness)
    , m_telling(telling)
    , m_host(host)
{
    // Called directly, since m_host already has its value and setHost() would return without doing
    // anything.
    if (host)
        startHost();
    auto* adaptor = new WatcherAdaptor(this);
    connect(this, &WatcherFixture::itemRegistered, adaptor, &WatcherAdaptor::StatusNotifierItemRegistered);
    m_names = new QDBusServiceWatcher(this);
    m_names->setConnection(m_connection);
    m_names->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    // An item whose name leaves the bus is forgotten before the signal goes out, so a host that
    // reads the list on hearing it no longer finds the item.
    connect(m_names, &QDBusServiceWatcher::serviceUnregistered, this, [this, adaptor](const QString& service) {
        m_items.removeAll(service);
        m_names->removeWatchedService(service);
        Q_EMIT adaptor->StatusNotifierItemUnregistered(service);
    });
    if (readiness != Readiness::NameOnly)
        becomeReady();
    // Takes the name from an owner that allows it, and lets a later watcher take it over in turn.
    m_connection.interface()->registerService(kWatcherService, QDBusConnectionInterface::ReplaceExistingService,
                                              QDBusConnectionInterface::AllowReplacement);
}

WatcherFixture::~WatcherFixture()
{
    quit();
}

void WatcherFixture::becomeReady()
{
    // Refusing and Dropping keep their ways; only NameOnly changes. The flag below keeps a second
    // call from registering the object again.
    if (m_readiness == Readiness::NameOnly)
        m_readiness = Readiness::Ready;
    if (!m_exported)
        m_exported = m_connection.registerObject(kWatcherPath, this, QDBusConnection::ExportAdaptors);
}

void WatcherFixture::setHost(bool host)
{
    // Without this, a repeated true would open a second host connection and lose the name of the
    // first, which then could not be closed.
    if (host == m_host)
        return;
    m_host = host;
    auto* adaptor = findChild<WatcherAdaptor*>();
    if (host) {
        // The host's name is on the bus before the signal tells of it, and below it is gone before
        // the signal says so.
        startHost();
        if (m_telling != Telling::NamesOnly)
            Q_EMIT adaptor->StatusNotifierHostRegistered();
    } else {
        stopHost();
        if (m_telling != Telling::NamesOnly)
            Q_EMIT adaptor->StatusNotifierHostUnregistered();
    }
}

void WatcherFixture::startHost()
{
    // Here the watcher is its own host, so there is no separate name to hold.
    if (m_telling == Telling::Signals)
        return;
    // Shared by all fixtures, so no host name comes twice in a process: the first start ends in
    // -1, a restart in -2, and a client sees a new host rather than the old one.
    static int serial = 0;
    m_hostConnectionName = QStringLiteral("watcher-fixture-host-%1").arg(++serial);
    // Qt keeps the connection open under its name after this local handle is gone; stopHost()
    // needs that name to close it.
    QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_hostConnectionName);
    host.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1-%2").arg(QCoreApplication::applicationPid()).arg(serial));
}

void WatcherFixture::stopHost()
{
    if (m_hostConnectionName.isEmpty())
        return;
    QDBusConnection::disconnectFromBus(m_hostConnectionName); // its name goes with it
    m_hostConnectionName.clear();
}

void WatcherFixture::quit()
{
    stopHost();
    // An empty name means already left, so the destructor may follow an explicit quit().
    if (m_connectionName.isEmpty())
        return;
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
}

void WatcherFixture::registerItem(const QString& service)
{
    // Counted before the refusal, so attempts() includes refused registrations.
    ++m_attempts;
    if (m_readiness == Readiness::Refusing) {
        // Replaces the normal reply of the D-Bus call being handled, and works only within such a
        // call.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
        return;
    }
    // Items that give a path are known by their connection's name.
    const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    if (!m_items.contains(name)) {
        m_items.append(name);
        m_names->addWatchedService(name);
    }
    // Sent for a repeated registration too, though the list holds the item once.
    Q_EMIT itemRegistered(name);
    // Queued, because a direct call would send the signal before the item has its reply.
    if (m_readiness == Readiness::Dropping) // after the answer
        QMetaObject::invokeMethod(this, [this, name] { drop(name); }, Qt::QueuedConnection);
}

void WatcherFixture::drop(const QString& item)
{
    Q_EMIT findChild<WatcherAdaptor*>()->StatusNotifierItemUnregistered(item);
}

namespace HostCalls {

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // A service that does not answer within five seconds gives an error message, not a hang.
    return QDBusConnection::sessionBus().call(message, QDBus::BlockWithGui, 5000);
}

QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name)
{
    const QDBusMessage reply =
        call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the value in a D-Bus variant, so it is unwrapped here; errors have already
    // returned an invalid QVariant.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QVariant itemProperty(const QString& service, const QString& name)
{
    return property(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"), name);
}

QDBusMessage itemCall(const QString& service, const QString& method, const QVariantList& arguments)
{
    return call(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"), method,
                arguments);
}

QDBusMessage menuCall(const QString& service, const QString& method, const QVariantList& arguments)
{
    return call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method, arguments);
}

bool nameHasOwner(const QString& service)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(service);
}

bool watcherHasHost()
{
    // With no watcher on the bus the invalid value reads as false, so this can be polled while one
    // starts.
    return property(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("IsStatusNotifierHostRegistered"))
        .toBool();
}

QString itemToolTip(const QString& service)
{
    Session::DBusToolTip tip;
    // Structures arrive still marshalled, as a QDBusArgument, and are read out by the operator for
    // the type.
    qvariant_cast<QDBusArgument>(itemProperty(service, QStringLiteral("ToolTip"))) >> tip;
    return tip.title;
}

Session::DBusImageList itemPictures(const QString& service)
{
    Session::DBusImageList images;
    qvariant_cast<QDBusArgument>(itemProperty(service, QStringLiteral("IconPixmap"))) >> images;
    return images;
}

} // namespace HostCalls

#include "watcherfixture.moc"
