#include "statusnotifieritem.h"

#include "activationtoken.h"
#include "dbusmenuexporter.h"
#include "statusnotifierhosts.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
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

// The item's side of org.kde.StatusNotifierItem.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(Session::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(Session::DBusImageList OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(Session::DBusImageList AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(Session::DBusToolTip ToolTip READ toolTip)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item)
        , m_item(item)
    {
        connect(item, &StatusNotifierItem::titleChanged, this, &StatusNotifierItemAdaptor::NewTitle);
        connect(item, &StatusNotifierItem::iconChanged, this, [this] {
            m_images = dbusImages(m_item->icon()); // once per icon, not per host's question
            Q_EMIT NewIcon();
        });
        connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewToolTip);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_item->id(); }
    QString title() const { return m_item->title(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QDBusObjectPath menu() const
    {
        // The name KDE's own items use to say that there is no menu.
        return QDBusObjectPath(m_item->hasMenu() ? StatusNotifierItem::kMenuPath : QStringLiteral("/NO_DBUSMENU"));
    }
    bool itemIsMenu() const { return false; }
    QString noName() const { return {}; } // the pictures are sent, not named from a theme
    Session::DBusImageList iconPixmap() const { return m_images; }
    Session::DBusImageList noImages() const { return {}; }
    Session::DBusToolTip toolTip() const { return {{}, {}, m_item->toolTip(), {}}; }

public Q_SLOTS:
    void ContextMenu(int x, int y) { Q_EMIT m_item->contextMenuRequested(QPoint(x, y)); }
    void Activate(int x, int y) { Q_EMIT m_item->activated(QPoint(x, y)); }
    void SecondaryActivate(int x, int y) { Q_EMIT m_item->secondaryActivated(QPoint(x, y)); }
    void Scroll(int delta, const QString& orientation)
    {
        Q_UNUSED(delta);
        Q_UNUSED(orientation);
    }
    // Wayland: the host's token lets the window that the activation shows
    // take the focus.
    void ProvideXdgActivationToken(const QString& token) { takeActivationToken(token); }

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* m_item;
    Session::DBusImageList m_images;
};

} // namespace

StatusNotifierItem::StatusNotifierItem(QObject* parent)
    : QObject(parent)
    , m_connection(QString())
    , m_menu(new DBusMenuExporter(this))
    , m_hosts(new StatusNotifierHosts(this))
{
    registerDBusTypes();
    new StatusNotifierItemAdaptor(this);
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
    m_connection.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors);
    m_connection.registerObject(kMenuPath, m_menu, QDBusConnection::ExportAdaptors);
    m_connection.interface()->registerService(m_serviceName);
    m_hosts->watchOn(m_connection);

    m_watcher = new QDBusServiceWatcher(kWatcherService, m_connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { watcherOwnerChanged(newOwner); });
    m_connection.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"),
                         this, SLOT(hostRegistered()));
    m_connection.connect(kWatcherService, kWatcherPath, kWatcherService,
                         QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(hostUnregistered()));
    const QDBusReply<QString> owner = m_connection.interface()->serviceOwner(kWatcherService);
    watcherOwnerChanged(owner.isValid() ? owner.value() : QString());
}

void StatusNotifierItem::withdraw()
{
    ++m_generation;
    m_retry.stop();
    delete m_watcher;
    m_watcher = nullptr;
    if (!m_connectionName.isEmpty()) {
        // Leaving the bus takes the item's name with it; the watcher drops it.
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connection = QDBusConnection(QString());
        m_connectionName.clear();
    }
    m_hosts->watchOn(m_connection);
    m_serviceName.clear();
    m_watcherOwner.clear();
    setState(State::Off);
}

void StatusNotifierItem::watcherOwnerChanged(const QString& newOwner)
{
    // The owner asked for at the start and the bus's news of it may both
    // arrive; some watchers would show an item registered twice, twice.
    if (newOwner == m_watcherOwner && m_state != State::Off)
        return;
    m_watcherOwner = newOwner;
    ++m_generation;
    m_retry.stop();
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
    setState(State::Registering);
    ++m_attempts;
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    auto* pending = new QDBusPendingCallWatcher(m_connection.asyncCall(call, kCallTimeoutMs), this);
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
    m_hosts->refresh();
    askForHost();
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
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(m_connection.asyncCall(get, kCallTimeoutMs), this);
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

#include "statusnotifieritem.moc"
