// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPushButton>

namespace Snowvane {

// A push button whose caption always shows whole inside its frame. The
// windows keep their buttons at fixed sizes, and a caption that the font
// makes wider than the room inside the frame would run over it on both
// sides; such a caption is drawn just small enough to fit instead.
class CaptionButton : public QPushButton
{
    Q_OBJECT

public:
    // Room kept between the caption and the frame on either side.
    static constexpr qreal kClearance = 2.0;

    explicit CaptionButton(const QString& text, QWidget* parent = nullptr);

    // The font the caption is drawn in: the button's own, or where that is
    // too wide for the room, the same font a little smaller.
    QFont captionFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal captionRoom() const;
};

} // namespace Snowvane
