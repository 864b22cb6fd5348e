// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/httpframing.h"

#include <QCoreApplication>

namespace Snowvane {

namespace {

constexpr qsizetype kMostChunkSizeLine = 1024;
// No line of the head is longer than all of it may be; the header sink
// refuses what goes past that.
constexpr qsizetype kMostHeadLine = 64 * 1024;

QString tr(const char* text)
{
    return QCoreApplication::translate("Snowvane::HttpFraming", text);
}

} // namespace

HttpFraming::HttpFraming(const ResponseHead& head, Sink headerLine, Sink body)
    : m_head(head)
    , m_headerLine(std::move(headerLine))
    , m_body(std::move(body))
{
}

HttpFraming::State HttpFraming::read(QByteArrayView bytes)
{
    m_sawAnything = m_sawAnything || !bytes.isEmpty();
    while (!bytes.isEmpty() && (m_state == State::Head || m_state == State::Body)) {
        if (m_state == State::Head)
            readHead(bytes);
        else
            readBody(bytes);
    }
    return m_state; // what follows a whole answer is not read
}

HttpFraming::State HttpFraming::close()
{
    if (m_state == State::Body && m_framing == Framing::UntilClose)
        m_state = State::Done;
    else if (m_state == State::Head || m_state == State::Body)
        m_state = State::CutShort;
    return m_state;
}

void HttpFraming::readHead(QByteArrayView& bytes)
{
    QByteArray line;
    if (!takeLine(bytes, kMostHeadLine, &line))
        return;
    if (!m_headerLine(line))
        fail(State::Stopped);
    else if (m_head.isComplete())
        startBody();
}

// How the head frames the body, as HTTP/1.1 reads it: a transfer coding
// before a length, and without either, up to the close.
void HttpFraming::startBody()
{
    const int status = m_head.status();
    const QByteArray codings = m_head.value("transfer-encoding").toLower();
    const QByteArray length = m_head.values("content-length").value(0).split(',').constFirst().trimmed();
    bool numeric = false;
    m_left = length.toLongLong(&numeric);
    m_state = State::Body;
    if (status == 204 || status == 304) {
        m_state = State::Done;
    } else if (codings.trimmed().endsWith("chunked")) {
        m_framing = Framing::Chunked;
    } else if (codings.isEmpty() && numeric && m_left >= 0) {
        m_framing = Framing::Length;
        if (m_left == 0)
            m_state = State::Done;
    } else {
        m_framing = Framing::UntilClose;
    }
}

void HttpFraming::readBody(QByteArrayView& bytes)
{
    switch (m_framing) {
    case Framing::Chunked:
        readChunked(bytes);
        break;
    case Framing::Length:
        if (deliverCounted(bytes))
            m_state = State::Done;
        break;
    case Framing::UntilClose:
    case Framing::None:
        deliver(std::exchange(bytes, {}));
        break;
    }
}

void HttpFraming::readChunked(QByteArrayView& bytes)
{
    QByteArray line;
    switch (m_chunk) {
    case Chunk::Size:
        if (takeLine(bytes, kMostChunkSizeLine, &line))
            chunkSize(line);
        break;
    case Chunk::Data:
        if (deliverCounted(bytes))
            m_chunk = Chunk::DataEnd;
        break;
    case Chunk::DataEnd:
        if (!takeLine(bytes, 2, &line))
            break;
        if (!line.trimmed().isEmpty())
            fail(State::Broken, tr("no line end after a chunk"));
        m_chunk = Chunk::Size;
        break;
    case Chunk::Trailer:
        if (takeLine(bytes, kMostHeadLine, &line) && line.trimmed().isEmpty())
            m_state = State::Done;
        break;
    }
}

void HttpFraming::chunkSize(const QByteArray& line)
{
    const qsizetype extensions = line.indexOf(';');
    const QByteArray digits = (extensions < 0 ? line : line.first(extensions)).trimmed();
    bool numeric = digits.size() <= 15;
    for (const char c : digits)
        numeric = numeric && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!numeric || digits.isEmpty()) {
        fail(State::Broken, tr("the chunk size \"%1\" is not a number").arg(QString::fromLatin1(digits.left(20))));
        return;
    }
    m_left = digits.toLongLong(nullptr, 16);
    m_chunk = m_left == 0 ? Chunk::Trailer : Chunk::Data;
}

// Takes bytes up to and with the next line feed. False while the line has
// not ended; a line longer than `most` is handed on as it is, for the sink to
// refuse, or is broken framing inside a chunked body.
bool HttpFraming::takeLine(QByteArrayView& bytes, qsizetype most, QByteArray* line)
{
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype taken = end < 0 ? bytes.size() : end + 1;
    m_line += bytes.first(taken);
    bytes = bytes.sliced(taken);
    if (end < 0 && m_line.size() <= most)
        return false;
    if (end < 0 && m_state == State::Body) {
        fail(State::Broken, tr("a line in the chunked framing is too long"));
        return false;
    }
    *line = std::exchange(m_line, {});
    return true;
}

// The body's next bytes, as many as the length or the chunk has left. True
// when they went on and it is complete.
bool HttpFraming::deliverCounted(QByteArrayView& bytes)
{
    const QByteArrayView part = bytes.first(qMin(bytes.size(), qsizetype(m_left)));
    bytes = bytes.sliced(part.size());
    m_left -= part.size();
    return deliver(part) && m_left == 0;
}

bool HttpFraming::deliver(QByteArrayView bytes)
{
    if (bytes.isEmpty() || m_body(bytes))
        return true;
    fail(State::Stopped);
    return false;
}

void HttpFraming::fail(State state, const QString& problem)
{
    m_state = state;
    m_problem = problem;
}

} // namespace Snowvane
