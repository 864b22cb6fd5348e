// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/panelstatusbar.h"

#include "windows/programicon.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QSizeGrip>
#include <QTextDocument>

namespace Snowvane {

namespace {

// Room between the sign and the text, and on either side of the panel as in
// QStatusBar's own layout.
constexpr int kSignSpacing = 3;
constexpr int kSideMargin = 2;

} // namespace

PanelStatusBar::PanelStatusBar(QWidget* parent)
    : QStatusBar(parent)
    , m_panel(new QLabel(this))
    , m_sign(new QLabel(m_panel))
{
    m_panel->setObjectName(QStringLiteral("StatusPanel"));
    m_panel->setTextFormat(Qt::PlainText);
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setFrameShadow(QFrame::Sunken);
    m_panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_sign->setObjectName(QStringLiteral("StatusWarning"));
    m_sign->hide();
    if (auto* grip = findChild<QSizeGrip*>())
        grip->setAccessibleName(tr("Resize the window"));
}

QString PanelStatusBar::panelText() const
{
    return m_panel->text();
}

void PanelStatusBar::setPanelText(const QString& text)
{
    m_panel->setText(text);
}

void PanelStatusBar::setPanelToolTip(const QString& text)
{
    // Checks come often and mostly say what the one before said: an
    // unchanged tip is neither set again nor told to assistive technology.
    if (text == m_panel->accessibleDescription())
        return;
    // The tip carries what a server said; Qt would take text that looks like
    // markup for markup, and it must show as written.
    m_panel->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text);
    m_panel->setAccessibleDescription(text); // what assistive technology reads
}

void PanelStatusBar::setWarning(bool shown, const QString& accessibleName)
{
    m_sign->setAccessibleName(accessibleName);
    m_sign->setVisible(shown);
    placePanel();
}

bool PanelStatusBar::hasWarning() const
{
    return !m_sign->isHidden();
}

QRect PanelStatusBar::panelGeometry() const
{
    return m_panel->geometry();
}

void PanelStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    placePanel();
}

void PanelStatusBar::changeEvent(QEvent* event)
{
    QStatusBar::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        placePanel();
}

void PanelStatusBar::placePanel()
{
    // The size grip keeps its corner, shown or not (it hides while the
    // window is maximized), so the panel never jumps.
    const QSizeGrip* grip = isSizeGripEnabled() ? findChild<QSizeGrip*>() : nullptr;
    const int right = width() - (grip ? grip->sizeHint().width() : 0);
    m_panel->setGeometry(kSideMargin, 0, qMax(0, right - 2 * kSideMargin), height());

    int indent = -1; // QLabel's own, a little room inside the frame
    if (!m_sign->isHidden()) {
        // The sign fills the panel's height inside its frame, as the text does.
        const int frame = m_panel->frameWidth();
        const int room = m_panel->height() - 2 * frame;
        const qreal ratio = devicePixelRatioF();
        QPixmap sign = QPixmap::fromImage(warningSign(qRound(qMin(room - 2, 10) * ratio)));
        sign.setDevicePixelRatio(ratio);
        m_sign->setPixmap(sign);
        const QSize size = sign.deviceIndependentSize().toSize();
        m_sign->setGeometry(frame + kSignSpacing, frame + (room - size.height()) / 2, size.width(), size.height());
        indent = 2 * kSignSpacing + size.width(); // from inside the frame
    }
    // Not the contents margins: QFrame keeps its frame in them.
    m_panel->setIndent(indent);
}

} // namespace Snowvane
