#include "programicon.h"

#include <QPainter>
#include <QPixmap>

#include "snowvane.xpm"

namespace Snowvane {

QImage programPicture(int size)
{
    if (size == 16)
        return QImage(snowvane_xpm).convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // The hand-drawn disc leaves a pixel of transparency at each edge and has
    // a rim about 1.3 px wide; keep those proportions at every size.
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

QIcon programIcon()
{
    QIcon icon;
    for (const int size : kProgramIconSizes)
        icon.addPixmap(QPixmap::fromImage(programPicture(size)));
    return icon;
}

} // namespace Snowvane
