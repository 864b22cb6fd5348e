// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Snowvane {

// The character sets a page is read in. Latin-1 and ASCII labels are read as
// Windows-1252, its superset, as browsers do.
enum class PageCharset { Unknown, Utf8, Utf16LE, Utf16BE, Windows1252 };

PageCharset charsetFromLabel(QByteArrayView label);

// The charset parameter of a Content-Type header value, if it names one we read.
PageCharset charsetFromContentType(QByteArrayView contentType);

// The charset a page declares in a <meta> tag near its start. One naming
// UTF-16 means UTF-8: the tag was readable as ASCII.
PageCharset charsetFromMeta(QByteArrayView body);

// A fetched page as checking reads it. A page in UTF-8, ASCII or
// Windows-1252 is kept as its bytes and searched as bytes (the school is
// encoded once, instead of the page decoded at every check); a UTF-16 page is
// kept as text. Copies share the page.
class PageText
{
public:
    PageText() = default;
    explicit PageText(const QString& text);
    PageText(const QByteArray& bytes, PageCharset charset);

    // A fetched body, read by the charset the response declares, else by a
    // byte-order mark, else by the page's own <meta> declaration, else as
    // UTF-8 when the bytes are valid UTF-8, else as Windows-1252.
    static PageText fromBody(const QByteArray& body, QByteArrayView contentType = {});

    bool isEmpty() const { return isBytes() ? bytes().isEmpty() : m_text.isEmpty(); }
    // Kept as bytes in charset(), and then bytes() is the page; else textView() is.
    bool isBytes() const { return m_charset == PageCharset::Utf8 || m_charset == PageCharset::Windows1252; }
    PageCharset charset() const { return m_charset; }
    QByteArrayView bytes() const { return QByteArrayView(m_bytes).sliced(m_textStart); } // after any byte-order mark
    QStringView textView() const { return m_text; }

    // The whole page as text.
    QString text() const;
    // Part of the page as text: from and to count in bytes() or textView(),
    // and a character that either cuts into is left out.
    QString text(qsizetype from, qsizetype to) const;

    // What text is in bytes() when the page holds it, for a byte page: none
    // when only the decoded text can tell (a character that stands for bytes
    // that are not UTF-8, or that Windows-1252 lacks).
    std::optional<QByteArray> encoded(QStringView text) const;

    // The same page: one fetched copy, shared (not merely equal text).
    bool isSameAs(const PageText& other) const;

private:
    QByteArray m_bytes;
    qsizetype m_textStart = 0;
    PageCharset m_charset = PageCharset::Unknown;
    QString m_text;
};

// The text of a fetched body, read as PageText::fromBody() reads it.
QString decodePage(const QByteArray& body, QByteArrayView contentType = {});

} // namespace Snowvane
