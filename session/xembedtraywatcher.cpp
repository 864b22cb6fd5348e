// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/xembedtraywatcher.h"

#include <QCoreApplication>
#include <QGuiApplication>

#if defined(SNOWVANE_HAVE_XCB)
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#endif

namespace Session {

#if defined(SNOWVANE_HAVE_XCB)
namespace {

// The X screen the program runs on, from DISPLAY's ".screen" part: Qt shows
// its windows and its tray icon on the default screen.
int defaultScreen()
{
    // The dot is sought only after the last colon, so dots in a host name do not count:
    // "my.host:0.1" gives 1, while ":0" has no screen part and gives 0, as does an unset DISPLAY.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon + 1);
    return colon >= 0 && dot > colon ? display.mid(dot + 1).toInt() : 0;
}

// Counts number down while stepping through the roots. With two screens, 1 returns the second
// root; 2 runs off the end and gives null, as does a negative number.
xcb_screen_t* screenNumber(xcb_connection_t* connection, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; it.rem; --number, xcb_screen_next(&it)) {
        if (number == 0)
            return it.data;
    }
    return nullptr;
}

} // namespace
#endif

// An early return leaves m_connection null and m_owner 0, so isPresent() stays false and the
// destructor has no filter to remove.
XEmbedTrayWatcher::XEmbedTrayWatcher(QObject* parent)
    : QObject(parent)
{
#if defined(SNOWVANE_HAVE_XCB)
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    auto* connection = x11 ? x11->connection() : nullptr;
    if (!connection || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    xcb_screen_t* screen = screenNumber(connection, defaultScreen());
    if (!xfixes || !xfixes->present || !screen)
        return;
    // XFixes wants the client to state its version before other requests. The answer is not
    // needed, only freed.
    std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 1, 0), nullptr));

    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(defaultScreen());
    // The 0 has the server create the atom if it does not exist, so the watch works before any
    // tray has run.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return;
    m_selection = atom->atom;
    std::free(atom);
    m_connection = connection;
    m_firstEvent = xfixes->first_event;
    // Installed only once m_selection and m_firstEvent are set, since the filter compares events
    // with both.
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Asked for before the owner is read: a tray that arrives between the two requests is then
    // still reported by an event.
    xcb_xfixes_select_selection_input(connection, screen->root, m_selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_selection), nullptr);
    if (owner) {
        m_owner = owner->owner;
        std::free(owner);
    }
#endif
}

XEmbedTrayWatcher::~XEmbedTrayWatcher()
{
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool XEmbedTrayWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    Q_UNUSED(result);
#if defined(SNOWVANE_HAVE_XCB)
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The mask drops the top bit, which marks events sent by another client. Extension events are
    // numbered from a base that the server assigns, hence m_firstEvent.
    if ((event->response_type & 0x7f) != m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    // The other two subtypes mean that the owner's window or client has gone, so they count as no
    // owner.
    if (notify->selection == m_selection)
        setOwner(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? notify->owner : 0);
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false; // Qt keeps its own watch on the tray for its icon
}

void XEmbedTrayWatcher::setOwner(quint32 owner)
{
    // Only a change of presence is announced: going from owner 0 to 5 emits true, but 5 to 9, one
    // tray replacing another, emits nothing.
    const bool was = isPresent();
    m_owner = owner;
    if (isPresent() != was)
        Q_EMIT presenceChanged(isPresent());
}

} // namespace Session
