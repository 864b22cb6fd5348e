// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/frmGPL.h"

#include "windows/programicon.h"
#include "windows/textfilebox.h"
#include "windows/twips.h"

#include <QDir>
#include <QKeyEvent>
#include <QPushButton>

namespace Snowvane {

frmGPL::frmGPL(const QString& executableDir)
    : cmdClose(new QPushButton(tr("Close"), this))
    , txtGPL(new TextFileBox(this))
{
    setObjectName(QStringLiteral("frmGPL"));
    setWindowTitle(tr("GNU GPL"));
    setWindowFlags(kOrdinaryWindow);
    setWindowIcon(programIcon());
    resize(twipsSize(6330, 4845));

    // Fixed positions: resizing the window adds or cuts off empty space only.
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(twipsRect(2400, 4200, 1215, 495));
    cmdClose->setAutoDefault(true); // Enter presses it while it has the focus
    txtGPL->setObjectName(QStringLiteral("txtGPL"));
    txtGPL->setGeometry(twipsRect(120, 240, 6015, 3855));
    txtGPL->setAccessibleName(tr("GNU GPL"));
    setTabOrder(cmdClose, txtGPL);
    cmdClose->setFocus();

    connect(cmdClose, &QPushButton::clicked, this, &frmGPL::cmdClose_Click);
    Form_Load(executableDir);
    centerOnScreen(*this);
}

QString frmGPL::licencePath(const QString& executableDir)
{
    return QDir::toNativeSeparators(executableDir) + QDir::separator() + QStringLiteral("GPL.txt");
}

void frmGPL::Form_Load(const QString& executableDir)
{
    const QString path = licencePath(executableDir);
    connect(txtGPL, &TextFileBox::loaded, this, [this, path](TextFile::State state) { showLoadOutcome(path, state); });
    // Not writable from the moment the file is asked for: the licence is for
    // reading, and its text arrives from the reading thread after this.
    txtGPL->setReadOnly(false);
    txtGPL->LoadFile(path);
    txtGPL->setReadOnly(true);
}

void frmGPL::showLoadOutcome(const QString& path, TextFile::State state)
{
    switch (state) {
    case TextFile::State::Read:
        break;
    case TextFile::State::Cut:
        txtGPL->appendPlainText(tr("(The licence file is larger than %1 MiB: the rest of it is not shown.)")
                                    .arg(TextFileBox::kMostBytes / (1024 * 1024)));
        break;
    case TextFile::State::NotAFile:
        txtGPL->setPlainText(tr("The licence file %1 is not a regular file, so it was not read.").arg(path));
        break;
    case TextFile::State::Missing:
    case TextFile::State::Unreadable:
        txtGPL->setPlainText(tr("The licence file %1 could not be read.").arg(path));
        break;
    }
}

void frmGPL::keyPressEvent(QKeyEvent* event)
{
    // Close presses itself on Enter while it has the focus; the window has no
    // default button for Enter elsewhere and no cancel button for Esc.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return;
    default:
        Form::keyPressEvent(event);
    }
}

void frmGPL::cmdClose_Click()
{
    close();
}

} // namespace Snowvane
