// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/windowmanager.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if defined(SNOWVANE_HAVE_XCB)
#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#endif

namespace Snowvane {

#if defined(SNOWVANE_HAVE_XCB)
namespace {

// How long a window manager that says it answers frame requests may take.
constexpr int kFrameAnswerMs = 100;

// Other platforms may still hand out the X11 interface, without a connection.
xcb_connection_t* x11Connection()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && QGuiApplication::platformName() == QLatin1String("xcb") ? connection : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t rootWindow(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Up to `count` 32-bit values of a window's property.
QList<quint32> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                        uint32_t count)
{
    QList<quint32> values;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, name, type, 0, count);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32) {
            const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            values = QList<quint32>(data, data + count);
        }
        std::free(reply);
    }
    return values;
}

// A request to the window manager, which listens on the root window.
void sendToRoot(xcb_connection_t* connection, const xcb_client_message_event_t& message)
{
    xcb_send_event(connection, 0, rootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

bool isPropertyChange(const xcb_generic_event_t& event, xcb_window_t window, xcb_atom_t name)
{
    if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    return change.window == window && change.atom == name;
}

// Whether the window's property changes before the deadline, told by the X
// server the moment it does. The program's own connection hands every event
// to Qt, so this waits on a connection of its own, one that has already
// asked for the window's property changes.
bool awaitPropertyChange(xcb_connection_t* own, xcb_window_t window, xcb_atom_t name,
                         const QDeadlineTimer& deadline)
{
    while (!deadline.hasExpired()) {
        pollfd ready{xcb_get_file_descriptor(own), POLLIN, 0};
        if (poll(&ready, 1, int(deadline.remainingTime())) < 0 || xcb_connection_has_error(own))
            return false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(own)) {
            const bool changed = isPropertyChange(*event, window, name);
            std::free(event);
            if (changed)
                return true;
        }
    }
    return false;
}

// The window's _NET_FRAME_EXTENTS as margins; none while it is not set.
std::optional<QMargins> frameExtents(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t extents)
{
    const QList<quint32> frame = property(connection, window, extents, XCB_ATOM_CARDINAL, 4);
    if (frame.size() != 4)
        return std::nullopt;
    return QMargins(int(frame[0]), int(frame[2]), int(frame[1]), int(frame[3])); // left, right, top, bottom
}

// The window manager answers the request by setting _NET_FRAME_EXTENTS on
// the window, not yet mapped, with the frame it will give it.
std::optional<QMargins> requestedFrameExtents(xcb_connection_t* connection, xcb_window_t window,
                                              xcb_atom_t request, xcb_atom_t extents)
{
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> own(xcb_connect(nullptr, nullptr),
                                                                          &xcb_disconnect);
    if (xcb_connection_has_error(own.get()))
        return std::nullopt;
    const uint32_t changes = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(own.get(), window, XCB_CW_EVENT_MASK, &changes);
    // Read after asking for the changes, so that none is missed from here on.
    if (const std::optional<QMargins> known = frameExtents(own.get(), window, extents))
        return known;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    sendToRoot(connection, message);
    if (!awaitPropertyChange(own.get(), window, extents, QDeadlineTimer(kFrameAnswerMs)))
        return std::nullopt;
    return frameExtents(own.get(), window, extents);
}

bool windowManagerSupports(xcb_connection_t* connection, xcb_atom_t atom)
{
    const QList<quint32> supported = property(connection, rootWindow(connection),
                                              internAtom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
    return atom != XCB_ATOM_NONE && supported.contains(atom);
}

} // namespace
#endif

void keepOutOfTaskbar(QWidget& window)
{
#if defined(SNOWVANE_HAVE_XCB)
    if (!x11Connection())
        return;
    window.winId(); // makes the native window and its QWindow
    // Asked of the window manager once the window is mapped, as for any
    // state change. Set on the window beforehand, which the desktop standard
    // also allows, the state makes icewm report the window 19 px below where
    // it put it, and Qt believes the report.
    QObject::connect(window.windowHandle(), &QWindow::visibleChanged, &window, [&window](bool visible) {
        if (!visible)
            return;
        QMetaObject::invokeMethod(
            &window,
            [&window] {
                xcb_connection_t* connection = x11Connection();
                if (!connection || !window.isVisible())
                    return;
                xcb_client_message_event_t message{};
                message.response_type = XCB_CLIENT_MESSAGE;
                message.format = 32;
                message.window = xcb_window_t(window.winId());
                message.type = internAtom(connection, "_NET_WM_STATE");
                message.data.data32[0] = 1; // add
                message.data.data32[1] = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
                message.data.data32[2] = internAtom(connection, "_NET_WM_STATE_SKIP_PAGER");
                message.data.data32[3] = 1; // from an application
                sendToRoot(connection, message);
            },
            Qt::QueuedConnection); // after the map request has gone out
    });
#else
    Q_UNUSED(window);
#endif
}

QMargins expectedFrameMargins(QWidget& window)
{
#if defined(SNOWVANE_HAVE_XCB)
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return {};
    const xcb_atom_t request = internAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    if (!windowManagerSupports(connection, request))
        return {};
    const auto id = xcb_window_t(window.winId());
    if (const std::optional<QMargins> known = frameExtents(connection, id, extents))
        return *known; // asked before: nothing to wait for
    return requestedFrameExtents(connection, id, request, extents).value_or(QMargins());
#else
    Q_UNUSED(window);
    return {};
#endif
}

} // namespace Snowvane
