// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

namespace Snowvane {

// Undoes a response's Content-Encoding as the body streams in: gzip (and its
// old name x-gzip), deflate, br and zstd, stacked up to three deep. It is strict: a
// stream that is damaged, cut short or followed by stray bytes is an error,
// never a page. The decoded size is bounded while decoding, so a body that
// would grow past the bound stops at the bound.
class ContentDecoder
{
public:
    static constexpr int kMaxLayers = 3;
    // What a request says it takes: the codings undone here, and no others.
    static constexpr char kAcceptEncoding[] = "gzip, deflate, br, zstd";
    // The largest zstd window a page may need, as browsers allow: it bounds
    // the decoder's memory whatever a stream asks for.
    static constexpr int kMaxZstdWindowLog = 23; // 8 MiB

    enum class Error { None, UnknownEncoding, TooManyLayers, TooLarge, Damaged, Truncated, TrailingData };

    // limit: the most decoded bytes accepted.
    explicit ContentDecoder(qsizetype limit);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // The Content-Encoding header's value (several headers joined by commas),
    // codings in the order the server applied them. False when one cannot be read.
    bool setEncodings(QByteArrayView contentEncoding);

    // Feeds the next bytes of the body; false once the body is in error.
    bool write(QByteArrayView bytes);
    // The body has ended: false when a compressed stream had not.
    bool finish();

    Error error() const { return m_error; }
    // What went wrong, in words for the user.
    QString errorText() const;
    // The words for a page larger than limit bytes, however that was found.
    static QString tooLargeText(qsizetype limit);

    // An empty buffer for the decoded body: one with room already saves
    // growing it, and one that held an earlier page is already mapped.
    void setOutput(QByteArray buffer) { m_output = std::move(buffer); }
    const QByteArray& output() const { return m_output; }
    QByteArray takeOutput() { return std::exchange(m_output, {}); }

    class Stage;

private:
    bool fail(Error error, const QString& detail = {});
    bool push(size_t stage, QByteArrayView bytes);

    qsizetype m_limit;
    std::vector<std::unique_ptr<Stage>> m_stages; // the outermost coding first
    QByteArray m_output;
    Error m_error = Error::None;
    QString m_detail;
};

} // namespace Snowvane
