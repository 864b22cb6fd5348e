// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "windows/form.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace Snowvane {

class ClickLabel;

// "About Snowvane": name, version, description, and the way to the licence.
class frmAbout : public Form<QDialog>
{
    Q_OBJECT

public:
    static const QString kDisclaimer;

    frmAbout();

signals:
    // The licence label was clicked: the licence viewer should be shown.
    void licenceRequested();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void colourLabels();
    void cmdOK_Click();
    void lblDisclaimer_Click();

    QPushButton* cmdOK;
    QLabel* lblDescription;
    ClickLabel* lblDisclaimer;
    QLabel* lblTitle;
    QLabel* lblVersion;
};

} // namespace Snowvane
