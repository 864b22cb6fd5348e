// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace Session {

class SingleInstance;

// What a later start and the desktop's launcher see of the first instance:
// org.freedesktop.Application, which the adaptor generated from
// org.freedesktop.Application.xml hands to this object.
class SingleInstanceDBus : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    explicit SingleInstanceDBus(SingleInstance* instance);

public slots:
    void Activate(const QVariantMap& platformData);
    // The program opens no files: being asked to is being asked to come forward.
    void Open(const QStringList& uris, const QVariantMap& platformData);
    // An action the first instance does not answer to is refused with InvalidArgs.
    void ActivateAction(const QString& name, const QVariantList& parameters, const QVariantMap& platformData);

private:
    SingleInstance* m_instance;
};

} // namespace Session
