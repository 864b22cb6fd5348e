// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/contentdecoder.h"

#include <QCoreApplication>
#include <QList>

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <functional>

namespace Snowvane {

namespace {

// Each feed() keeps one buffer of this size on the stack. Since push() runs the next stage from
// inside the current one's feed(), three layers hold 3 x 64 KiB = 192 KiB of stack at once; mind
// that before raising it.
constexpr size_t kChunk = 64 * 1024;

using Emit = std::function<bool(QByteArrayView)>;
using Error = ContentDecoder::Error;

// ContentDecoder is no QObject, so it has no tr() of its own. The context and the literal text
// together are the key a translation is found by, so changing either one loses the translation.
QString tr(const char* text)
{
    return QCoreApplication::translate("Snowvane::ContentDecoder", text);
}

} // namespace

// One coding being undone. Output goes out in pieces of at most kChunk bytes,
// so no piece can be larger than the bound it is checked against.
class ContentDecoder::Stage
{
public:
    virtual ~Stage() = default;
    // Decodes all of `in`, calling output for each piece. None means only that this stage found no
    // fault: it is also returned when output refused a piece, in which case the decoder's own
    // m_error holds the reason.
    virtual Error feed(QByteArrayView in, const Emit& output) = 0;
    virtual Error finish() = 0;

    // Decoded bytes this stage has given out so far, counted by push() to bound the layers between
    // the outermost coding and the page.
    qsizetype emitted = 0;
    // The library's own words for a failure, read by push() when feed() returns an error; may stay
    // empty.
    QString detail;
};

namespace {

// gzip (several members in a row, as gzip itself reads them) and deflate,
// with or without the zlib wrapper.
class ZlibStage : public ContentDecoder::Stage
{
public:
    enum class Format { Gzip, Deflate };

    explicit ZlibStage(Format format)
        : m_format(format)
    {
    }
    ~ZlibStage() override
    {
        // m_stream holds zlib's memory only after inflateInit2 succeeded.
        if (m_initialised)
            inflateEnd(&m_stream);
    }

    Error feed(QByteArrayView in, const Emit& output) override
    {
        // zlib is set up at the first bytes rather than in the constructor, since for deflate the
        // window setting depends on them.
        if (!m_initialised) {
            // A deflate body says by its first two bytes whether it has the
            // zlib wrapper; servers send both kinds.
            if (m_format == Format::Deflate && m_start.size() + in.size() < 2) {
                // Holds back at most one byte. If a body arrives as 0x78 and then 0x9C, the first
                // call stores 0x78 and the second joins the two before initialise() looks at them.
                m_start += in.toByteArray();
                return Error::None;
            }
            QByteArray start = m_start + in.toByteArray();
            m_start.clear();
            if (!initialise(start))
                return Error::Damaged;
            return inflateAll(start, output);
        }
        return inflateAll(in, output);
    }

    Error finish() override
    {
        // A body that never reached two bytes of deflate, or any gzip or deflate body with no
        // bytes at all, was never initialised and so counts as cut short.
        return m_initialised && m_ended ? Error::None : Error::Truncated;
    }

private:
    // For deflate, start must hold at least two bytes, which feed() sees to; gzip needs none, as
    // zlib checks that header itself.
    bool initialise(QByteArrayView start)
    {
        int windowBits = 16 + MAX_WBITS; // gzip
        if (m_format == Format::Deflate) {
            const auto b0 = uchar(start.at(0)), b1 = uchar(start.at(1));
            // The zlib header has the method in the low four bits of its first byte, and its two
            // bytes read as one big-endian number divide by 31. For 0x78 0x9C the low bits are 8,
            // and 0x789C = 30876 = 996 x 31, so it is wrapped.
            const bool wrapped = (b0 & 0x0f) == Z_DEFLATED && (b0 * 256 + b1) % 31 == 0;
            // A negative value tells zlib to expect raw deflate, with no header and no checksum at
            // the end.
            windowBits = wrapped ? MAX_WBITS : -MAX_WBITS;
        }
        m_stream = {};
        m_initialised = inflateInit2(&m_stream, windowBits) == Z_OK;
        return m_initialised;
    }

    Error inflateAll(QByteArrayView in, const Emit& output)
    {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        m_stream.avail_in = uInt(in.size());
        std::array<char, kChunk> out;
        while (m_stream.avail_in > 0) {
            if (m_ended) {
                // Only another gzip member may follow the end of one.
                if (m_format != Format::Gzip || uchar(*m_stream.next_in) != 0x1f)
                    return Error::TrailingData;
                // Keeps the window setting and the memory, and leaves next_in where the last
                // member ended. Clearing m_ended makes finish() ask for the end of this member
                // too.
                inflateReset(&m_stream);
                m_ended = false;
            }
            m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
            m_stream.avail_out = uInt(out.size());
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            const size_t produced = out.size() - m_stream.avail_out;
            // Output is passed on before the status is looked at, because the call that ends the
            // stream can also bring its last bytes.
            if (produced > 0 && !output(QByteArrayView(out.data(), qsizetype(produced))))
                return Error::None; // the caller already knows why
            if (status == Z_STREAM_END) {
                m_ended = true;
                continue;
            }
            if (status != Z_OK && !(status == Z_BUF_ERROR && produced > 0)) {
                // zlib does not set a message for each failure, for instance when a stream wants a
                // preset dictionary; errorText() then leaves out the brackets.
                detail = QString::fromLatin1(m_stream.msg ? m_stream.msg : "");
                return Error::Damaged;
            }
        }
        return Error::None;
    }

    Format m_format;
    z_stream m_stream{};
    bool m_initialised = false;
    bool m_ended = false;
    QByteArray m_start;
};

class BrotliStage : public ContentDecoder::Stage
{
public:
    BrotliStage()
        : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr))
    {
    }
    ~BrotliStage() override { BrotliDecoderDestroyInstance(m_state); }

    Error feed(QByteArrayView in, const Emit& output) override
    {
        size_t availableIn = size_t(in.size());
        auto nextIn = reinterpret_cast<const uint8_t*>(in.data());
        std::array<uint8_t, kChunk> out;
        // Input can be used up while the decoder still holds output that did not fit in the
        // buffer, so the loop also runs on for that.
        while (availableIn > 0 || BrotliDecoderHasMoreOutput(m_state)) {
            // Reached with input left over after the stream's end, in this call or a later one. An
            // empty feed() after the end does no harm, as the loop is not entered.
            if (m_ended)
                return Error::TrailingData;
            size_t availableOut = out.size();
            uint8_t* nextOut = out.data();
            const BrotliDecoderResult result
                = BrotliDecoderDecompressStream(m_state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            const size_t produced = out.size() - availableOut;
            if (produced > 0 && !output(QByteArrayView(reinterpret_cast<const char*>(out.data()), qsizetype(produced))))
                return Error::None;
            if (result == BROTLI_DECODER_RESULT_ERROR) {
                detail = QString::fromLatin1(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(m_state)));
                return Error::Damaged;
            }
            if (result == BROTLI_DECODER_RESULT_SUCCESS)
                m_ended = true;
            else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                break;
        }
        return Error::None;
    }

    Error finish() override { return m_ended ? Error::None : Error::Truncated; }

private:
    BrotliDecoderState* m_state;
    bool m_ended = false;
};

// zstd frames, one after another as the format allows, each within the
// window browsers allow.
class ZstdStage : public ContentDecoder::Stage
{
public:
    ZstdStage()
        : m_stream(ZSTD_createDStream())
    {
        // A frame that needs a larger window than this makes ZSTD_decompressStream fail, and so
        // ends as Damaged.
        ZSTD_DCtx_setParameter(m_stream, ZSTD_d_windowLogMax, ContentDecoder::kMaxZstdWindowLog);
    }
    ~ZstdStage() override { ZSTD_freeDStream(m_stream); }

    Error feed(QByteArrayView in, const Emit& output) override
    {
        ZSTD_inBuffer input{in.data(), size_t(in.size()), 0};
        std::array<char, kChunk> out;
        bool outputFull = false;
        while (input.pos < input.size || outputFull) {
            ZSTD_outBuffer buffer{out.data(), out.size(), 0};
            const size_t status = ZSTD_decompressStream(m_stream, &buffer, &input);
            if (ZSTD_isError(status)) {
                detail = QString::fromLatin1(ZSTD_getErrorName(status));
                return Error::Damaged;
            }
            if (buffer.pos > 0 && !output(QByteArrayView(out.data(), qsizetype(buffer.pos))))
                return Error::None;
            // Zero means a frame is complete. Input left after it is taken as the start of another
            // frame, so stray bytes show up as Damaged or Truncated here, not as TrailingData.
            m_frameEnded = status == 0; // and fully flushed
            // A full buffer with the frame still open calls for another pass even with no input
            // left; without it the held output would wait for a feed() that may not come.
            outputFull = !m_frameEnded && buffer.pos == buffer.size; // more may wait inside the decoder
        }
        m_started = true;
        return Error::None;
    }

    Error finish() override { return m_started && m_frameEnded ? Error::None : Error::Truncated; }

private:
    ZSTD_DStream* m_stream;
    bool m_started = false;
    bool m_frameEnded = false;
};

} // namespace

ContentDecoder::ContentDecoder(qsizetype limit)
    : m_limit(limit)
{
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::setEncodings(QByteArrayView contentEncoding)
{
    std::vector<std::unique_ptr<Stage>> applied;
    for (const QByteArray& token : contentEncoding.toByteArray().split(',')) {
        const QByteArray coding = token.trimmed().toLower();
        // Skipped before the layer count, so "identity" and empty items between commas use up none
        // of the three layers.
        if (coding.isEmpty() || coding == "identity")
            continue;
        if (applied.size() == size_t(kMaxLayers))
            return fail(Error::TooManyLayers);
        if (coding == "gzip" || coding == "x-gzip")
            applied.push_back(std::make_unique<ZlibStage>(ZlibStage::Format::Gzip));
        else if (coding == "deflate")
            applied.push_back(std::make_unique<ZlibStage>(ZlibStage::Format::Deflate));
        else if (coding == "br")
            applied.push_back(std::make_unique<BrotliStage>());
        else if (coding == "zstd")
            applied.push_back(std::make_unique<ZstdStage>());
        else
            return fail(Error::UnknownEncoding, QString::fromLatin1(coding.left(40)));
    }
    // The coding applied last is undone first.
    m_stages.assign(std::make_move_iterator(applied.rbegin()), std::make_move_iterator(applied.rend()));
    return true;
}

bool ContentDecoder::write(QByteArrayView bytes)
{
    if (m_error != Error::None)
        return false;
    return push(0, bytes);
}

// Hands bytes to the stage at index `stage`, or past the last one to the output.
bool ContentDecoder::push(size_t stage, QByteArrayView bytes)
{
    if (stage == m_stages.size()) {
        // Checked before appending, so m_output never grows past the limit; a page of exactly
        // m_limit bytes is accepted.
        if (m_output.size() + bytes.size() > m_limit)
            return fail(Error::TooLarge);
        m_output.append(bytes);
        return true;
    }
    Stage& current = *m_stages[stage];
    const Error error = current.feed(bytes, [this, &current, stage](QByteArrayView out) {
        // A layer inside another may be a little larger than the page it holds, not more.
        current.emitted += out.size();
        // The last stage is left out because its output is the page, which the check above bounds.
        // With a limit of 64 MiB, a layer in between may come to 68 MiB.
        if (stage + 1 < m_stages.size() && current.emitted > m_limit + m_limit / 16)
            return fail(Error::TooLarge);
        return push(stage + 1, out);
    });
    if (error != Error::None)
        return fail(error, current.detail);
    // feed() returns None when a later stage or the output refused a piece, so success is judged
    // by m_error, not by that result.
    return m_error == Error::None;
}

bool ContentDecoder::finish()
{
    if (m_error != Error::None)
        return false;
    // Outermost first. A complete outer stream can still hold an inner one that breaks off, so
    // each stage is asked.
    for (size_t i = 0; i < m_stages.size(); ++i) {
        // Each inner stream must end within what the outer ones held.
        if (const Error error = m_stages[i]->finish(); error != Error::None)
            return fail(error);
    }
    return true;
}

bool ContentDecoder::fail(Error error, const QString& detail)
{
    // Only the first error is kept, so a later one cannot hide the cause. The output is dropped
    // with it, so that takeOutput() cannot hand out part of a page. Returns false for callers to
    // pass on.
    if (m_error == Error::None) {
        m_error = error;
        m_detail = detail;
        m_output = QByteArray();
    }
    return false;
}

QString ContentDecoder::tooLargeText(qsizetype limit)
{
    // Whole MiB, rounded down: 67108864 bytes reads as 64.
    return tr("the page is larger than %1 MiB").arg(limit / (1024 * 1024));
}

QString ContentDecoder::errorText() const
{
    switch (m_error) {
    case Error::None:
        return {};
    case Error::UnknownEncoding:
        return tr("the page came in an encoding Snowvane cannot read (\"%1\")").arg(m_detail);
    case Error::TooManyLayers:
        return tr("the page came compressed more than %1 times over").arg(kMaxLayers);
    case Error::TooLarge:
        return tooLargeText(m_limit);
    case Error::Damaged:
        return m_detail.isEmpty() ? tr("the compressed page is damaged")
                                  : tr("the compressed page is damaged (%1)").arg(m_detail);
    case Error::Truncated:
        return tr("the compressed page is cut short");
    case Error::TrailingData:
        return tr("the compressed page has stray bytes after its end");
    }
    return {};
}

} // namespace Snowvane
