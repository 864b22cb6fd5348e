// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "windows/windowmanager.h"

#include <QCloseEvent>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <utility>

namespace Snowvane {

// A window of the program. Each has one instance, made (loaded) when it is
// first shown and destroyed when it is unloaded: a close request that its
// Form_Unload does not cancel. The Program keeps the instances.
template <class Base>
class Form : public Base
{
public:
    explicit Form(QWidget* parent = nullptr)
        : Base(parent)
    {
        this->setAttribute(Qt::WA_DeleteOnClose);
        // The layouts are drawn in twips for an 8-point font; the desktop's
        // font family at that size keeps every caption inside its control,
        // where a button draws a caption too wide for it a little smaller.
        QFont font = this->font();
        font.setPointSizeF(kDesignPointSize);
        this->setFont(font);
    }

    static constexpr qreal kDesignPointSize = 8.0;

    // Run once when an unload goes through.
    void setUnloadedHandler(std::function<void()> handler) { m_unloaded = std::move(handler); }

protected:
    // Asked on every close request; setting cancel keeps the window loaded.
    virtual void Form_Unload(bool& cancel) { Q_UNUSED(cancel); }

    // The unload goes through: stop whatever the window runs now, since the
    // object itself is only deleted once control is back in the event loop.
    virtual void Form_Unloading() {}

    void closeEvent(QCloseEvent* event) override
    {
        bool cancel = false;
        Form_Unload(cancel);
        if (cancel) {
            event->ignore();
            return;
        }
        event->accept();
        Form_Unloading();
        if (auto handler = std::exchange(m_unloaded, {}))
            handler();
    }

private:
    std::function<void()> m_unloaded;
};

// The secondary windows are dialogs, so assistive technology announces them as
// windows; these flags give them an ordinary frame with minimize and maximize
// buttons and a taskbar entry of their own.
inline constexpr Qt::WindowFlags kOrdinaryWindow = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
    | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

// Puts a window that is not yet shown in the middle of the screen it will
// open on, frame and all. Before the window is shown Qt knows no frame, so the
// window manager is asked for it; and the place is given for the window's
// inside, as the native window, once made, expects it (a move() to a frame
// position would be read as the inside's by then, and Qt's idea of where the
// window is would part from the window manager's).
inline void centerOnScreen(QWidget& window)
{
    if (const QScreen* screen = window.screen()) {
        const QMargins frame = expectedFrameMargins(window);
        QRect outside = QRect(QPoint(), window.size()).marginsAdded(frame);
        outside.moveCenter(screen->availableGeometry().center());
        window.setGeometry(outside.marginsRemoved(frame));
    }
}

} // namespace Snowvane
