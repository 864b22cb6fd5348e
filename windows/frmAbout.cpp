// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/frmAbout.h"

#include "windows/captionbutton.h"
#include "windows/clicklabel.h"
#include "windows/programicon.h"
#include "windows/twips.h"
#include "windows/windowmanager.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace Snowvane {

// The notice alone on the first line, the way to the licence on the second.
const QString frmAbout::kDisclaimer = QStringLiteral("Copyright \u00A9 2026 Snowvane developers\n"
                                                     "Click here to read the GNU GPL");

namespace {

template <class Label>
Label* aboutLabel(Label* label, const char* name, const QRect& geometry)
{
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setTextFormat(Qt::PlainText); // no markup, no access keys
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Black reads well only on a light window; a dark theme's window gets its
// own text colour.
bool isLight(const QColor& colour)
{
    return qGray(colour.rgb()) >= 128;
}

} // namespace

frmAbout::frmAbout()
    : cmdOK(new CaptionButton(tr("OK"), this))
    , lblDescription(aboutLabel(new QLabel(tr("For you fellow lazy people out there - automatically checks to see "
                                              "if your school is out, and alerts you when it is."),
                                           this),
                                "lblDescription", twipsRect(120, 1125, 5205, 1170)))
    , lblDisclaimer(aboutLabel(new ClickLabel(kDisclaimer, this), "lblDisclaimer",
                               twipsRect(255, 2625, 3870, 825)))
    , lblTitle(aboutLabel(new QLabel(QStringLiteral("Snowvane"), this), "lblTitle", twipsRect(120, 240, 5205, 480)))
    , lblVersion(aboutLabel(new QLabel(tr("Version 1.0"), this), "lblVersion", twipsRect(120, 780, 5205, 225)))
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(tr("About Snowvane"));
    setWindowIcon(programIcon());
    // A fixed dialog frame with no minimize or maximize button, kept out of the taskbar.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(twipsSize(5730, 3555));
    keepOutOfTaskbar(*this);

    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(twipsRect(4245, 2880, 1260, 345));
    cmdOK->setDefault(true);
    cmdOK->setFocus();
    setTabOrder(cmdOK, lblDisclaimer); // Tab leads from OK to the licence

    colourLabels();
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(lblDisclaimer, &ClickLabel::clicked, this, &frmAbout::lblDisclaimer_Click);
    centerOnScreen(*this);
}

void frmAbout::keyPressEvent(QKeyEvent* event)
{
    // OK is both the default and the cancel button.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        cmdOK->click();
        return;
    default:
        Form::keyPressEvent(event);
    }
}

void frmAbout::changeEvent(QEvent* event)
{
    Form::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        colourLabels();
}

// The title, description and licence label are black; the version keeps
// the theme's text colour.
void frmAbout::colourLabels()
{
    const QColor text = isLight(palette().color(QPalette::Window)) ? QColor(Qt::black)
                                                                    : palette().color(QPalette::WindowText);
    for (QLabel* label : {lblTitle, lblDescription, static_cast<QLabel*>(lblDisclaimer)}) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, text);
        label->setPalette(colours);
    }
}

void frmAbout::paintEvent(QPaintEvent* event)
{
    Form::paintEvent(event);
    // An etched rule between the description and the licence label: a grey
    // line one pixel high, and a white one two pixels high a pixel below and
    // to the right of it; on a dark theme, its own shadow and light.
    const bool light = isLight(palette().color(QPalette::Window));
    const QColor shadow = light ? QColor(128, 128, 128) : palette().color(QPalette::Dark);
    const QColor lit = light ? QColor(Qt::white) : palette().color(QPalette::Light);
    QPainter painter(this);
    const int right = twips(5654);
    painter.fillRect(QRect(QPoint(twips(90), twips(2445)), QPoint(right, twips(2445))), shadow);
    painter.fillRect(QRect(QPoint(twips(105), twips(2460)), QPoint(right, twips(2460) + 1)), lit);
}

void frmAbout::cmdOK_Click()
{
    close();
}

void frmAbout::lblDisclaimer_Click()
{
    Q_EMIT licenceRequested();
}

} // namespace Snowvane
