// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "windows/form.h"
#include "windows/textfilebox.h"

#include <QDialog>

class QPushButton;

namespace Snowvane {

// "GNU GPL": shows the licence file that lies beside the executable, read
// afresh each time the window loads.
class frmGPL : public Form<QDialog>
{
    Q_OBJECT

public:
    explicit frmGPL(const QString& executableDir);

    // Where the licence file is looked for: the folder, the platform's
    // separator, "GPL.txt". A folder that already ends in a separator (a
    // drive's root) gives two in a row, which the file system reads as one.
    static QString licencePath(const QString& executableDir);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Form_Load(const QString& executableDir);
    void showLoadOutcome(const QString& path, Snowvane::TextFile::State state);
    void cmdClose_Click();

    QPushButton* cmdClose;
    TextFileBox* txtGPL;
};

} // namespace Snowvane
