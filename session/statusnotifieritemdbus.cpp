// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/statusnotifieritemdbus.h"

#include "session/activationtoken.h"
#include "session/statusnotifieritem.h"
#include "session/statusnotifieritemadaptor.h"

namespace Session {

// Stands between a tray host and the StatusNotifierItem that owns it. Property reads are answered
// with fixed words or fetched from the item, and clicks reported by the host come back out as the
// item's signals. Changes go the other way: the item's change signals become the New signals here.
StatusNotifierItemDBus::StatusNotifierItemDBus(StatusNotifierItem* item)
    : QObject(item)
    , m_item(item)
{
    // Not stored, because Qt D-Bus finds an adaptor among this object's children, and the parent
    // deletes it.
    new StatusNotifierItemAdaptor(this);
    connect(item, &StatusNotifierItem::titleChanged, this, &StatusNotifierItemDBus::NewTitle);
    // The images are remade before NewIcon goes out, so a host that answers the signal by reading
    // IconPixmap gets the new picture.
    connect(item, &StatusNotifierItem::iconChanged, this, [this] {
        m_images = dbusImages(m_item->icon());
        Q_EMIT NewIcon();
    });
    connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemDBus::NewToolTip);
}

QString StatusNotifierItemDBus::category() const
{
    return QStringLiteral("ApplicationStatus");
}

QString StatusNotifierItemDBus::id() const
{
    return m_item->id();
}

QString StatusNotifierItemDBus::title() const
{
    return m_item->title();
}

QString StatusNotifierItemDBus::status() const
{
    return QStringLiteral("Active");
}

QDBusObjectPath StatusNotifierItemDBus::menu() const
{
    // The name KDE's own items use to say that there is no menu.
    return QDBusObjectPath(m_item->hasMenu() ? StatusNotifierItem::kMenuPath : QStringLiteral("/NO_DBUSMENU"));
}

Session::DBusToolTip StatusNotifierItemDBus::toolTip() const
{
    // Only the third field, the title, is filled; the icon name, pictures and longer text stay
    // empty.
    return {{}, {}, m_item->toolTip(), {}};
}

void StatusNotifierItemDBus::ContextMenu(int x, int y)
{
    Q_EMIT m_item->contextMenuRequested(QPoint(x, y));
}

void StatusNotifierItemDBus::Activate(int x, int y)
{
    Q_EMIT m_item->activated(QPoint(x, y));
}

void StatusNotifierItemDBus::SecondaryActivate(int x, int y)
{
    Q_EMIT m_item->secondaryActivated(QPoint(x, y));
}

void StatusNotifierItemDBus::Scroll(int delta, const QString& orientation)
{
    // Turning the wheel over the icon does nothing.
    Q_UNUSED(delta);
    Q_UNUSED(orientation);
}

void StatusNotifierItemDBus::ProvideXdgActivationToken(const QString& token)
{
    takeActivationToken(token);
}

} // namespace Session
