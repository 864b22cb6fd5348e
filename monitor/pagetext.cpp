#include "pagetext.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <array>

namespace Snowvane {

namespace {

// How far into a page a <meta> charset declaration is looked for.
constexpr qsizetype kMetaScanBytes = 4096;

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

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding);
    return decoder.decode(bytes);
}

QString decodeAs(PageCharset charset, QByteArrayView bytes)
{
    switch (charset) {
    case PageCharset::Utf8:
        return decodeWith(QStringConverter::Utf8, bytes);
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
    if (body.startsWith("\xEF\xBB\xBF"))
        return PageCharset::Utf8;
    if (body.startsWith("\xFF\xFE"))
        return PageCharset::Utf16LE;
    if (body.startsWith("\xFE\xFF"))
        return PageCharset::Utf16BE;
    return PageCharset::Unknown;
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

QString decodePage(const QByteArray& body, QByteArrayView contentType)
{
    PageCharset charset = charsetFromContentType(contentType);
    if (charset == PageCharset::Unknown)
        charset = charsetFromBom(body);
    if (charset == PageCharset::Unknown)
        charset = charsetFromMeta(body);
    if (charset != PageCharset::Unknown)
        return decodeAs(charset, body);

    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    return decodeWindows1252(body);
}

} // namespace Snowvane
