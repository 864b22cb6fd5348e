// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/textfilebox.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPointer>

#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Snowvane {

namespace {

// The first mostBytes, ending at the last line's end in them (or at a whole
// character, for a file of one long line).
QByteArray cut(QByteArray bytes, qint64 mostBytes)
{
    bytes.truncate(mostBytes);
    const qsizetype lastLine = bytes.lastIndexOf('\n');
    if (lastLine >= 0) {
        bytes.truncate(lastLine + 1);
        return bytes;
    }
    qsizetype end = bytes.size();
    while (end > 0 && (uchar(bytes.at(end - 1)) & 0xC0) == 0x80)
        --end; // continuation bytes of a character cut in two
    if (end > 0 && uchar(bytes.at(end - 1)) >= 0xC0)
        --end;
    bytes.truncate(end);
    return bytes;
}

TextFile fromBytes(const QByteArray& bytes, qint64 mostBytes)
{
    if (bytes.size() > mostBytes)
        return {TextFile::State::Cut, QString::fromUtf8(cut(bytes, mostBytes))};
    return {TextFile::State::Read, QString::fromUtf8(bytes)};
}

#ifdef Q_OS_UNIX
// Opened without waiting (a pipe with no writer would hold open() until one
// comes), then looked at before a byte is read.
TextFile readFrom(int fd, qint64 mostBytes)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {TextFile::State::NotAFile, {}};
    QByteArray bytes(mostBytes + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {TextFile::State::Unreadable, {}};
        if (count == 0)
            break;
        got += count;
    }
    bytes.truncate(got);
    return fromBytes(bytes, mostBytes);
}
#endif

} // namespace

TextFile readTextFile(const QString& path, qint64 mostBytes)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {TextFile::State::Missing, {}};
    const TextFile file = readFrom(fd, mostBytes);
    ::close(fd);
    return file;
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {TextFile::State::Missing, {}};
    if (file.isSequential())
        return {TextFile::State::NotAFile, {}};
    const QByteArray bytes = file.read(mostBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {TextFile::State::Unreadable, {}};
    return fromBytes(bytes, mostBytes);
#endif
}

TextFileBox::TextFileBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    // The licence is laid out in columns: a fixed-width font keeps its lines
    // whole, and a line longer than the box still wraps.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TextFileBox::LoadFile(const QString& path)
{
    const quint64 load = ++m_loads;
    ++m_loading;
    // The thread is left to itself: one stuck on a hung file system must not
    // hold up the program's end either. Its result comes back through the
    // event loop, to a box that may be gone by then.
    std::thread([path, box = QPointer<TextFileBox>(this), load] {
        TextFile file = readTextFile(path, kMostBytes);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [box, load, file = std::move(file)] {
                if (box)
                    box->take(load, file);
            },
            Qt::QueuedConnection);
    }).detach();
}

void TextFileBox::take(quint64 load, const TextFile& file)
{
    --m_loading;
    if (load != m_loads)
        return; // a later load replaces this one
    if (file.state == TextFile::State::Read || file.state == TextFile::State::Cut)
        setPlainText(file.text);
    Q_EMIT loaded(file.state);
}

} // namespace Snowvane
