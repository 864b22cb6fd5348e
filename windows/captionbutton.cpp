// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/captionbutton.h"

#include <QFontMetricsF>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace Snowvane {

namespace {

// The width the caption's ink takes, its side bearings included.
qreal captionWidth(const QFont& font, const QPaintDevice* device, const QString& text)
{
    const QFontMetricsF metrics(font, device);
    return qMax(metrics.size(Qt::TextShowMnemonic, text).width(),
                metrics.boundingRect(QRectF(), Qt::TextShowMnemonic, text).width());
}

} // namespace

CaptionButton::CaptionButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
}

qreal CaptionButton::captionRoom() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width() - 2 * kClearance;
}

QFont CaptionButton::captionFont() const
{
    QFont font = this->font();
    const qreal room = captionRoom();
    qreal width = captionWidth(font, this, text());
    if (width <= room || room <= 0)
        return font;
    // Glyphs do not scale quite evenly with the size, so shrink in
    // proportion and then in small steps until the caption fits.
    const bool points = font.pointSizeF() > 0;
    qreal size = points ? font.pointSizeF() : font.pixelSize();
    size *= room / width;
    for (int step = 0; step < 20; ++step, size *= 0.98) {
        if (points)
            font.setPointSizeF(size);
        else
            font.setPixelSize(qMax(1, static_cast<int>(std::floor(size))));
        width = captionWidth(font, this, text());
        if (width <= room)
            break;
    }
    return font;
}

void CaptionButton::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    // What QPushButton draws, with the caption's font in the painter, where
    // the style draws the label with.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QFont font = captionFont();
    painter.setFont(font);
    option.fontMetrics = QFontMetrics(font, this);
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace Snowvane
