// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/polltimer.h"

namespace Snowvane {

PollTimer::PollTimer(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(false);
    // The spacing is the interval typed, to the millisecond: a coarse timer
    // would move a long one by up to a second, and so the next check too.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PollTimer::Timer);
}

void PollTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    reschedule();
}

void PollTimer::setInterval(int milliseconds)
{
    m_interval = qMax(0, milliseconds);
    reschedule();
}

void PollTimer::reschedule()
{
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

} // namespace Snowvane
