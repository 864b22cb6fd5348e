// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/dbusmenuexporterdbus.h"

#include "session/dbusmenuadaptor.h"
#include "session/dbusmenuexporter.h"

namespace Session {

// Answers a tray host's dbusmenu calls by passing them to the menu, which is also this object's
// parent and so owns it. The adaptor is attached as a child of this object and needs no pointer
// kept here. Calls go in through m_menu, and the menu's layoutChanged comes back out as
// LayoutUpdated with the same revision and parent.
DBusMenuExporterDBus::DBusMenuExporterDBus(DBusMenuExporter* menu)
    : QObject(menu)
    , m_menu(menu)
{
    new DBusMenuAdaptor(this);
    connect(menu, &DBusMenuExporter::layoutChanged, this,
            [this](quint32 revision, qint32 parent) { Q_EMIT LayoutUpdated(revision, parent); });
}

QString DBusMenuExporterDBus::textDirection() const
{
    return QStringLiteral("ltr");
}

QString DBusMenuExporterDBus::status() const
{
    return QStringLiteral("normal");
}

uint DBusMenuExporterDBus::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                     Session::DBusMenuLayout& layout)
{
    // The layout is the call's second result; the revision returned beside it tells the host which
    // state it describes.
    layout = m_menu->layout(parentId, recursionDepth, propertyNames);
    return m_menu->revision();
}

QList<Session::DBusMenuItem> DBusMenuExporterDBus::GetGroupProperties(const QList<int>& ids,
                                                                     const QStringList& propertyNames)
{
    Session::DBusMenuItemList items;
    for (const int id : ids) {
        // Unknown ids are left out without an error, so the answer can be shorter than the
        // request.
        if (m_menu->exists(id))
            items.append({id, m_menu->properties(id, propertyNames)});
    }
    return items;
}

QDBusVariant DBusMenuExporterDBus::GetProperty(int id, const QString& name)
{
    const QVariant value = m_menu->property(id, name);
    // Only a call from the bus has a message to answer with an error; the name is cut to keep that
    // answer short.
    if (!value.isValid() && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Item %1 has no property '%2'").arg(id).arg(name.left(64)));
    // D-Bus cannot carry an invalid variant, so 0 stands in.
    return QDBusVariant(value.isValid() ? value : QVariant(0)); // not sent when refused
}

void DBusMenuExporterDBus::Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp)
{
    Q_UNUSED(data);
    Q_UNUSED(timestamp);
    m_menu->event(id, eventId);
}

QList<int> DBusMenuExporterDBus::EventGroup(const QList<Session::DBusMenuEvent>& events)
{
    return m_menu->eventGroup(events);
}

bool DBusMenuExporterDBus::AboutToShow(int id)
{
    m_menu->aboutToShow(id);
    return false; // the layout never waits for this
}

QList<int> DBusMenuExporterDBus::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    for (const int id : ids) {
        if (m_menu->exists(id))
            m_menu->aboutToShow(id);
        else
            idErrors.append(id);
    }
    // No item is reported as needing its layout fetched again.
    return {};
}

} // namespace Session
