#include "panelstatusbar.h"

#include <QLabel>

namespace Snowvane {

PanelStatusBar::PanelStatusBar(QWidget* parent)
    : QStatusBar(parent)
    , m_panel(new QLabel(this))
{
    m_panel->setObjectName(QStringLiteral("StatusPanel"));
    m_panel->setTextFormat(Qt::PlainText);
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setFrameShadow(QFrame::Sunken);
    addPermanentWidget(m_panel, 1);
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
    m_panel->setToolTip(text); // assistive technology reads it as the description
}

} // namespace Snowvane
