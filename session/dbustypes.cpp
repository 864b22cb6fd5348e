// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/dbustypes.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QtEndian>

#include <algorithm>

namespace Session {

// Carries the menu and icon structures to and from D-Bus and turns icons into pictures for a tray
// host. Each pair of stream operators must write and read the same fields in the same order, since
// a D-Bus structure has no field names and that order is its signature. Registration ties these
// operators to their types, so it has to come before a value of such a type is sent or received.
// Lists are registered as types of their own, and their elements go through the same operators.
void registerDBusTypes()
{
    qDBusRegisterMetaType<DBusImage>();
    qDBusRegisterMetaType<DBusImageList>();
    qDBusRegisterMetaType<DBusToolTip>();
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
}

DBusImageList dbusImages(const QIcon& icon)
{
    // An icon that reports no sizes, such as a null one, gives an empty list.
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() > b.width(); });
    DBusImageList images;
    for (const QSize size : std::as_const(sizes)) {
        // The ratio of 1.0 keeps a dense screen from enlarging the pixmap. An icon may still give
        // a smaller one than asked for, so width and height are read from the image below.
        const QImage image = icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        // Four bytes a pixel: a 22 by 22 picture takes 1936 bytes.
        DBusImage picture{image.width(), image.height(), QByteArray(image.width() * image.height() * 4, '\0')};
        // Runs on from row to row, so the rows are packed with nothing between them.
        auto* out = reinterpret_cast<quint32*>(picture.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            // A QRgb is the number 0xAARRGGBB, so big-endian order puts alpha first on any
            // processor: 0x80FF0000 becomes the bytes 80 FF 00 00.
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian<quint32>(line[x]);
        }
        images.append(picture);
    }
    return images;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& tip)
{
    argument.beginStructure();
    // The pictures go out as an array, each written by the DBusImage operator.
    argument << tip.iconName << tip.iconPixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.iconPixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout)
{
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // The element type is named outright because an array without children must still carry its
    // signature.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    // A D-Bus signature cannot contain itself, so each child travels inside a variant, and writing
    // that variant comes back to this operator for the child's own children.
    for (const DBusMenuLayout& child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout)
{
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    // The target may hold children from earlier use, and those read here are appended.
    layout.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayout item;
        // A structure inside a variant arrives as a QDBusArgument not yet read; reading it calls
        // this operator again, one level deeper.
        qvariant_cast<QDBusArgument>(child.variant()) >> item;
        layout.children.append(item);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys)
{
    argument.beginStructure();
    argument << keys.id << keys.keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys)
{
    argument.beginStructure();
    argument >> keys.id >> keys.keys;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event)
{
    argument.beginStructure();
    // Being a QDBusVariant, the data goes out as a variant whatever type it holds, which keeps the
    // signature fixed.
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

} // namespace Session
