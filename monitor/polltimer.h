// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

namespace Snowvane {

// The poll timer as the checking expects it: an enable switch and a period in
// whole milliseconds, where a period of 0 never fires (a bare QTimer with
// interval 0 would fire on every pass of the event loop). Setting the period
// while enabled restarts the countdown, so the next tick is one period away.
class PollTimer : public QObject
{
    Q_OBJECT

public:
    explicit PollTimer(QObject* parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    int interval() const { return m_interval; }
    void setInterval(int milliseconds);

    // Whether a tick is actually scheduled: enabled with a period above 0.
    bool isRunning() const { return m_timer.isActive(); }
    // Milliseconds to the next tick, or -1 when none is scheduled.
    int remainingTime() const { return m_timer.remainingTime(); }

signals:
    void Timer();

private:
    void reschedule();

    QTimer m_timer;
    bool m_enabled = false;
    int m_interval = 0;
};

} // namespace Snowvane
