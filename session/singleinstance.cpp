#include "singleinstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace Session {

namespace {

const QString kApplicationInterface = QStringLiteral("org.freedesktop.Application");

// The parameters of an action arrive as variants of variants, a dictionary
// still in its wire form: hand on what they hold.
QVariant plainValue(const QVariant& parameter)
{
    const QVariant value = parameter.canConvert<QDBusVariant>() ? parameter.value<QDBusVariant>().variant() : parameter;
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
    }
    return value;
}

// The first instance's side of org.freedesktop.Application.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(SingleInstance* instance)
        : QDBusAbstractAdaptor(instance)
        , m_instance(instance)
    {
    }

public Q_SLOTS:
    void Activate(const QVariantMap& platformData) { m_instance->requestActivate(platformData); }

    // The program opens no files: being asked to is being asked to come forward.
    void Open(const QStringList& uris, const QVariantMap& platformData)
    {
        Q_UNUSED(uris);
        m_instance->requestActivate(platformData);
    }

    void ActivateAction(const QString& name, const QVariantList& parameters, const QVariantMap& platformData)
    {
        QVariantList values;
        for (const QVariant& parameter : parameters)
            values.append(plainValue(parameter));
        m_instance->requestAction(name, values, platformData);
    }

private:
    SingleInstance* m_instance;
};

QString objectPathFor(const QString& applicationId)
{
    QString path = QLatin1Char('/') + applicationId;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

} // namespace

SingleInstance::SingleInstance(const QString& applicationId, QObject* parent, const QDBusConnection& connection)
    : QObject(parent)
    , m_applicationId(applicationId)
    , m_connection(connection)
{
    new ApplicationAdaptor(this);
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
    if (!m_connection.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors))
        return Role::Alone;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_connection.interface()->registerService(m_applicationId, queue, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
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
    if (name != m_applicationId || !m_queued)
        return;
    m_queued = false;
    m_owned = true;
    Q_EMIT nameTaken();
}

void SingleInstance::release()
{
    if (!m_owned && !m_queued)
        return;
    m_owned = m_queued = false;
    m_connection.interface()->unregisterService(m_applicationId);
    m_connection.unregisterObject(objectPath());
}

bool SingleInstance::call(const QString& method, const QVariantList& arguments, QString* error)
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_applicationId, objectPath(), kApplicationInterface, method);
    message.setArguments(arguments);
    // BlockWithGui: the first instance may live on this very thread (in tests).
    const QDBusMessage reply = m_connection.call(message, QDBus::BlockWithGui, kForwardTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return false;
}

bool SingleInstance::activate(const QVariantMap& platformData, QString* error)
{
    return call(QStringLiteral("Activate"), {platformData}, error);
}

bool SingleInstance::activateAction(const QString& name, const QVariantList& parameters,
                                    const QVariantMap& platformData, QString* error)
{
    QVariantList wrapped;
    for (const QVariant& parameter : parameters)
        wrapped.append(QVariant::fromValue(QDBusVariant(parameter)));
    return call(QStringLiteral("ActivateAction"), {name, wrapped, platformData}, error);
}

void SingleInstance::requestActivate(const QVariantMap& platformData)
{
    Q_EMIT activated(platformData);
}

bool SingleInstance::requestAction(const QString& name, const QVariantList& parameters,
                                   const QVariantMap& platformData)
{
    if (!m_actions.contains(name)) {
        // Qt D-Bus hands the call's context to the adaptor's parent, this object.
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No action named '%1'").arg(name));
        return false;
    }
    Q_EMIT actionActivated(name, parameters, platformData);
    return true;
}

} // namespace Session

#include "singleinstance.moc"
