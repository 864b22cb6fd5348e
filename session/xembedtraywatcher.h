// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace Session {

// Tells whether the X11 desktop has an XEmbed tray, the notification area of
// icewm, older panels and XFCE's: a client owns the selection
// _NET_SYSTEM_TRAY_S<screen>. It hears of every change of owner from the X
// server (XFixes), so it costs nothing while nothing changes. On other
// platforms there is never such a tray.
class XEmbedTrayWatcher : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit XEmbedTrayWatcher(QObject* parent = nullptr);
    ~XEmbedTrayWatcher() override;

    bool isPresent() const { return m_owner != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void presenceChanged(bool present);

private:
    void setOwner(quint32 owner);

    void* m_connection = nullptr; // xcb_connection_t
    quint32 m_selection = 0;      // the selection's atom
    quint8 m_firstEvent = 0;      // where XFixes events start
    quint32 m_owner = 0;
};

} // namespace Session
