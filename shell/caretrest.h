// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace Snowvane {

// Stops the text caret blinking after a while without input, as GNOME does,
// so that a window left open while the program waits wakes nothing up. The
// next key, click or focus change gives the caret back its blink. Install it
// as an event filter on the application.
class CaretRest : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultDelay{10'000};

    explicit CaretRest(std::chrono::milliseconds delay = kDefaultDelay, QObject* parent = nullptr);
    ~CaretRest() override;

    bool isResting() const { return m_resting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rest();
    void wake();

    QTimer m_timer;
    int m_flashTime;
    bool m_resting = false;
};

} // namespace Snowvane
