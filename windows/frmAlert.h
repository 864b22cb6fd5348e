// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "windows/form.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Snowvane {

// "Cancellation Alert!": tells the user the school is listed. The message is
// built once, when the window loads, from the main window's school box.
class frmAlert : public Form<QDialog>
{
    Q_OBJECT

public:
    explicit frmAlert(const QLineEdit* schoolBox);

    QString message() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Form_Load(const QLineEdit* schoolBox);
    void cmdClose_Click();

    QPushButton* cmdClose;
    QLabel* lblYay;
};

} // namespace Snowvane
