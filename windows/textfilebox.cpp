#include "textfilebox.h"

#include <QFile>

namespace Snowvane {

TextFileBox::TextFileBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
}

bool TextFileBox::LoadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    setPlainText(QString::fromUtf8(bytes));
    return true;
}

} // namespace Snowvane
