// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStatusBar>

class QLabel;

namespace Snowvane {

// A status bar with one panel of plain text. The panel is not one of
// QStatusBar's widgets: its layout keeps 3 px above and 2 px below them, and
// in a bar drawn 17 px high that cuts the descenders of the text. The panel
// fills the bar beside the size grip instead, so QStatusBar's temporary
// messages can never hide or replace it either.
class PanelStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit PanelStatusBar(QWidget* parent = nullptr);

    QString panelText() const;
    void setPanelText(const QString& text);
    void setPanelToolTip(const QString& text);

    // A warning sign before the text; its accessible name says what it warns of.
    void setWarning(bool shown, const QString& accessibleName = {});
    bool hasWarning() const;

    // The panel's frame, for a look from outside.
    QRect panelGeometry() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placePanel();

    QLabel* m_panel;
    QLabel* m_sign;
};

} // namespace Snowvane
