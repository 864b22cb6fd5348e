// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariantMap>

class QIcon;

namespace Session {

// The structures that the StatusNotifierItem and dbusmenu interfaces carry.

// One picture of an icon, (iiay): width, height, then ARGB32 pixels in
// network byte order.
struct DBusImage
{
    qint32 width = 0;
    qint32 height = 0;
    QByteArray pixels;
};
using DBusImageList = QList<DBusImage>;

// A tray icon's tip, (sa(iiay)ss): icon name, icon pictures, title, text.
struct DBusToolTip
{
    QString iconName;
    DBusImageList iconPixmaps;
    QString title;
    QString text;
};

// A menu item with its children, (ia{sv}av); each child is a variant that
// holds another such item.
struct DBusMenuLayout
{
    qint32 id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

// A menu item's properties, (ia{sv}).
struct DBusMenuItem
{
    qint32 id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

// The names of properties removed from an item, (ias).
struct DBusMenuItemKeys
{
    qint32 id = 0;
    QStringList keys;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// One event of a group, (isvu): item, event name, data, time stamp.
struct DBusMenuEvent
{
    qint32 id = 0;
    QString eventId;
    QDBusVariant data;
    quint32 timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// Makes the types above known to Qt D-Bus; safe to call more than once.
void registerDBusTypes();

// Every picture of the icon, largest first, as a tray host wants them.
DBusImageList dbusImages(const QIcon& icon);

QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& tip);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

} // namespace Session

Q_DECLARE_METATYPE(Session::DBusImage)
Q_DECLARE_METATYPE(Session::DBusToolTip)
Q_DECLARE_METATYPE(Session::DBusMenuLayout)
Q_DECLARE_METATYPE(Session::DBusMenuItem)
Q_DECLARE_METATYPE(Session::DBusMenuItemKeys)
Q_DECLARE_METATYPE(Session::DBusMenuEvent)
