// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/frmAlert.h"

#include "windows/captionbutton.h"
#include "windows/twips.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace Snowvane {

frmAlert::frmAlert(const QLineEdit* schoolBox)
    : cmdClose(new CaptionButton(tr("Close"), this))
    , lblYay(new QLabel(QStringLiteral("YAY"), this))
{
    // No icon of its own: the desktop's default window icon sets it apart.
    setObjectName(QStringLiteral("frmAlert"));
    setWindowTitle(tr("Cancellation Alert!"));
    setWindowFlags(kOrdinaryWindow);
    resize(twipsSize(5490, 1605));

    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(twipsRect(2160, 960, 1215, 495));
    cmdClose->setAutoDefault(true); // Enter presses it while focused; Esc does nothing

    lblYay->setObjectName(QStringLiteral("lblYay"));
    lblYay->setGeometry(twipsRect(120, 120, 5295, 615));
    lblYay->setTextFormat(Qt::PlainText); // a school typed as markup shows as typed
    lblYay->setWordWrap(true);
    lblYay->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    cmdClose->setFocus();
    connect(cmdClose, &QPushButton::clicked, this, &frmAlert::cmdClose_Click);
    Form_Load(schoolBox);
}

void frmAlert::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return; // no cancel button: Esc leaves the alert up
    Form::keyPressEvent(event);
}

void frmAlert::showEvent(QShowEvent* event)
{
    // Not QDialog's: it would centre the window on the screen, where a new
    // window of the desktop goes wherever the window manager puts it.
    QWidget::showEvent(event); // NOLINT(bugprone-parent-virtual-call)
}

void frmAlert::Form_Load(const QLineEdit* schoolBox)
{
    const QString school = schoolBox ? schoolBox->text() : QString();
    lblYay->setText(school + QStringLiteral(" has cancelled!"));
}

QString frmAlert::message() const
{
    return lblYay->text();
}

void frmAlert::cmdClose_Click()
{
    close();
}

} // namespace Snowvane
