#pragma once

#include <QLabel>

namespace Snowvane {

// A label that reports a click of the left button anywhere in its rectangle,
// its empty part included. It takes no focus, so the keyboard cannot reach it.
class ClickLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

} // namespace Snowvane
