// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPlainTextEdit>

namespace Snowvane {

// A text file as read for showing: bounded, and only a regular file.
struct TextFile
{
    enum class State {
        Read,      // the whole file
        Cut,       // larger than the bound: its first part, ending at a line's end
        Missing,   // no such file, or no right to read it
        NotAFile,  // a pipe, a device or a folder, never read from
        Unreadable // opened, but reading failed
    };
    State state = State::Missing;
    QString text;
};

// Reads at most mostBytes of the file at path (as UTF-8), without waiting on
// a pipe or a device: those, and whatever else is not a regular file, are
// not read at all. Blocks only as long as the file system does.
TextFile readTextFile(const QString& path, qint64 mostBytes);

// A text box that shows a file. Its text is always plain: markup in the file
// is shown as written, never interpreted.
class TextFileBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr qint64 kMostBytes = 1024 * 1024;

    explicit TextFileBox(QWidget* parent = nullptr);

    // Reads the file on a thread of its own, so that a slow or hung file
    // system never holds up the window; the box's text is replaced once the
    // file has been read (loaded() says how it went), and stays as it was
    // when it cannot be.
    void LoadFile(const QString& path);
    bool isLoading() const { return m_loading > 0; }

signals:
    void loaded(Snowvane::TextFile::State state);

private:
    void take(quint64 load, const TextFile& file);

    quint64 m_loads = 0;   // the latest LoadFile, whose text alone is shown
    int m_loading = 0;
};

} // namespace Snowvane
