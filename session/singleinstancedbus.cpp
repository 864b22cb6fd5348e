// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/singleinstancedbus.h"

#include "session/applicationadaptor.h"
#include "session/singleinstance.h"

#include <QDBusArgument>
#include <QDBusVariant>

namespace Session {

namespace {

// The parameters of an action arrive as variants of variants, a dictionary
// still in its wire form: hand on what they hold.
QVariant plainValue(const QVariant& parameter)
{
    // activateAction() wraps each parameter once more; a caller that does not is served as well,
    // its value being taken as it is.
    const QVariant value = parameter.canConvert<QDBusVariant>() ? parameter.value<QDBusVariant>().variant() : parameter;
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        // Only a dictionary of strings to variants is unpacked; a value with another signature is
        // handed on in its wire form.
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
    }
    return value;
}

} // namespace

SingleInstanceDBus::SingleInstanceDBus(SingleInstance* instance)
    : QObject(instance)
    , m_instance(instance)
{
    // The adaptor is owned by this object and found as its child: claimName() exports adaptors
    // only, so without it the slots below could not be reached from the bus.
    new ApplicationAdaptor(this);
}

void SingleInstanceDBus::Activate(const QVariantMap& platformData)
{
    m_instance->requestActivate(platformData);
}

void SingleInstanceDBus::Open(const QStringList& uris, const QVariantMap& platformData)
{
    Q_UNUSED(uris);
    m_instance->requestActivate(platformData);
}

void SingleInstanceDBus::ActivateAction(const QString& name, const QVariantList& parameters,
                                        const QVariantMap& platformData)
{
    QVariantList values;
    for (const QVariant& parameter : parameters)
        values.append(plainValue(parameter));
    // An error reply needs a message to answer, and there is one only during a call from the bus.
    if (!m_instance->requestAction(name, values, platformData) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No action named '%1'").arg(name));
}

} // namespace Session
