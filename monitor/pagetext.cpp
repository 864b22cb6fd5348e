// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/pagetext.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Snowvane {

namespace {

// How far into a page a <meta> charset declaration is looked for.
constexpr qsizetype kMetaScanBytes = 4096;
constexpr QByteArrayView kUtf8Bom = "\xEF\xBB\xBF";

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; its five unassigned
// bytes there are kept as the matching C1 controls.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = (byte >= 0x80 && byte < 0xA0) ? kWindows1252High[byte - 0x80] : char16_t(byte);
    }
    return text;
}

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes,
                   QStringConverter::Flags flags = QStringConverter::Flag::Default)
{
    QStringDecoder decoder(encoding, flags);
    return decoder.decode(bytes);
}

// A UTF-8 page's byte-order mark is left out of its bytes() already: a later
// one, or one at the start of a part, is text.
QString decodeAs(PageCharset charset, QByteArrayView bytes)
{
    switch (charset) {
    case PageCharset::Utf8:
        return decodeWith(QStringConverter::Utf8, bytes, QStringConverter::Flag::ConvertInitialBom);
    case PageCharset::Utf16LE:
        return decodeWith(QStringConverter::Utf16LE, bytes);
    case PageCharset::Utf16BE:
        return decodeWith(QStringConverter::Utf16BE, bytes);
    case PageCharset::Windows1252:
    case PageCharset::Unknown:
        break;
    }
    return decodeWindows1252(bytes);
}

PageCharset charsetFromBom(QByteArrayView body)
{
    if (body.startsWith(kUtf8Bom))
        return PageCharset::Utf8;
    if (body.startsWith("\xFF\xFE"))
        return PageCharset::Utf16LE;
    if (body.startsWith("\xFE\xFF"))
        return PageCharset::Utf16BE;
    return PageCharset::Unknown;
}

// Where the first byte from `at` on that is not ASCII is: sixteen bytes at a
// time, where the processor has SSE2.
qsizetype pastAscii(QByteArrayView bytes, qsizetype at)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__SSE2__)
    for (; at + 16 <= bytes.size(); at += 16) {
        const auto high = unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at))));
        if (high != 0)
            return at + std::countr_zero(high);
    }
#endif
    while (at < bytes.size() && data[at] < 0x80)
        ++at;
    return at;
}

// Valid UTF-8, as QByteArrayView::isValidUtf8() has it, but quick over the
// ASCII most of a page is: no byte of a longer character is ASCII, so each
// run of other bytes is valid on its own or the whole is not.
bool isValidUtf8(QByteArrayView bytes)
{
    for (qsizetype at = pastAscii(bytes, 0); at < bytes.size(); at = pastAscii(bytes, at)) {
        qsizetype end = at;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80)
            ++end;
        if (!bytes.sliced(at, end - at).isValidUtf8())
            return false;
        at = end;
    }
    return true;
}

// As a UTF-8 decoder takes them: valid bytes, perhaps cut short inside the
// last character (which is then left out of the text).
bool readsAsUtf8(QByteArrayView body)
{
    if (isValidUtf8(body))
        return true;
    qsizetype last = body.size();
    while (last > 0 && body.size() - last < 4 && (body[last - 1] & 0xC0) == 0x80)
        --last;
    if (last == 0)
        return false;
    --last; // where the last character starts
    QStringDecoder tail(QStringConverter::Utf8);
    tail.decode(body.sliced(last));
    return !tail.hasError() && isValidUtf8(body.first(last));
}

PageCharset charsetAfter(const QRegularExpression& pattern, QByteArrayView text)
{
    const auto match = pattern.match(QString::fromLatin1(text));
    return match.hasMatch() ? charsetFromLabel(match.captured(1).toLatin1()) : PageCharset::Unknown;
}

} // namespace

PageCharset charsetFromLabel(QByteArrayView label)
{
    const QByteArray name = label.trimmed().toByteArray().toLower();
    if (name == "utf-8" || name == "utf8")
        return PageCharset::Utf8;
    if (name == "utf-16le" || name == "utf-16")
        return PageCharset::Utf16LE;
    if (name == "utf-16be")
        return PageCharset::Utf16BE;
    if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252" || name == "iso-8859-1"
        || name == "iso8859-1" || name == "latin1" || name == "l1" || name == "us-ascii"
        || name == "ascii")
        return PageCharset::Windows1252;
    return PageCharset::Unknown;
}

PageCharset charsetFromContentType(QByteArrayView contentType)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(;\s*charset\s*=\s*["']?([^"';\s]+))"),
        QRegularExpression::CaseInsensitiveOption);
    return charsetAfter(pattern, contentType);
}

PageCharset charsetFromMeta(QByteArrayView body)
{
    // Both <meta charset="..."> and <meta http-equiv=... content="...; charset=...">.
    static const QRegularExpression pattern(
        QStringLiteral(R"(<meta\b[^>]*?charset\s*=\s*["']?\s*([-\w.:]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const PageCharset charset = charsetAfter(pattern, body.first(qMin(body.size(), kMetaScanBytes)));
    // A <meta> that could be read as ASCII is not in UTF-16, whatever it
    // says; browsers read such a page as UTF-8.
    return charset == PageCharset::Utf16LE || charset == PageCharset::Utf16BE ? PageCharset::Utf8 : charset;
}

PageText::PageText(const QString& text)
    : m_charset(PageCharset::Utf16LE) // as QString holds it
    , m_text(text)
{
}

PageText::PageText(const QByteArray& bytes, PageCharset charset)
    : m_charset(charset == PageCharset::Unknown ? PageCharset::Windows1252 : charset)
{
    if (isBytes()) {
        m_bytes = bytes;
        // The decoder drops a UTF-8 byte-order mark, and so does the search.
        if (m_charset == PageCharset::Utf8 && bytes.startsWith(kUtf8Bom))
            m_textStart = kUtf8Bom.size();
    } else {
        m_text = decodeAs(m_charset, bytes);
    }
}

PageText PageText::fromBody(const QByteArray& body, QByteArrayView contentType)
{
    PageCharset charset = charsetFromContentType(contentType);
    if (charset == PageCharset::Unknown)
        charset = charsetFromBom(body);
    if (charset == PageCharset::Unknown)
        charset = charsetFromMeta(body);
    if (charset == PageCharset::Unknown)
        charset = readsAsUtf8(body) ? PageCharset::Utf8 : PageCharset::Windows1252;
    return PageText(body, charset);
}

QString PageText::text() const
{
    return isBytes() ? decodeAs(m_charset, bytes()) : m_text;
}

QString PageText::text(qsizetype from, qsizetype to) const
{
    if (!isBytes()) {
        // Not half a surrogate pair at either end.
        if (from > 0 && from < m_text.size() && m_text.at(from).isLowSurrogate())
            ++from;
        if (to > from && to < m_text.size() && m_text.at(to).isLowSurrogate())
            --to;
        return m_text.sliced(from, qMax<qsizetype>(0, to - from));
    }
    const QByteArrayView page = bytes();
    if (m_charset == PageCharset::Utf8) {
        // Only whole sequences: a continuation byte is never where one starts.
        const auto continues = [&page](qsizetype at) { return at < page.size() && (page[at] & 0xC0) == 0x80; };
        while (from < to && continues(from))
            ++from;
        while (to > from && continues(to))
            --to;
    }
    return decodeAs(m_charset, page.sliced(from, qMax<qsizetype>(0, to - from)));
}

std::optional<QByteArray> PageText::encoded(QStringView text) const
{
    if (m_charset == PageCharset::Utf8) {
        // U+FFFD stands for any bytes that are not UTF-8 too, and a lone
        // surrogate is in no decoded text.
        if (text.contains(QChar::ReplacementCharacter) || !text.isValidUtf16())
            return std::nullopt;
        return text.toUtf8();
    }
    if (m_charset != PageCharset::Windows1252)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            bytes.append(char(unit));
            continue;
        }
        const auto* high = std::find(kWindows1252High.begin(), kWindows1252High.end(), unit);
        if (high == kWindows1252High.end())
            return std::nullopt;
        bytes.append(char(0x80 + (high - kWindows1252High.begin())));
    }
    return bytes;
}

bool PageText::isSameAs(const PageText& other) const
{
    if (m_charset != other.m_charset)
        return false;
    if (isBytes())
        return m_bytes.constData() == other.m_bytes.constData() && m_bytes.size() == other.m_bytes.size();
    return m_text.constData() == other.m_text.constData() && m_text.size() == other.m_text.size();
}

QString decodePage(const QByteArray& body, QByteArrayView contentType)
{
    return PageText::fromBody(body, contentType).text();
}

} // namespace Snowvane
