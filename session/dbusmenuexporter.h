// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/dbustypes.h"

#include <QObject>
#include <QPointer>
#include <QSet>

class QAction;

namespace Session {

// A list of actions as a com.canonical.dbusmenu menu, the way a tray host
// wants a StatusNotifierItem's menu: the host draws it and sends back which
// item was clicked (DBusMenuExporterDBus answers it on the bus). Item n is
// the n-th action (from 1); item 0 is the menu itself.
class DBusMenuExporter : public QObject
{
    Q_OBJECT

public:
    // A host sends one event per click; a group beyond this is no host's,
    // and the rest of it is not acted on.
    static constexpr int kMostEventsPerGroup = 64;

    explicit DBusMenuExporter(QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    void setActions(const QList<QAction*>& actions);
    bool isEmpty() const;

    quint32 revision() const { return m_revision; }
    DBusMenuLayout layout(qint32 parentId, qint32 depth, const QStringList& names) const;
    QVariantMap properties(qint32 id, const QStringList& names) const;
    // One property of one item; invalid for an item or property that is not there.
    QVariant property(qint32 id, const QString& name) const;
    bool exists(qint32 id) const;
    // A host reports an event on an item; "clicked" triggers its action,
    // once however often it comes before the action has run.
    void event(qint32 id, const QString& eventId);
    // Events in a group, up to kMostEventsPerGroup of them: the ids among
    // those that name no item.
    QList<int> eventGroup(const QList<DBusMenuEvent>& events);
    void aboutToShow(qint32 id);

signals:
    void layoutChanged(quint32 revision, qint32 parentId);
    // The host is about to open the menu.
    void menuAboutToShow();

private:
    QAction* action(qint32 id) const;
    void changed();

    QList<QPointer<QAction>> m_actions;
    QSet<qint32> m_triggering; // clicked, their actions not yet run
    quint32 m_revision = 1;
};

// A label as dbusmenu writes it: '_' before the access key, and a literal
// underscore doubled, where Qt writes '&' and "&&".
QString dbusMenuLabel(const QString& text);

} // namespace Session
