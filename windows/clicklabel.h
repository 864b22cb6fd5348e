// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

namespace Snowvane {

// A label that reports a click of the left button anywhere in its rectangle,
// its empty part included. The keyboard reaches it with Tab (a click of the
// mouse gives it no focus), a focus frame shows while it has the focus, and
// Enter or Space click it, as assistive technology's press action does.
// Otherwise it looks like any label.
class ClickLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);

    void click();

signals:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_pressed = false;
};

} // namespace Snowvane
