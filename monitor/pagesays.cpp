// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/pagesays.h"

#include "monitor/shortened.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace Snowvane {

namespace {

using namespace Qt::StringLiterals;
using Tags = std::initializer_list<QLatin1StringView>;

struct Span
{
    qsizetype from = 0;
    qsizetype to = 0;
};

// A table row or a list item: the tag that opens one, those that show the
// one before has ended, and those that end it.
struct Unit
{
    Tags opens;
    Tags closed;
    Tags ends;
};

const Unit kRow{{"tr"_L1}, {"/tr"_L1, "table"_L1, "/table"_L1}, {"/tr"_L1, "tr"_L1, "table"_L1, "/table"_L1}};
const Unit kItem{{"li"_L1},
                 {"/li"_L1, "ul"_L1, "/ul"_L1, "ol"_L1, "/ol"_L1},
                 {"/li"_L1, "li"_L1, "ul"_L1, "/ul"_L1, "ol"_L1, "/ol"_L1}};
// Tags that begin a new line on the screen, besides a line break in the page.
const Tags kLineBreaks{"br"_L1,  "p"_L1,   "/p"_L1,  "div"_L1, "/div"_L1, "h1"_L1, "/h1"_L1, "h2"_L1,
                       "/h2"_L1, "h3"_L1,  "/h3"_L1, "h4"_L1,  "/h4"_L1,  "h5"_L1, "/h5"_L1, "h6"_L1,
                       "/h6"_L1, "hr"_L1,  "tr"_L1,  "/tr"_L1, "li"_L1,   "/li"_L1, "table"_L1, "/table"_L1,
                       "ul"_L1,  "/ul"_L1, "ol"_L1,  "/ol"_L1, "dt"_L1,   "dd"_L1, "body"_L1, "/body"_L1};
// Tags inside a line of text, which leave no gap where they are taken out.
const Tags kInline{"a"_L1,    "abbr"_L1, "b"_L1,      "bdi"_L1,  "bdo"_L1,    "big"_L1,  "cite"_L1, "code"_L1,
                   "del"_L1,  "dfn"_L1,  "em"_L1,     "font"_L1, "i"_L1,      "img"_L1,  "ins"_L1,  "kbd"_L1,
                   "mark"_L1, "q"_L1,    "s"_L1,      "samp"_L1, "small"_L1,  "span"_L1, "strike"_L1,
                   "strong"_L1, "sub"_L1, "sup"_L1,   "time"_L1, "tt"_L1,     "u"_L1,    "var"_L1,  "wbr"_L1};

bool isNameCharacter(QChar c)
{
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

// The tag's name as it stands at text[at] ("<TD class=...>" gives "TD", "</tr>" gives "/tr").
QStringView tagName(QStringView text, qsizetype at)
{
    qsizetype end = at + 1;
    if (end < text.size() && text[end] == u'/')
        ++end;
    while (end < text.size() && isNameCharacter(text[end]))
        ++end;
    return text.sliced(at + 1, end - at - 1);
}

bool isTagOf(QStringView text, qsizetype at, Tags names)
{
    if (text[at] != u'<')
        return false;
    const QStringView name = tagName(text, at);
    return std::any_of(names.begin(), names.end(),
                       [&](QLatin1StringView wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; });
}

// The last of the tags that starts before `before`, or -1.
qsizetype lastTag(QStringView text, qsizetype before, Tags names)
{
    for (qsizetype at = before - 1; at >= 0; --at) {
        if (isTagOf(text, at, names))
            return at;
    }
    return -1;
}

// The first of the tags at or after `from`, or the end of the text.
qsizetype nextTag(QStringView text, qsizetype from, Tags names)
{
    for (qsizetype at = from; at < text.size(); ++at) {
        if (isTagOf(text, at, names))
            return at;
    }
    return text.size();
}

std::optional<Span> enclosing(QStringView text, Span hit, const Unit& unit)
{
    const qsizetype open = lastTag(text, hit.from, unit.opens);
    if (open < 0 || lastTag(text, hit.from, unit.closed) > open)
        return std::nullopt;
    return Span{open, nextTag(text, hit.to, unit.ends)};
}

Span lineAround(QStringView text, Span hit)
{
    const auto isBreak = [](QChar c) { return c == u'\n' || c == u'\r'; };
    const auto before = std::find_if(text.rbegin() + (text.size() - hit.from), text.rend(), isBreak);
    const qsizetype start = std::max(lastTag(text, hit.from, kLineBreaks), qsizetype(text.rend() - before));
    const qsizetype lineEnd = std::find_if(text.begin() + hit.to, text.end(), isBreak) - text.begin();
    return Span{start, std::min(lineEnd, nextTag(text, hit.to, kLineBreaks))};
}

// The row or item that holds the hit, the inner one where one holds the
// other; else its line.
Span unitAround(QStringView text, Span hit)
{
    const std::optional<Span> row = enclosing(text, hit, kRow);
    const std::optional<Span> item = enclosing(text, hit, kItem);
    if (row && item)
        return row->from > item->from ? *row : *item;
    if (row || item)
        return row ? *row : *item;
    return lineAround(text, hit);
}

// Past the markup that starts at text[at]: a comment, or a tag whose
// quoted attribute values may hold a '>'.
qsizetype pastMarkup(QStringView text, qsizetype at)
{
    if (text.sliced(at).startsWith(u"<!--")) {
        const qsizetype end = text.indexOf(u"-->", at + 4);
        return end < 0 ? text.size() : end + 3;
    }
    QChar quote;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i + 1;
        }
    }
    return text.size();
}

bool startsMarkup(QStringView text, qsizetype at)
{
    if (text[at] != u'<' || at + 1 >= text.size())
        return false;
    const QChar next = text[at + 1];
    return isNameCharacter(next) || next == u'/' || next == u'!' || next == u'?';
}

// A character reference at text[0] ("&amp;", "&#8212;", "&#x2014;"): how
// many characters it takes, 0 when it is none, and the character it stands for.
qsizetype readReference(QStringView text, char32_t* point)
{
    struct Named
    {
        QLatin1StringView name;
        char32_t point;
    };
    static constexpr Named kNamed[] = {
        {"amp"_L1, u'&'},      {"lt"_L1, u'<'},       {"gt"_L1, u'>'},       {"quot"_L1, u'"'},
        {"apos"_L1, u'\''},    {"nbsp"_L1, 0xA0},     {"ndash"_L1, 0x2013},  {"mdash"_L1, 0x2014},
        {"hellip"_L1, 0x2026}, {"lsquo"_L1, 0x2018},  {"rsquo"_L1, 0x2019},  {"ldquo"_L1, 0x201C},
        {"rdquo"_L1, 0x201D},  {"bull"_L1, 0x2022},   {"middot"_L1, 0xB7},   {"copy"_L1, 0xA9},
    };
    const qsizetype end = text.first(std::min<qsizetype>(text.size(), 12)).indexOf(u';');
    if (end < 2)
        return 0;
    const QStringView body = text.sliced(1, end - 1);
    if (body.startsWith(u'#')) {
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        bool ok = false;
        const uint value = body.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok)
            return 0;
        const bool valid = value != 0 && value <= 0x10FFFF && !QChar::isSurrogate(value);
        *point = valid ? char32_t(value) : char32_t(QChar::ReplacementCharacter);
        return end + 1;
    }
    for (const Named& named : kNamed) {
        if (body == named.name) {
            *point = named.point;
            return end + 1;
        }
    }
    return 0;
}

// Letters, marks, digits, punctuation and symbols: no controls, no
// invisible formatting (such as a change of writing direction).
bool isShown(char32_t point)
{
    switch (QChar::category(point)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return false;
    default:
        return true;
    }
}

char32_t pointAt(QStringView text, qsizetype at, qsizetype* used)
{
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        *used = 2;
        return QChar::surrogateToUcs4(c, text[at + 1]);
    }
    *used = 1;
    return c.unicode();
}

// The text as the page shows it, as far as a quote of it goes.
QString readable(QStringView html)
{
    QString text;
    bool gap = false;
    for (qsizetype at = 0; at < html.size() && text.size() <= kMostSaid;) {
        if (startsMarkup(html, at)) {
            gap = gap || !isTagOf(html, at, kInline);
            at = pastMarkup(html, at);
            continue;
        }
        char32_t point = 0;
        qsizetype used = html[at] == u'&' ? readReference(html.sliced(at), &point) : 0;
        if (used == 0)
            point = pointAt(html, at, &used);
        at += used;
        if (QChar::isSpace(point)) {
            gap = true;
        } else if (isShown(point)) {
            if (gap && !text.isEmpty())
                text += u' ';
            gap = false;
            text += QStringView(QChar::fromUcs4(point));
        }
    }
    return shortened(text, kMostSaid);
}

} // namespace

QString whatThePageSays(QStringView around, qsizetype at, qsizetype length)
{
    const Span unit = unitAround(around, Span{at, at + length});
    return readable(around.sliced(unit.from, unit.to - unit.from));
}

} // namespace Snowvane
