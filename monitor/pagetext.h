#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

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

// Turns a fetched body into text: by the charset the response declares, else
// by a byte-order mark, else by the page's own <meta> declaration, else UTF-8
// when the bytes are valid UTF-8, else Windows-1252.
QString decodePage(const QByteArray& body, QByteArrayView contentType = {});

} // namespace Snowvane
