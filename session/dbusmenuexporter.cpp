// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/dbusmenuexporter.h"

#include <QAction>

#include <algorithm>

namespace Session {

namespace {

// Presents a flat list of actions as a two-level dbusmenu tree and turns reported clicks back into
// triggers. An item's id is its position in m_actions plus one, so layouts, properties and events
// resolve through the same lookup, which gives null for an id out of range or an action since
// destroyed. A change to the list or to an action raises the revision and announces the whole
// menu, as parent 0. Clicks are queued rather than run at once, and m_triggering holds the ids
// still waiting.
const QString kLabel = QStringLiteral("label");
const QString kEnabled = QStringLiteral("enabled");
const QString kVisible = QStringLiteral("visible");
const QString kType = QStringLiteral("type");
const QString kChildrenDisplay = QStringLiteral("children-display");

QVariantMap only(QVariantMap properties, const QStringList& names)
{
    // An empty list of names asks for every property.
    if (names.isEmpty())
        return properties;
    for (auto it = properties.begin(); it != properties.end();)
        it = names.contains(it.key()) ? std::next(it) : properties.erase(it);
    return properties;
}

} // namespace

QString dbusMenuLabel(const QString& text)
{
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('_')) {
            label += QLatin1String("__");
        } else if (c == QLatin1Char('&')) {
            // The pair is consumed as one literal ampersand, so "&Save && A_B" becomes "_Save &
            // A__B".
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                label += QLatin1Char('&'), ++i;
            else
                label += QLatin1Char('_');
        } else {
            label += c;
        }
    }
    return label;
}

DBusMenuExporter::DBusMenuExporter(QObject* parent)
    : QObject(parent)
{
    registerDBusTypes();
}

DBusMenuExporter::~DBusMenuExporter() = default;

void DBusMenuExporter::setActions(const QList<QAction*>& actions)
{
    // An old action may live on after leaving the menu; still connected, it would go on raising
    // the revision.
    for (const QPointer<QAction>& action : std::as_const(m_actions)) {
        if (action)
            action->disconnect(this);
    }
    m_actions.clear();
    for (QAction* action : actions) {
        m_actions.append(action);
        connect(action, &QAction::changed, this, &DBusMenuExporter::changed);
        connect(action, &QObject::destroyed, this, &DBusMenuExporter::changed);
    }
    changed();
}

bool DBusMenuExporter::isEmpty() const
{
    // Destroyed actions leave null entries behind, so a list of nothing else counts as empty.
    return std::none_of(m_actions.begin(), m_actions.end(), [](const QPointer<QAction>& a) { return !a.isNull(); });
}

void DBusMenuExporter::changed()
{
    ++m_revision;
    Q_EMIT layoutChanged(m_revision, 0);
}

QAction* DBusMenuExporter::action(qint32 id) const
{
    // With three actions, id 3 gives the last one, while 0 and 4 give null.
    return id >= 1 && id <= m_actions.size() ? m_actions.at(id - 1).data() : nullptr;
}

bool DBusMenuExporter::exists(qint32 id) const
{
    return id == 0 || action(id);
}

QVariantMap DBusMenuExporter::properties(qint32 id, const QStringList& names) const
{
    QVariantMap properties;
    if (id == 0) {
        properties.insert(kChildrenDisplay, QStringLiteral("submenu"));
    } else if (const QAction* item = action(id)) {
        // A separator gets neither a label nor an enabled state, only its type and visibility.
        if (item->isSeparator()) {
            properties.insert(kType, QStringLiteral("separator"));
        } else {
            properties.insert(kLabel, dbusMenuLabel(item->text()));
            properties.insert(kEnabled, item->isEnabled());
        }
        properties.insert(kVisible, item->isVisible());
    }
    return only(properties, names);
}

DBusMenuLayout DBusMenuExporter::layout(qint32 parentId, qint32 depth, const QStringList& names) const
{
    // An unknown id still gets a layout, with no properties and no children.
    DBusMenuLayout layout{parentId, properties(parentId, names), {}};
    // The items have no submenus: only the menu itself has children.
    if (parentId == 0 && depth != 0) {
        // Entries of destroyed actions are skipped without renumbering: with the second of three
        // gone, the children are 1 and 3.
        for (qint32 id = 1; id <= m_actions.size(); ++id) {
            if (action(id))
                layout.children.append({id, properties(id, names), {}});
        }
    }
    return layout;
}

QVariant DBusMenuExporter::property(qint32 id, const QString& name) const
{
    return properties(id, {name}).value(name);
}

void DBusMenuExporter::event(qint32 id, const QString& eventId)
{
    QAction* item = action(id);
    if (!item || eventId != QLatin1String("clicked") || !item->isEnabled() || m_triggering.contains(id))
        return;
    // After the host has its answer: the action may end the program.
    m_triggering.insert(id);
    QMetaObject::invokeMethod(
        this,
        [this, id, item = QPointer<QAction>(item)] {
            // Cleared before the trigger, so that a click arriving while the action runs, as in a
            // dialog's own event loop, is queued again.
            m_triggering.remove(id);
            if (item)
                item->trigger();
        },
        Qt::QueuedConnection);
}

QList<int> DBusMenuExporter::eventGroup(const QList<DBusMenuEvent>& events)
{
    QList<int> unknown;
    // first() must not be asked for more than the list holds, hence the smaller of the two counts.
    for (const DBusMenuEvent& each : events.first(std::min<qsizetype>(events.size(), kMostEventsPerGroup))) {
        if (exists(each.id))
            event(each.id, each.eventId);
        else
            unknown.append(each.id);
    }
    return unknown;
}

void DBusMenuExporter::aboutToShow(qint32 id)
{
    if (id == 0)
        Q_EMIT menuAboutToShow();
}

} // namespace Session
