// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/singleinstance.h"

#include "session/applicationproxy.h"
#include "session/singleinstancedbus.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>

namespace Session {

namespace {

// Lets one process own a bus name and carries the requests of later ones to it. claimName()
// exports m_bus at the path made from the application id and then asks for the name; the outcome
// sets m_owned or m_queued, which release() clears again. A second process calls activate() or
// activateAction(), which wait in answered() for the reply. In the first, such requests come
// through m_bus to requestActivate() and requestAction(), which turn them into signals.
QString objectPathFor(const QString& applicationId)
{
    // An object path may hold neither dots nor hyphens: org.example.My-App becomes
    // /org/example/My_App. Both sides must derive it the same way, or the later process calls an
    // object that is not there.
    QString path = QLatin1Char('/') + applicationId;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

// Waits for the answer with the event loop running, as a blocking call with
// the GUI would: the first instance may live on this very thread (in tests).
QDBusMessage awaitReply(const QDBusPendingCall& call)
{
    QDBusPendingCallWatcher watcher(call);
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // Clicks and keys are held back until the loop ends, but timers and other bus messages are
        // still handled, so other code of the program can run before this returns.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return watcher.reply();
}

} // namespace

SingleInstance::SingleInstance(const QString& applicationId, QObject* parent, const QDBusConnection& connection)
    : QObject(parent)
    , m_applicationId(applicationId)
    , m_connection(connection)
    , m_bus(new SingleInstanceDBus(this))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::objectPath() const
{
    return objectPathFor(m_applicationId);
}

SingleInstance::Role SingleInstance::claim()
{
    return claimName(QDBusConnectionInterface::DontQueueService);
}

SingleInstance::Role SingleInstance::claimWhenFree()
{
    if (m_owned)
        return Role::First;
    // Connected before the name is asked for, so that an owner letting go right after the answer
    // is not missed. The unique connection keeps repeated calls from adding more.
    if (m_connection.interface()) {
        // The bus tells this connection when the name becomes its own.
        connect(m_connection.interface(), &QDBusConnectionInterface::serviceRegistered, this,
                &SingleInstance::onNameAcquired, Qt::UniqueConnection);
    }
    return claimName(QDBusConnectionInterface::QueueService);
}

SingleInstance::Role SingleInstance::claimName(QDBusConnectionInterface::ServiceQueueOptions queue)
{
    if (!m_connection.isConnected() || !m_connection.interface())
        return Role::Alone;
    // The object answers before the name is ours, so no request finds it missing.
    if (!m_connection.registerObject(objectPath(), m_bus, QDBusConnection::ExportAdaptors))
        return Role::Alone;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_connection.interface()->registerService(m_applicationId, queue, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        // Each way out that leaves the process without the name or a place in its queue takes the
        // object back.
        m_connection.unregisterObject(objectPath());
        return Role::Alone;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owned = true;
        return Role::First;
    }
    if (queue == QDBusConnectionInterface::QueueService) {
        m_queued = true; // the object stays, for when the name comes
        return Role::Waiting;
    }
    m_connection.unregisterObject(objectPath());
    return Role::Second;
}

void SingleInstance::onNameAcquired(const QString& name)
{
    // The bus reports each name this connection gains, also one granted at once. In that case
    // m_queued is false and claimWhenFree() has returned First, so nameTaken() is kept for a name
    // that came later.
    if (name != m_applicationId || !m_queued)
        return;
    m_queued = false;
    m_owned = true;
    Q_EMIT nameTaken();
}

void SingleInstance::release()
{
    // Alone and Second set neither flag, so they stop here, as does a repeated call, such as the
    // destructor's after an explicit release().
    if (!m_owned && !m_queued)
        return;
    m_owned = m_queued = false;
    // The name goes before the object, the reverse of claimName(), so that no request sent to the
    // name finds the object missing.
    m_connection.interface()->unregisterService(m_applicationId);
    m_connection.unregisterObject(objectPath());
}

bool SingleInstance::answered(const QDBusPendingCall& call, QString* error)
{
    const QDBusMessage reply = awaitReply(call);
    // Anything but a proper reply is a failure, a timeout included. The error's name stands in
    // when it has no message.
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return false;
}

std::unique_ptr<OrgFreedesktopApplicationInterface> SingleInstance::firstInstance() const
{
    auto first = std::make_unique<OrgFreedesktopApplicationInterface>(m_applicationId, objectPath(), m_connection);
    // This also bounds awaitReply(): when the time is up the call finishes with an error, which
    // ends the loop.
    first->setTimeout(kForwardTimeoutMs);
    return first;
}

bool SingleInstance::activate(const QVariantMap& platformData, QString* error)
{
    return answered(firstInstance()->Activate(platformData), error);
}

bool SingleInstance::activateAction(const QString& name, const QVariantList& parameters,
                                    const QVariantMap& platformData, QString* error)
{
    QVariantList wrapped;
    // The receiving side takes this wrapping off again in plainValue().
    for (const QVariant& parameter : parameters)
        wrapped.append(QVariant::fromValue(QDBusVariant(parameter)));
    return answered(firstInstance()->ActivateAction(name, wrapped, platformData), error);
}

void SingleInstance::requestActivate(const QVariantMap& platformData)
{
    Q_EMIT activated(platformData);
}

bool SingleInstance::requestAction(const QString& name, const QVariantList& parameters,
                                   const QVariantMap& platformData)
{
    // Until setActions() has been called the list is empty and every action is refused. The false
    // lets the caller on the bus be told so.
    if (!m_actions.contains(name))
        return false;
    Q_EMIT actionActivated(name, parameters, platformData);
    return true;
}

} // namespace Session
