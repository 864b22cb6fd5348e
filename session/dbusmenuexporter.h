#pragma once

#include "dbustypes.h"

#include <QObject>
#include <QPointer>

class QAction;

namespace Session {

// Offers a list of actions on the session bus as a com.canonical.dbusmenu
// menu, the way a tray host wants a StatusNotifierItem's menu: the host
// draws it and sends back which item was clicked. Item n is the n-th action
// (from 1); item 0 is the menu itself.
class DBusMenuExporter : public QObject
{
    Q_OBJECT

public:
    explicit DBusMenuExporter(QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    void setActions(const QList<QAction*>& actions);
    bool isEmpty() const;

    quint32 revision() const { return m_revision; }
    DBusMenuLayout layout(qint32 parentId, qint32 depth, const QStringList& names) const;
    QVariantMap properties(qint32 id, const QStringList& names) const;
    bool exists(qint32 id) const;
    // A host reports an event on an item; "clicked" triggers its action.
    void event(qint32 id, const QString& eventId);
    void aboutToShow(qint32 id);

signals:
    void layoutChanged(quint32 revision, qint32 parentId);
    // The host is about to open the menu.
    void menuAboutToShow();

private:
    QAction* action(qint32 id) const;
    void changed();

    QList<QPointer<QAction>> m_actions;
    quint32 m_revision = 1;
};

// A label as dbusmenu writes it: '_' before the access key, and a literal
// underscore doubled, where Qt writes '&' and "&&".
QString dbusMenuLabel(const QString& text);

} // namespace Session
