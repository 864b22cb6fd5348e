#pragma once

#include <QStatusBar>

class QLabel;

namespace Snowvane {

// A status bar with one panel of plain text. The panel is a permanent widget,
// so QStatusBar's temporary messages can never hide or replace it.
class PanelStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit PanelStatusBar(QWidget* parent = nullptr);

    QString panelText() const;
    void setPanelText(const QString& text);
    void setPanelToolTip(const QString& text);

private:
    QLabel* m_panel;
};

} // namespace Snowvane
