// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/desktopnotifications.h"

#include "session/notificationsproxy.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace {

// Passes notifications to the desktop's server without blocking and follows each by a handle of
// the program's own. show() returns the handle at once; what comes before the server's
// capabilities are known waits in m_queued. send() then puts the handle in m_sending,
// giveUpWaiting() moves it to m_late if the answer is slow, and onSent() files it in m_shown under
// the server's id. withdraw() acts according to which of these holds the handle, and the server's
// signals are matched to handles through m_shown.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The picture as the notification protocol's "image-data" hint carries it:
// width, height, row stride, alpha, bits per sample, channels, the bytes.
QVariant imageHint(const QImage& picture)
{
    // This format fixes the byte order as red, green, blue, alpha on every machine, which is what
    // the constants below declare. A 10 by 10 picture goes out with a stride of 40 and 400 bytes.
    const QImage image = picture.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument hint;
    hint.beginStructure();
    hint << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
         << QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    hint.endStructure();
    return QVariant::fromValue(hint);
}

} // namespace

namespace Session {

DesktopNotifications::DesktopNotifications(QObject* parent)
    : DesktopNotifications(QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    // Without a bus m_server stays null. show() then queues and sends nothing, so the methods that
    // use m_server are not reached from it or from withdraw().
    if (bus.isConnected()) {
        m_server = std::make_unique<OrgFreedesktopNotificationsInterface>(kService, kPath, bus);
        connect(m_server.get(), &OrgFreedesktopNotificationsInterface::NotificationClosed, this,
                &DesktopNotifications::onNotificationClosed);
        connect(m_server.get(), &OrgFreedesktopNotificationsInterface::ActionInvoked, this,
                &DesktopNotifications::onActionInvoked);
    }
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::setApplication(const QString& name, const QString& desktopEntry, const QString& iconName)
{
    m_appName = name;
    m_desktopEntry = desktopEntry;
    m_iconName = iconName;
}

DesktopNotifications::Handle DesktopNotifications::show(const Notification& notification)
{
    const Handle handle = ++m_lastHandle;
    // Late notifications do not count in waiting(). With eight unanswered the ninth is dropped,
    // though it still gets a handle; once the call limit moves some to m_late, new ones are taken
    // again.
    if (!m_server || waiting() >= kMostWaiting)
        return handle; // nowhere to show it, or a server that does not keep up
    const Queued queued{handle, notification};
    if (m_capabilities == Capabilities::Known) {
        send(queued);
        return handle;
    }
    m_queued.append(queued);
    // Only the first notification asks; those that come while the answer is out just join the
    // queue.
    if (m_capabilities == Capabilities::Unknown)
        askCapabilities();
    return handle;
}

// Whether the server reads markup in the body decides how plain text must go.
void DesktopNotifications::askCapabilities()
{
    m_capabilities = Capabilities::Asking;
    // The timeout belongs to the proxy and holds for the calls made after it, so each method that
    // makes a call sets the one it needs first.
    m_server->setTimeout(int(m_callLimit.count()));
    auto* watcher = new QDBusPendingCallWatcher(m_server->GetCapabilities(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifications::onCapabilities);
}

void DesktopNotifications::onCapabilities(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watcher;
    // The queue is emptied whatever the answer: on an error the local list is simply let go, and
    // otherwise send() counts each handle in m_sending, so none counts twice in waiting().
    const QList<Queued> queued = std::exchange(m_queued, {});
    if (reply.isError()) {
        // No server, or none that answers: what waited is dropped, and the
        // next notification asks again, since a server may have come since.
        m_capabilities = Capabilities::Unknown;
        return;
    }
    m_capabilities = Capabilities::Known;
    m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    for (const Queued& each : queued)
        send(each);
}

QString DesktopNotifications::text(const QString& plain) const
{
    // With markup on, "1 < 2" must go out with its sign escaped, or the server could read it as
    // the start of a tag. send() runs only once m_bodyMarkup has been set from the server's
    // answer.
    return m_bodyMarkup ? plain.toHtmlEscaped() : plain;
}

void DesktopNotifications::send(const Queued& queued)
{
    const Notification& notification = queued.notification;
    QVariantMap hints;
    // The protocol wants a single byte here; a plain int would travel as another D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notification.urgency)));
    if (!m_desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    if (!notification.soundName.isEmpty())
        hints.insert(QStringLiteral("sound-name"), notification.soundName);
    if (!notification.image.isNull())
        hints.insert(QStringLiteral("image-data"), imageHint(notification.image));

    m_sending.insert(queued.handle);
    // The call itself outlives the program's patience: by default the timer below gives up after 5
    // seconds, while the answer, and with it the server's id, is accepted for 60.
    m_server->setTimeout(int(m_lateAnswerLimit.count()));
    // The 0 replaces no earlier notification, and the -1 leaves it to the server how long this one
    // stays.
    auto* watcher = new QDBusPendingCallWatcher(m_server->Notify(m_appName, 0, m_iconName, notification.summary,
                                                                 text(notification.body), notification.actions,
                                                                 hints, -1),
                                                this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, handle = queued.handle](QDBusPendingCallWatcher* done) { onSent(done, handle); });
    QTimer::singleShot(m_callLimit, this, [this, handle = queued.handle] { giveUpWaiting(handle); });
}

void DesktopNotifications::giveUpWaiting(Handle handle)
{
    // The timer is not cancelled when an answer comes, so a handle that is no longer in m_sending
    // has been dealt with and is left alone.
    if (m_sending.remove(handle))
        m_late.insert(handle);
}

void DesktopNotifications::onSent(QDBusPendingCallWatcher* watcher, Handle handle)
{
    watcher->deleteLater();
    m_sending.remove(handle);
    m_late.remove(handle);
    const bool withdrawn = m_withdrawn.remove(handle);
    const QDBusPendingReply<uint> reply = *watcher;
    if (!reply.isError()) {
        // closeOnServer() raises m_closing before checkSettled() looks at it, so settled() is not
        // sent between the late answer and the closing. After an error there is no id, and nothing
        // to close.
        if (withdrawn)
            closeOnServer(reply.value()); // however late: its alert has gone
        else
            m_shown.insert(reply.value(), handle);
    }
    checkSettled();
}

void DesktopNotifications::withdraw(Handle handle)
{
    // Until Notify is answered there is no server id to close, so the wish is only noted and
    // onSent() carries it out.
    if (m_sending.contains(handle) || m_late.contains(handle)) {
        m_withdrawn.insert(handle);
        return;
    }
    m_queued.removeIf([handle](const Queued& queued) { return queued.handle == handle; });
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        if (it.value() == handle) {
            const uint id = it.key();
            // The entry goes before the server is asked, so its own NotificationClosed for this id
            // finds nothing and closed() is not emitted for a withdrawal. The id is copied first
            // because erasing ends the iterator.
            m_shown.erase(it);
            closeOnServer(id);
            return;
        }
    }
}

bool DesktopNotifications::isShown(Handle handle) const
{
    return std::find(m_shown.cbegin(), m_shown.cend(), handle) != m_shown.cend();
}

void DesktopNotifications::closeOnServer(uint id)
{
    ++m_closing;
    m_server->setTimeout(int(m_callLimit.count()));
    auto* watcher = new QDBusPendingCallWatcher(m_server->CloseNotification(id), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifications::onClosedOnServer);
}

void DesktopNotifications::onClosedOnServer(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    // An error or a timeout counts as an answer too, so a server that hangs cannot keep the count
    // above zero.
    --m_closing;
    checkSettled();
}

void DesktopNotifications::checkSettled()
{
    if (isSettled())
        Q_EMIT settled();
}

void DesktopNotifications::setCallLimits(std::chrono::milliseconds callLimit,
                                         std::chrono::milliseconds lateAnswerLimit)
{
    m_callLimit = callLimit;
    m_lateAnswerLimit = lateAnswerLimit;
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    if (const auto it = m_shown.constFind(id); it != m_shown.cend()) {
        const Handle handle = it.value();
        // Ids that are not in m_shown are ignored. The entry is erased before the signal, so
        // isShown() is already false for whoever receives it.
        m_shown.erase(it);
        Q_EMIT closed(handle);
    }
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action)
{
    // The entry stays, since an action does not by itself mean closed; that is for
    // NotificationClosed to say.
    if (const auto it = m_shown.constFind(id); it != m_shown.cend())
        Q_EMIT activated(it.value(), action);
}

} // namespace Session
