// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>

class OrgFreedesktopNotificationsInterface;
class QDBusPendingCallWatcher;

namespace Session {

// One desktop notification. Texts are plain: whatever they hold is shown as
// written, also by a server that reads markup.
struct Notification
{
    enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

    QString summary;
    QString body;
    QImage image;        // shown beside the texts
    QStringList actions; // pairs of key and label; the key "default" is a click on the notification
    Urgency urgency = Urgency::Normal;
    QString soundName;   // a name from the freedesktop sound theme, or empty
};

// Shows notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous and bounded in time, so a slow or hung server never holds up
// the program; with no bus or no server, notifications go nowhere and
// nothing else changes.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    using Handle = quint32; // the program's own name for one notification; never 0

    // A notification the server has not taken within kCallLimit no longer
    // holds up others; its answer is still awaited up to kLateAnswerLimit,
    // so that one withdrawn meanwhile can be taken off the screen.
    static constexpr std::chrono::milliseconds kCallLimit{5000};
    static constexpr std::chrono::milliseconds kLateAnswerLimit{60000};
    // Notifications waiting for the server beyond this are dropped.
    static constexpr int kMostWaiting = 8;

    explicit DesktopNotifications(QObject* parent = nullptr);
    explicit DesktopNotifications(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // The program's identity, sent with every notification.
    void setApplication(const QString& name, const QString& desktopEntry, const QString& iconName);

    Handle show(const Notification& notification);
    // Takes a notification off the screen, wherever it has got to.
    void withdraw(Handle handle);

    // Shown by the server, and not yet closed.
    bool isShown(Handle handle) const;
    int waiting() const { return int(m_queued.size() + m_sending.size()); }
    // Every withdrawal has reached the server (or has failed): nothing the
    // program took back can stay on the screen if it leaves now.
    bool isSettled() const { return m_withdrawn.isEmpty() && m_closing == 0; }

    // For tests, which must not sit through the real limits.
    void setCallLimits(std::chrono::milliseconds callLimit, std::chrono::milliseconds lateAnswerLimit);

signals:
    void activated(Session::DesktopNotifications::Handle handle, const QString& action);
    void closed(Session::DesktopNotifications::Handle handle);
    // isSettled() has become true.
    void settled();

private:
    struct Queued
    {
        Handle handle;
        Notification notification;
    };

    void onNotificationClosed(uint id, uint reason);
    void onActionInvoked(uint id, const QString& action);
    void askCapabilities();
    void onCapabilities(QDBusPendingCallWatcher* watcher);
    void send(const Queued& queued);
    void onSent(QDBusPendingCallWatcher* watcher, Handle handle);
    void closeOnServer(uint id);
    void onClosedOnServer(QDBusPendingCallWatcher* watcher);
    void giveUpWaiting(Handle handle);
    void checkSettled();
    QString text(const QString& plain) const;

    std::unique_ptr<OrgFreedesktopNotificationsInterface> m_server; // none without a bus
    QString m_appName;
    QString m_desktopEntry;
    QString m_iconName;

    enum class Capabilities { Unknown, Asking, Known };
    Capabilities m_capabilities = Capabilities::Unknown;
    bool m_bodyMarkup = false;

    Handle m_lastHandle = 0;
    QList<Queued> m_queued;        // until the server's capabilities are known
    QSet<Handle> m_sending;        // Notify sent, no answer yet
    QSet<Handle> m_late;           // no answer within the call limit; one may still come
    QSet<Handle> m_withdrawn;      // withdrawn while being sent
    int m_closing = 0;             // CloseNotification calls not yet answered
    std::chrono::milliseconds m_callLimit = kCallLimit;
    std::chrono::milliseconds m_lateAnswerLimit = kLateAnswerLimit;
    QHash<uint, Handle> m_shown;   // the server's id, ours
};

} // namespace Session
