// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/dbustypes.h"

#include <QDBusContext>
#include <QObject>

namespace Session {

class DBusMenuExporter;

// What a tray host sees of the menu at its object path: the properties,
// methods and signals of com.canonical.dbusmenu, which the adaptor generated
// from com.canonical.dbusmenu.xml hands to this object.
class DBusMenuExporterDBus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporterDBus(DBusMenuExporter* menu);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const;
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, Session::DBusMenuLayout& layout);
    QList<Session::DBusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    // An item or property that is not there is answered with InvalidArgs.
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<Session::DBusMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    void LayoutUpdated(uint revision, int parent);

private:
    DBusMenuExporter* m_menu;
};

} // namespace Session
