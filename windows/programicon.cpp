// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/programicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "windows/snowvane.xpm"
#include "windows/warning.xpm"

namespace Snowvane {

namespace {

// Where the warning sign sits on the 16 px picture: 11 x 10 at (5, 6).
constexpr QRect kSignOn16(5, 6, 11, 10);

const QColor kAmber(0xFF, 0xC2, 0x1A);

// The disc of the 16 px picture, drawn anew: it leaves a pixel of
// transparency at each edge and has a rim about 1.3 px wide; those
// proportions are kept at every size.
QImage drawnDisc(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 16.0;
    const qreal rim = 1.3 * unit;
    const qreal inset = unit + rim / 2;
    painter.setPen(QPen(Qt::black, rim));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
    return image;
}

QPainterPath signOutline(const QRectF& box, qreal unit)
{
    const qreal inset = unit / 2; // the rim is drawn on the outline
    QPainterPath path;
    path.moveTo(box.center().x(), box.top() + inset);
    path.lineTo(box.right() - inset, box.bottom() - inset);
    path.lineTo(box.left() + inset, box.bottom() - inset);
    path.closeSubpath();
    return path;
}

// The sign drawn smoothly in box (10 design pixels high); with `gap`, a
// transparent margin is first cut around it so it stands apart from what lies
// beneath.
void paintSign(QPainter& painter, const QRectF& box, bool gap)
{
    const qreal unit = box.height() / 10.0;
    const QPainterPath outline = signOutline(box, unit);
    painter.setRenderHint(QPainter::Antialiasing);
    if (gap) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.strokePath(outline, QPen(Qt::black, 3 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.fillPath(outline, Qt::black);
        painter.restore();
    }
    painter.setPen(QPen(Qt::black, unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(kAmber);
    painter.drawPath(outline);
    // The mark: a bar and a dot down the middle.
    const qreal x = box.center().x();
    painter.setPen(QPen(Qt::black, 1.2 * unit, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(x, box.top() + 3.6 * unit), QPointF(x, box.top() + 5.8 * unit));
    painter.drawPoint(QPointF(x, box.top() + 7.6 * unit));
}

// The 16 px sign laid over a picture: every pixel next to the sign is made
// transparent first, as in paintSign, then the sign's own pixels are copied.
void laySign(QImage& picture, const QImage& sign, const QPoint& at)
{
    const auto opaque = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < sign.width() && y < sign.height() && qAlpha(sign.pixel(x, y)) != 0;
    };
    for (int y = -1; y <= sign.height(); ++y) {
        for (int x = -1; x <= sign.width(); ++x) {
            const bool inside = opaque(x, y);
            const bool beside = opaque(x - 1, y) || opaque(x + 1, y) || opaque(x, y - 1) || opaque(x, y + 1);
            const QPoint target = at + QPoint(x, y);
            if (!picture.rect().contains(target))
                continue;
            if (inside)
                picture.setPixel(target, sign.pixel(x, y));
            else if (beside)
                picture.setPixel(target, qRgba(0, 0, 0, 0));
        }
    }
}

QIcon iconOf(QImage (*picture)(int))
{
    QIcon icon;
    for (const int size : kProgramIconSizes)
        icon.addPixmap(QPixmap::fromImage(picture(size)));
    return icon;
}

} // namespace

QImage programPicture(int size)
{
    if (size == 16)
        return QImage(snowvane_xpm).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return drawnDisc(size);
}

QIcon programIcon()
{
    return iconOf(programPicture);
}

QImage blindProgramPicture(int size)
{
    QImage picture = programPicture(size);
    if (size == 16) {
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        laySign(picture, QImage(warning_xpm).convertToFormat(QImage::Format_ARGB32), kSignOn16.topLeft());
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QPainter painter(&picture);
    const qreal unit = size / 16.0;
    paintSign(painter, QRectF(kSignOn16.x() * unit, kSignOn16.y() * unit, kSignOn16.width() * unit,
                              kSignOn16.height() * unit),
              true);
    painter.end();
    return picture;
}

QIcon blindProgramIcon()
{
    return iconOf(blindProgramPicture);
}

QImage warningSign(int height)
{
    const QImage pixels = QImage(warning_xpm).convertToFormat(QImage::Format_ARGB32);
    if (height <= pixels.height())
        return pixels;
    const qreal unit = height / 10.0;
    QImage sign(qCeil(11 * unit), height, QImage::Format_ARGB32_Premultiplied);
    sign.fill(Qt::transparent);
    QPainter painter(&sign);
    paintSign(painter, QRectF(0, 0, 11 * unit, height), false);
    return sign;
}

} // namespace Snowvane
