// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/responsehead.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace Snowvane {

// An HTTP/1.1 answer's framing, read from the connection's bytes as they
// come: header lines as each ends, then the body as the head frames it
// (chunked, by its length, or up to the close). It serves the answers
// libcurl will not read, such as one with a header line without a colon,
// which browsers ignore; the lines and the body go to the same callbacks as
// libcurl's, which judge and bound them.
class HttpFraming
{
public:
    // Each takes bytes and says whether to go on.
    using Sink = std::function<bool(QByteArrayView)>;

    enum class State {
        Head,    // reading the status line and headers
        Body,    // reading the body
        Done,    // the answer is whole
        Stopped, // a sink said stop
        Broken,  // the chunked framing cannot be read
        CutShort // the connection closed before the answer was whole
    };

    // head: what the header sink fills in, read here to frame the body.
    HttpFraming(const ResponseHead& head, Sink headerLine, Sink body);

    // The next bytes from the connection.
    State read(QByteArrayView bytes);
    // The connection closed.
    State close();

    State state() const { return m_state; }
    bool sawAnything() const { return m_sawAnything; }
    // What was wrong with the chunked framing, when Broken.
    QString problem() const { return m_problem; }

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    void readHead(QByteArrayView& bytes);
    void startBody();
    void readBody(QByteArrayView& bytes);
    void readChunked(QByteArrayView& bytes);
    bool takeLine(QByteArrayView& bytes, qsizetype most, QByteArray* line);
    bool deliverCounted(QByteArrayView& bytes);
    bool deliver(QByteArrayView bytes);
    void chunkSize(const QByteArray& line);
    void fail(State state, const QString& problem = {});

    const ResponseHead& m_head;
    Sink m_headerLine;
    Sink m_body;
    State m_state = State::Head;
    Framing m_framing = Framing::None;
    Chunk m_chunk = Chunk::Size;
    qint64 m_left = 0; // of the length, or of the chunk
    QByteArray m_line; // a line not yet ended
    bool m_sawAnything = false;
    QString m_problem;
};

} // namespace Snowvane
