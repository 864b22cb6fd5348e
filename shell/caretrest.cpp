// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/caretrest.h"

#include <QApplication>
#include <QEvent>

namespace Snowvane {

// A single-shot timer, started here and restarted by each key, click, focus or input-method event,
// sets the application's cursor flash time to 0 when it runs out. The next such event restores the
// value read at construction.
CaretRest::CaretRest(std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent)
    , m_flashTime(QApplication::cursorFlashTime())
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, &CaretRest::rest);
    m_timer.start();
}

CaretRest::~CaretRest()
{
    // The flash time belongs to the application and outlives this object, so a rest still in force
    // is undone.
    if (m_resting)
        QApplication::setCursorFlashTime(m_flashTime);
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::InputMethod:
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::rest()
{
    if (m_flashTime <= 0)
        return; // the desktop asked for a steady caret already
    m_resting = true;
    QApplication::setCursorFlashTime(0);
}

void CaretRest::wake()
{
    if (m_resting) {
        m_resting = false;
        QApplication::setCursorFlashTime(m_flashTime);
    }
    m_timer.start();
}

} // namespace Snowvane
