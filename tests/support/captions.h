// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a control shows its caption whole: the ink it draws inside its
// frame, beside the ink of a copy of it that has room to spare. The copy is
// larger by an amount that puts its text on the same fraction of a device
// pixel at any scale, so the two are drawn alike pixel for pixel.
#include "windows/captionbutton.h"

#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStyleOptionButton>

#include <cmath>

// The rows and columns of a picture that hold any dark pixel: the ink of
// dark text on a light ground.
inline QRect ink(const QImage& image)
{
    QRect found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                found |= QRect(x, y, 1, 1);
    return found;
}

// The ink of a widget inside a rectangle of its own, taken from a picture
// of the whole widget (a grab of the part alone would draw it shifted by a
// fraction of a pixel at scale 1.5).
inline QSize inkInside(QWidget& widget, const QRect& inside)
{
    const QImage image = widget.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QPoint from(qCeil(inside.left() * ratio), qCeil(inside.top() * ratio));
    const QPoint to(qFloor((inside.right() + 1) * ratio) - 1, qFloor((inside.bottom() + 1) * ratio) - 1);
    return ink(image.copy(QRect(from, to))).size();
}

struct CaptionInk
{
    QSize shown; // inside the control's frame, as the window has it
    QSize whole; // the same caption with room to spare
};

// Extra room that moves a text by whole device pixels whether it is
// aligned to the far side or centred, at scales 1, 1.5 and 2.
inline int roomFor(int needed)
{
    return (qMax(needed, 0) + 40 + 3) / 4 * 4;
}

inline CaptionInk labelInk(QLabel& label, const QRect& inside)
{
    QLabel roomy(label.text());
    roomy.setTextFormat(label.textFormat());
    roomy.setFont(label.font());
    roomy.setAlignment(label.alignment());
    roomy.setWordWrap(label.wordWrap());
    roomy.setIndent(label.indent());
    roomy.setMargin(label.margin());
    roomy.setFrameShape(label.frameShape());
    roomy.setFrameShadow(label.frameShadow());
    QSize size = label.size();
    if (label.wordWrap()) // as wide, so it wraps alike
        size.rheight() += roomFor(label.heightForWidth(label.width()) - label.height());
    else
        size += QSize(roomFor(roomy.sizeHint().width() - size.width()), roomFor(roomy.sizeHint().height() - size.height()));
    roomy.resize(size);
    const int frame = roomy.frameWidth();
    const QRect roomyInside = roomy.rect().adjusted(frame + inside.left() - label.contentsRect().left(), frame, -frame, -frame);
    return {inkInside(label, inside), inkInside(roomy, roomyInside)};
}

inline CaptionInk labelInk(QLabel& label)
{
    return labelInk(label, label.contentsRect());
}

// Inside a button's frame, a pixel clear of it.
inline QRect buttonInside(const QPushButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    if (button.isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).adjusted(1, 1, -1, -1);
}

// The copy draws its caption in the font the button draws it in.
inline CaptionInk buttonInk(QPushButton& button)
{
    const auto* fitting = qobject_cast<const Snowvane::CaptionButton*>(&button);
    QPushButton roomy(button.text());
    roomy.setFont(fitting ? fitting->captionFont() : button.font());
    const QSize needed = QFontMetrics(roomy.font()).size(Qt::TextShowMnemonic, button.text()) - button.size();
    roomy.resize(button.size() + QSize(roomFor(needed.width()), roomFor(needed.height())));
    return {inkInside(button, buttonInside(button)), inkInside(roomy, buttonInside(roomy))};
}

// Each item's ink inside its place in the menu.
template <class Menu>
QList<QSize> itemInk(Menu& menu)
{
    QList<QSize> items;
    for (QAction* action : menu.actions())
        items.append(inkInside(menu, menu.actionGeometry(action).adjusted(1, 1, -1, -1)));
    return items;
}

// A menu's items as it lays them out, and again with the menu made wider
// than it needs.
inline QList<CaptionInk> menuInk(QMenu& menu)
{
    menu.adjustSize();
    const QList<QSize> shown = itemInk(menu);
    menu.resize(menu.width() + 100, menu.height());
    const QList<QSize> roomy = itemInk(menu);
    QList<CaptionInk> items;
    for (qsizetype i = 0; i < shown.size(); ++i)
        items.append({shown.at(i), roomy.at(i)});
    return items;
}

// A menu bar's titles in the window, and on a bar of their own much wider.
inline QList<CaptionInk> menuBarInk(QMenuBar& bar)
{
    QMenuBar roomy;
    roomy.setFont(bar.font());
    for (const QAction* action : bar.actions())
        roomy.addMenu(action->text());
    roomy.resize(bar.width() + 400, bar.height());
    const QList<QSize> shown = itemInk(bar);
    const QList<QSize> whole = itemInk(roomy);
    QList<CaptionInk> items;
    for (qsizetype i = 0; i < shown.size(); ++i)
        items.append({shown.at(i), whole.at(i)});
    return items;
}
