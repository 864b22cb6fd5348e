#pragma once

#include <QPlainTextEdit>

namespace Snowvane {

// A text box that shows a file. Its text is always plain: markup in the file
// is shown as written, never interpreted.
class TextFileBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TextFileBox(QWidget* parent = nullptr);

    // Replaces the box's text by the file's (read as UTF-8). False, with the
    // text left as it was, when the file cannot be read.
    bool LoadFile(const QString& path);
};

} // namespace Snowvane
