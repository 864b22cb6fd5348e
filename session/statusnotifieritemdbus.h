// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/dbustypes.h"

#include <QDBusObjectPath>
#include <QObject>

namespace Session {

class StatusNotifierItem;

// What a tray host sees of a StatusNotifierItem at its object path: the
// properties, methods and signals of org.kde.StatusNotifierItem, which the
// adaptor generated from org.kde.StatusNotifierItem.xml hands to this object.
class StatusNotifierItemDBus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(Session::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(Session::DBusImageList OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(Session::DBusImageList AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(Session::DBusToolTip ToolTip READ toolTip)

public:
    explicit StatusNotifierItemDBus(StatusNotifierItem* item);

    QString category() const;
    QString id() const;
    QString title() const;
    QString status() const;
    int windowId() const { return 0; }
    QDBusObjectPath menu() const;
    bool itemIsMenu() const { return false; }
    QString noName() const { return {}; } // the pictures are sent, not named from a theme
    Session::DBusImageList iconPixmap() const { return m_images; }
    Session::DBusImageList noImages() const { return {}; }
    Session::DBusToolTip toolTip() const;

public slots:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);
    // Wayland: the host's token lets the window that the activation shows
    // take the focus.
    void ProvideXdgActivationToken(const QString& token);

signals:
    void NewTitle();
    void NewIcon();
    void NewToolTip();

private:
    StatusNotifierItem* m_item;
    Session::DBusImageList m_images; // made once per icon, not per host's question
};

} // namespace Session
