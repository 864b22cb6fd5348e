// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QVariantMap>

#include <memory>

class QDBusPendingCall;
class OrgFreedesktopApplicationInterface;

namespace Session {

class SingleInstanceDBus;

// One instance per desktop session, the freedesktop way: the first process
// owns a well-known name on the session bus and answers
// org.freedesktop.Application on the object path made from it; a later
// process finds the name taken and hands its request to the first instead.
// Without a session bus every process runs alone.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        Alone,  // no session bus, or the name could not be had
        First,  // this process owns the name and answers for the program
        Second, // another process owns it: forward() to it
        Waiting, // another process owns it and did not answer: this one runs, and takes the name when it is free
    };
    Q_ENUM(Role)

    static constexpr int kForwardTimeoutMs = 10'000;

    // applicationId: the well-known name, as the desktop entry is named.
    explicit SingleInstance(const QString& applicationId, QObject* parent = nullptr,
                            const QDBusConnection& connection = QDBusConnection::sessionBus());
    ~SingleInstance() override;

    QString applicationId() const { return m_applicationId; }
    QString objectPath() const;

    Role claim();
    // After a hand-over that went unanswered (the first instance died on the
    // way, or the name's owner is not one of us): this process runs as the
    // program and owns the name at once if it is free, or else as soon as
    // its owner lets go, so that a later start finds one program to hand to.
    Role claimWhenFree();
    bool ownsName() const { return m_owned; }
    // Gives up the name (or the place in its queue), so that a later start
    // runs as a new first instance.
    void release();

    // Second: asks the first instance to activate, or to run one of its
    // actions. False, with a reason, when it did not answer.
    bool activate(const QVariantMap& platformData, QString* error = nullptr);
    bool activateAction(const QString& name, const QVariantList& parameters, const QVariantMap& platformData,
                        QString* error = nullptr);

    // What org.freedesktop.Application asks of the first instance; false
    // for an action it does not answer to.
    void requestActivate(const QVariantMap& platformData);
    bool requestAction(const QString& name, const QVariantList& parameters, const QVariantMap& platformData);

    // The actions the first instance answers to; others are refused.
    void setActions(const QStringList& names) { m_actions = names; }

signals:
    // The name came to this process after claimWhenFree().
    void nameTaken();
    void activated(const QVariantMap& platformData);
    void actionActivated(const QString& name, const QVariantList& parameters, const QVariantMap& platformData);

private:
    std::unique_ptr<OrgFreedesktopApplicationInterface> firstInstance() const;
    static bool answered(const QDBusPendingCall& call, QString* error);
    Role claimName(QDBusConnectionInterface::ServiceQueueOptions queue);
    void onNameAcquired(const QString& name);

    QString m_applicationId;
    QDBusConnection m_connection;
    SingleInstanceDBus* m_bus; // what the bus sees at objectPath()
    QStringList m_actions;
    bool m_owned = false;
    bool m_queued = false;
};

} // namespace Session
