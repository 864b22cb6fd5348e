// SPDX-License-Identifier: GPL-3.0-or-later
// The checking logic that needs no window: interval, timer, fetch, page text, search.
#include "monitor/contentdecoder.h"
#include "monitor/cookiejar.h"
#include "monitor/internettransfer.h"
#include "monitor/interval.h"
#include "monitor/pagesight.h"
#include "monitor/pagetext.h"
#include "monitor/polltimer.h"
#include "monitor/schoolsearch.h"
#include "tests/support/httpfixture.h"

#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <optional>

using namespace Qt::StringLiterals;

using namespace Snowvane;
using namespace std::chrono_literals;

// Column values go through QMetaType on their way from a _data slot to QFETCH, and a FetchResult
// also comes back out of a QSignalSpy that way in fetchOnce. The macro has to stand at global
// scope, where the types are already complete.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(Snowvane::FetchResult)
Q_DECLARE_METATYPE(Snowvane::PageCharset)

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs the private slots in the order declared here. A slot whose name ends in _data is
    // not a test itself: it fills the table for the slot it is named after, which then runs once
    // for each row.
    void interval_data();
    void interval();

    void search_data();
    void search();

    void findingAgreesOnEveryCharset_data();
    void findingAgreesOnEveryCharset();
    void bytesAreSearchedAsTheirTextReads_data();
    void bytesAreSearchedAsTheirTextReads();
    void searchFindsTheSchoolAnywhere();
    void letterCaseHint_data();
    void letterCaseHint();
    void whatThePageSays_data();
    void whatThePageSays();
    void searchKeepsTheAnswerForTheSamePageAndSchool();

    void decode_data();
    void decode();

    void timerPeriodZeroNeverFires();
    void timerFirstTickOnePeriodAfterStart();
    void timerNewPeriodCountsFromNow();
    void timerDisableStops();

    void decoderTakesBytesOneAtATime_data();
    void decoderTakesBytesOneAtATime();

    void fetch_data();
    void fetch();
    void fetchLargePages_data();
    void fetchLargePages();
    void fetchTimeLimits_data();
    void fetchTimeLimits();
    void fetchRefusedConnection();
    void networkModuleThatCannotBeLoaded_data();
    void networkModuleThatCannotBeLoaded();
    void oneFetchAtATime();
    void abandonedFetchReportsNothing();
    void givenUpFetchDoesNotHoldUpTheNext_data();
    void givenUpFetchDoesNotHoldUpTheNext();
    void keptConnection_data();
    void keptConnection();
    void unchangedPageIsTheKeptPage();
    void pagesStayAsTheyCame();
    void whatGoesBack_data();
    void whatGoesBack();
    void retryAfter_data();
    void retryAfter();
    void retryAfterWaitsOnTheMonotonicClock_data();
    void retryAfterWaitsOnTheMonotonicClock();
    void proxySettingsAreReadAgain_data();
    void proxySettingsAreReadAgain();
    void cookiesWithControlBytesAreDropped();
    void cookiesGoBackBounded();
    void cookieFromAMoveGoesWithTheNextRequest();
    void checkDescriptionSaysWhatHappened_data();
    void checkDescriptionSaysWhatHappened();
    void checkTipChangesWithWhatItSays();

    void sight_data();
    void sight();
};

// Text as typed, the locale it is typed in, and the period in milliseconds that must come out. An
// empty optional stands for text that is refused.
void TestMonitor::interval_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<std::optional<int>>("period");

    const std::optional<int> refused;
    QTest::newRow("initial 5") << "5" << "en_US" << std::optional(5000);
    QTest::newRow("fraction 2.5") << "2.5" << "en_US" << std::optional(2500);
    // Halves go to the even neighbour: 0.0025 s is 2.5 ms and becomes 2, while 0.0035 s is 3.5 ms
    // and becomes 4. Plain rounding up would give 3 for the first.
    QTest::newRow("half to even down") << "0.0025" << "en_US" << std::optional(2);
    QTest::newRow("half to even up") << "0.0035" << "en_US" << std::optional(4);
    QTest::newRow("rounds to 1") << "0.0015" << "en_US" << std::optional(2);
    QTest::newRow("German decimal comma") << "2,5" << "de_DE" << std::optional(2500);
    // The comma means something else in each locale: in en_US it groups thousands, so this is 1000
    // s, while the German row above reads it as the decimal sign.
    QTest::newRow("US group separator") << "1,000" << "en_US" << std::optional(1000000);
    QTest::newRow("surrounding blanks") << " 5 " << "en_US" << std::optional(5000);
    // 2147483.647 s is 2147483647 ms, the largest 32-bit int. The next row adds half a
    // millisecond, which rounds to 2147483648 and no longer fits, so the range has to be judged
    // after rounding.
    QTest::newRow("largest period") << "2147483.647" << "en_US" << std::optional(2147483647);
    QTest::newRow("just past 32 bits") << "2147483.6475" << "en_US" << refused;
    QTest::newRow("far past 32 bits") << "1e12" << "en_US" << refused;
    QTest::newRow("only blanks") << "   " << "en_US" << refused;
    QTest::newRow("letters") << "five" << "en_US" << refused;
    QTest::newRow("negative") << "-1" << "en_US" << refused;
    // 1e400 is already too large for a double when it is read. 1e307 in the next row fits, but a
    // thousand times that does not, so a check on the number as typed would miss it.
    QTest::newRow("overflowing") << "1e400" << "en_US" << refused;
    QTest::newRow("overflowing product") << "1e307" << "en_US" << refused;
    QTest::newRow("not a number") << "nan" << "en_US" << refused;
    QTest::newRow("infinity") << "inf" << "en_US" << refused;
    QTest::newRow("zero") << "0" << "en_US" << refused;
    // 0.4 ms rounds to 0, and so does the 0.5 ms of the next row, because 0 is the even neighbour.
    // A period of 0 is refused even when the number typed was above zero, since a PollTimer with
    // period 0 does not tick.
    QTest::newRow("rounds to zero") << "0.0004" << "en_US" << refused;
    QTest::newRow("half rounds to zero") << "0.0005" << "en_US" << refused;
    // In German the full stop groups thousands, so 2.5 is a badly placed group and is refused
    // instead of being read as 25 or as two and a half. 1.000 in the next row is well formed and
    // means 1000 s.
    QTest::newRow("misplaced group separator") << "2.5" << "de_DE" << refused;
    QTest::newRow("German group separator") << "1.000" << "de_DE" << std::optional(1000000);
}

void TestMonitor::interval()
{
    QFETCH(QString, text);
    QFETCH(QString, locale);
    QFETCH(std::optional<int>, period);
    QCOMPARE(readInterval(text, QLocale(locale)).period, period);
}

// These rows serve two tests: search() puts them to pageListsSchool, and
// findingAgreesOnEveryCharset() puts the same ones to findSchool for each form a page is held in.
// A new row therefore has to hold for both.
void TestMonitor::search_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("school");
    QTest::addColumn<bool>("listed");

    const QString page = QStringLiteral("<tr><td class=\"row\">EASTFIELD</td><td>Closed</td></tr>"
                                        "<tr><td>HILLCREST ACADEMY</td><td>2 hr delay</td></tr>");
    QTest::newRow("exact capitals") << page << "EASTFIELD" << true;
    QTest::newRow("other case") << page << "Eastfield" << false;
    QTest::newRow("part of a longer name") << page << "HILL" << true;
    // A blank typed with the name has to be on the page too. HILLCREST comes straight after a tag,
    // so a leading blank fails. The blank after it is the one before ACADEMY, so the next row
    // succeeds, and EASTFIELD is followed by a tag, so the one after fails.
    QTest::newRow("leading blank kept") << page << " HILLCREST" << false;
    QTest::newRow("trailing blank kept") << page << "HILLCREST " << true;
    QTest::newRow("trailing blank, none on page") << page << "EASTFIELD " << false;
    // The search runs over the raw page source, so markup can match, and a name that only reads as
    // continuous once the tags are gone does not.
    QTest::newRow("inside markup") << page << "class=\"row\"" << true;
    QTest::newRow("across a tag") << page << "EASTFIELD Closed" << false;
    QTest::newRow("not listed") << page << "WESTFIELD" << false;
    // The search compares the source as it stands: references stay undecoded and runs of blanks
    // keep their length. Only the words quoted from the page, tested in whatThePageSays(), are
    // tidied up.
    QTest::newRow("character reference not decoded") << "ST. MARY&#39;S" << "ST. MARY'S" << false;
    QTest::newRow("white space not collapsed") << "EAST  FIELD" << "EAST FIELD" << false;
    QTest::newRow("accented") << QStringLiteral("\u00C9COLE SAINT-J\u00C9R\u00D4ME") << QStringLiteral("SAINT-J\u00C9R\u00D4ME") << true;
    QTest::newRow("accent not folded") << QStringLiteral("\u00C9COLE") << "ECOLE" << false;
    QTest::newRow("empty page") << "" << "EASTFIELD" << false;
    // QString::contains finds an empty string in any string, so an empty school needs its own
    // refusal. Without it every page would count as listing it.
    QTest::newRow("empty school") << page << "" << false;
    QTest::newRow("both empty") << "" << "" << false;
    // A school of nothing but white space is refused even though this page does hold three blanks
    // in a row. The two rows after it do the same for a single blank and for blanks around a tab.
    QTest::newRow("blank school") << "EAST   FIELD" << "   " << false;
    QTest::newRow("one blank") << page << " " << false;
    QTest::newRow("blanks and tab") << "A \t B" << " \t " << false;
    QTest::newRow("school is the whole page") << "EASTFIELD" << "EASTFIELD" << true;
}

void TestMonitor::search()
{
    QFETCH(QString, page);
    QFETCH(QString, school);
    QFETCH(bool, listed);
    QCOMPARE(pageListsSchool(page, school), listed);
}

namespace {

// A page held in each form a fetched one can take: as text (as a UTF-16 page
// is), as UTF-8 bytes, and as Windows-1252 bytes where the text fits it.
QList<std::pair<QByteArray, PageText>> pageForms(const QString& text)
{
    // The first two forms exist for any text. The name beside each form goes into the failure
    // message, so a failing row shows which form disagreed.
    QList<std::pair<QByteArray, PageText>> forms{{"text", PageText(text)},
                                                 {"UTF-8", PageText(text.toUtf8(), PageCharset::Utf8)}};
    // Latin-1 and Windows-1252 agree below 0x80 and from 0xA0 to 0xFF. Between them 1252 has
    // characters such as the euro sign at 0x80, so bytes from toLatin1() would read back as
    // different text there, and above 0xFF toLatin1() has no byte to give.
    const bool fitsLatin1 = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x80 || (c.unicode() >= 0xA0 && c.unicode() <= 0xFF);
    });
    if (fitsLatin1)
        forms.append({"Windows-1252", PageText(text.toLatin1(), PageCharset::Windows1252)});
    return forms;
}

} // namespace

void TestMonitor::findingAgreesOnEveryCharset_data()
{
    // The table is taken over whole, so the plain text search and the search over held bytes are
    // measured by the same expectations.
    search_data();
}

void TestMonitor::findingAgreesOnEveryCharset()
{
    QFETCH(QString, page);
    QFETCH(QString, school);
    QFETCH(bool, listed);
    // One school and one expected answer for the two or three forms of the page: whatever charset
    // the page is held in must not change the result.
    for (const auto& [form, held] : pageForms(page))
        QVERIFY2(findSchool(held, school).listed == listed, form.constData());
}

// Raw page bytes, the charset they are held in, and whether the school is on the page. The
// expectation covers the decoded text and the byte search alike, so a row cannot ask for one
// answer from the first and another from the second.
void TestMonitor::bytesAreSearchedAsTheirTextReads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PageCharset>("charset");
    QTest::addColumn<QString>("school");
    QTest::addColumn<bool>("listed");

    const QByteArray ecole = QStringLiteral("\u00C9COLE SAINT").toUtf8();
    const QString replaced = QStringLiteral("\uFFFD\u00C9COLE SAINT");
    // E2 82 opens a three-byte character, but the C3 that follows starts a new one. Reading has to
    // pick up again at that C3, or the first letter of the school would be lost with the broken
    // bytes.
    QTest::newRow("bytes that are not UTF-8 before the school")
        << QByteArray("\xE2\x82" + ecole) << PageCharset::Utf8 << QStringLiteral("\u00C9COLE SAINT") << true;
    // FF occurs nowhere in valid UTF-8 and decodes to U+FFFD. A school typed with U+FFFD in front
    // therefore matches the page's text, though the three UTF-8 bytes of U+FFFD are not in the
    // page's bytes.
    QTest::newRow("U+FFFD stands for bytes that are not UTF-8")
        << QByteArray("x\xFF" + ecole) << PageCharset::Utf8 << replaced << true;
    // The broken byte is at offset 16382, and the two bytes of the accented letter are at 16383
    // and 16384, on either side of a 16 KiB boundary.
    QTest::newRow("... also across the pieces a page is read in")
        << QByteArray(QByteArray(16382, 'x') + "\xFF" + ecole) << PageCharset::Utf8 << replaced << true;
    // Here the page really holds U+FFFD, as EF BF BD. It has to match the same school as a broken
    // byte does, because both decode to the same text.
    QTest::newRow("... and as itself") << QByteArray("x\xEF\xBF\xBD" + ecole) << PageCharset::Utf8 << replaced << true;
    // ED A0 80 is what U+D800 would be in UTF-8, but the encoding forbids surrogates, so these
    // bytes decode to replacement characters. No decoded page can then hold the lone surrogate the
    // school consists of.
    QTest::newRow("a lone surrogate is on no page")
        << QByteArray("\xED\xA0\x80" + ecole) << PageCharset::Utf8 << QString(QChar(0xD800)) << false;
    // The mark at the start is dropped from the text, so a school beginning with U+FEFF is not
    // found. The literal is split before EAST because E and A are hex digits and would otherwise
    // be taken into the escape.
    QTest::newRow("the byte-order mark is not text")
        << QByteArray("\xEF\xBB\xBF" "EAST") << PageCharset::Utf8 << QStringLiteral("\uFEFF" "EAST") << false;
    // Only the first mark is dropped. The second decodes to U+FEFF and is part of the text, in
    // front of EAST.
    QTest::newRow("a second byte-order mark is")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "EAST") << PageCharset::Utf8 << QStringLiteral("\uFEFF" "EAST") << true;
    QTest::newRow("1252: the euro sign") << QByteArray("FEE \x80" " 5") << PageCharset::Windows1252
                                         << QStringLiteral("\u20AC 5") << true;
    QTest::newRow("1252: a character it lacks") << QByteArray("\xA3" "ODZ") << PageCharset::Windows1252
                                                << QStringLiteral("\u0141ODZ") << false;
    // Windows-1252 gives 81 no character. It is read as the control character of the same number,
    // U+0081, so a school holding that character matches.
    QTest::newRow("1252: a byte it leaves unassigned") << QByteArray("A\x81") << PageCharset::Windows1252
                                                       << QStringLiteral("A\u0081") << true;
}

void TestMonitor::bytesAreSearchedAsTheirTextReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PageCharset, charset);
    QFETCH(QString, school);
    QFETCH(bool, listed);
    const PageText page(bytes, charset);
    // The decoded text is checked first, so that a wrong expectation in the table shows up here
    // and the line after it tests only whether the byte search agrees.
    QCOMPARE(page.text().contains(school), listed); // the text says so
    QCOMPARE(findSchool(page, school).listed, listed);
}

void TestMonitor::searchFindsTheSchoolAnywhere()
{
    // Schools short and long, at every place of pages around the sixteen
    // bytes compared at once, as typed and in other capitals.
    for (const qsizetype length : {1, 2, 9, 17, 33}) {
        // The source string has 34 letters, enough for the longest length of 33. It has no X, so
        // the x used as filler can never belong to a match in either case.
        const QByteArray school = QByteArray("EASTFIELDHILLCRESTACADEMYOFSTJOHNS").left(length);
        // The sizes put the end of the page exactly at the school and then 1, 15, 16, 17 and more
        // bytes behind it. The comparison therefore also meets pages too short for a whole block
        // and a remainder behind one.
        for (const qsizetype size : {length, length + 1, length + 15, length + 16, length + 17, qsizetype(64)}) {
            for (qsizetype at = 0; at + length <= size; ++at) {
                QByteArray page(size, 'x');
                // As many bytes go in as come out, so the page keeps its size and the school ends
                // at offset at + length.
                page.replace(at, length, school);
                const QString where = QStringLiteral("%1 of %2 at %3").arg(length).arg(size).arg(at);
                QVERIFY2(findSchool(PageText(page, PageCharset::Utf8), QString::fromLatin1(school)).listed, qPrintable(where));
                // Lowering the whole page leaves the filler as it is and puts the school in the
                // other case. The finding must then be not listed, with otherCase holding the
                // letters as the page prints them.
                const SchoolFinding other = findSchool(PageText(page.toLower(), PageCharset::Utf8), QString::fromLatin1(school));
                QVERIFY2(!other.listed && other.otherCase == QString::fromLatin1(school.toLower()), qPrintable(where));
                // For the lengths used, the last letter of the school is E, A, D, S or N, so a y
                // there matches in neither case. A search that compared one letter too few would
                // still report the school.
                page[at + length - 1] = 'y'; // all but the last letter
                QVERIFY2(findSchool(PageText(page, PageCharset::Utf8), QString::fromLatin1(school)).otherCase.isEmpty(),
                         qPrintable(where));
            }
        }
    }
}

// An empty hint means that nothing may be said about letter case. Otherwise the whole sentence is
// compared, including the page's spelling of the name.
void TestMonitor::letterCaseHint_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("hint");

    const QString eastfield = QStringLiteral("The page lists Eastfield only as EASTFIELD: type it as the page prints it.");
    QTest::newRow("page prints capitals") << "<tr><td>EASTFIELD</td><td>Closed</td></tr>" << "Eastfield" << eastfield;
    QTest::newRow("page lists neither") << "<tr><td>WESTFIELD</td><td>Closed</td></tr>" << "Eastfield" << QString();
    // The page has the name as typed, only later than the other spelling. The exact match decides,
    // so there is no hint even though a search for any case meets the capitals first.
    QTest::newRow("page lists it as typed too") << "EASTFIELD Eastfield" << "Eastfield" << QString();
    // When the page has more than one other spelling, the one nearest its start is quoted.
    QTest::newRow("first other case given") << "EASTFIELD eastfield" << "Eastfield" << eastfield;
    // Case has to be folded beyond ASCII as well. All these letters are in Windows-1252, so the
    // row is also run on single bytes, where the capital is C9 and the small letter E9.
    QTest::newRow("accented") << QStringLiteral("<td>\u00C9COLE SAINT-J\u00C9R\u00D4ME</td>")
                              << QStringLiteral("\u00C9cole Saint-J\u00E9r\u00F4me")
                              << QStringLiteral("The page lists \u00C9cole Saint-J\u00E9r\u00F4me only as "
                                                "\u00C9COLE SAINT-J\u00C9R\u00D4ME: type it as the page prints it.");
    QTest::newRow("blank school") << "EASTFIELD" << " " << QString();
}

void TestMonitor::letterCaseHint()
{
    QFETCH(QString, page);
    QFETCH(QString, school);
    QFETCH(QString, hint);
    for (const auto& [form, held] : pageForms(page)) {
        const SchoolFinding finding = findSchool(held, school);
        // This holds for listed schools too: a finding that is listed carries no other spelling.
        QVERIFY2(finding.otherCase.isEmpty() == hint.isEmpty(), form.constData());
        if (!finding.listed) // a hit says what the page says instead
            QCOMPARE(describeFinding(finding, school), hint);
    }
}

// The sentence quoted back to the user: the row, list item or line around the match, without its
// markup. Each row holds in every form that pageForms() makes of the page.
void TestMonitor::whatThePageSays_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("says");

    // The lines and the table rows coincide here. The second table test removes the line feeds,
    // which shows that the row's own tags set the limits and not the ends of the lines.
    const QString rows = QStringLiteral("<tr><td>WESTFIELD</td><td>Open</td></tr>\n"
                                        "<tr><td>EASTFIELD SCHOOLS</td><td>2 Hour Delay</td></tr>\n"
                                        "<tr><td>HILLCREST</td><td>Closed</td></tr>\n");
    QTest::newRow("table row") << u"<table>\n"_s + rows + u"</table>"_s << u"EASTFIELD"_s << u"EASTFIELD SCHOOLS 2 Hour Delay"_s;
    QTest::newRow("table rows on one line") << QString(rows).remove(u'\n') << "EASTFIELD"
                                            << "EASTFIELD SCHOOLS 2 Hour Delay";
    // The reverse case: the row spans several lines, so a line feed inside it must not end it.
    // Line feeds and indentation between the cells shrink to one blank.
    QTest::newRow("row over several lines")
        << "<tr>\n  <td>EASTFIELD</td>\n  <td>Closed</td>\n</tr>\n<tr>\n  <td>HILL</td>\n</tr>" << "EASTFIELD"
        << "EASTFIELD Closed";
    // Tag names match in either case, a cell boundary counts as a blank, inline tags vanish, and
    // the references for a no-break space, a dash and an ampersand are decoded.
    QTest::newRow("row with markup inside its cells")
        << "<TR class=\"r\"><TD><a href=\"/e\"><b>EASTFIELD</b> SCHOOLS</a></TD>"
           "<td><span style=\"color:red\">2&nbsp;Hour Delay</span> &mdash; buses &amp; vans</td></TR>"
           "<tr><td>HILL</td></tr>"
        << "EASTFIELD" << QStringLiteral("EASTFIELD SCHOOLS 2 Hour Delay \u2014 buses & vans");
    QTest::newRow("list item")
        << "<ul><li>WESTFIELD: Open</li><li>EASTFIELD SCHOOLS &#8212; Closed</li><li>HILL: Closed</li></ul>"
        << "EASTFIELD" << QStringLiteral("EASTFIELD SCHOOLS \u2014 Closed");
    // HTML lets the end tag of a list item be left out, so the start of the next item must end
    // this one too.
    QTest::newRow("list items without end tags") << "<ul><li>WESTFIELD: Open<li>EASTFIELD: Closed<li>HILL</ul>"
                                                 << "EASTFIELD" << "EASTFIELD: Closed";
    // The innermost unit wins: the list item is quoted, not the table row around it, which would
    // bring in the other school.
    QTest::newRow("list in a row's cell")
        << "<tr><td><ul><li>EASTFIELD closed</li><li>HILL open</li></ul></td></tr>" << "EASTFIELD" << "EASTFIELD closed";
    QTest::newRow("plain line") << "Closings for Tuesday\r\nWESTFIELD - open\r\nEASTFIELD - 2 hour delay\r\nHILL - closed\r\n"
                                << "EASTFIELD" << "EASTFIELD - 2 hour delay";
    QTest::newRow("line between breaks") << "<p>WESTFIELD - open<br>EASTFIELD - closed<br />HILL - closed</p>"
                                         << "EASTFIELD" << "EASTFIELD - closed";
    // The match may be in an attribute. What is quoted is the readable text of the row around it,
    // so the name searched for need not appear in the quotation at all.
    QTest::newRow("school inside a tag") << "<tr><td class=\"EASTFIELD\">East Field</td></tr><tr><td>HILL</td></tr>"
                                         << "EASTFIELD" << "East Field";
    // A > inside a quoted attribute value does not end the tag, and a comment is skipped whole, so
    // the cell tags inside it are not taken for a boundary.
    QTest::newRow("a comment, and a '>' in an attribute")
        << "<tr><td title=\"a>b\">EASTFIELD<!-- <td>HILL</td> --> closed</td></tr>" << "EASTFIELD" << "EASTFIELD closed";
    // A < followed by a blank opens no tag and is kept as text. Taking it for one would swallow
    // the rest of the item.
    QTest::newRow("a '<' that starts no tag") << "<li>EASTFIELD < 2 hours late</li>" << "EASTFIELD"
                                              << "EASTFIELD < 2 hours late";
    // Characters that cannot be seen go, whether they stand in the page directly or come out of a
    // reference such as &#7;. References therefore have to be decoded before the controls are
    // filtered.
    QTest::newRow("controls and direction marks left out")
        << QStringLiteral("<li>EASTFIELD\u202E\u0007 &#7;closed\u200B</li>") << "EASTFIELD" << "EASTFIELD closed";
    // The item is 210 characters long. What stays is the 10 of the name and its blank, 109 of the
    // filler and the ellipsis, which makes 120 with the ellipsis counted in.
    QTest::newRow("cut to 120 characters")
        << u"<li>EASTFIELD "_s + QString(200, u'x') + u"</li>"_s << u"EASTFIELD"_s
        << u"EASTFIELD "_s + QString(109, u'x') + QChar(0x2026);
    // Twenty thousand rows put the match well past the middle of a large page. The school ends in
    // <, so the match itself runs into the end tag of the cell, and the quotation must still come
    // out as the plain row.
    QString large;
    for (int row = 0; row < 20000; ++row)
        large += QStringLiteral("<tr><td>SCHOOL %1</td><td>Open</td></tr>\n").arg(row);
    QTest::newRow("row far into a large page") << large << "SCHOOL 12345<" << "SCHOOL 12345 Open";
}

void TestMonitor::whatThePageSays()
{
    QFETCH(QString, page);
    QFETCH(QString, school);
    QFETCH(QString, says);
    for (const auto& [form, held] : pageForms(page)) {
        const SchoolFinding finding = findSchool(held, school);
        QVERIFY2(finding.listed, form.constData());
        QCOMPARE(finding.pageSays, says);
        // describeFinding() puts curly quotation marks around pageSays and changes nothing else.
        QCOMPARE(describeFinding(finding, school), QStringLiteral("The page says: \u201C%1\u201D").arg(says));
    }
}

// A repeated question may be answered from memory, so what matters is when that memory must not be
// used: for another school on the same page, and for the same school on another page.
void TestMonitor::searchKeepsTheAnswerForTheSamePageAndSchool()
{
    SchoolSearch search;
    const PageText page(QByteArray("<li>EASTFIELD: closed</li>"), PageCharset::Utf8);
    const QString eastfield = QStringLiteral("EASTFIELD");
    QCOMPARE(search.find(page, eastfield).pageSays, QStringLiteral("EASTFIELD: closed"));
    QCOMPARE(search.find(page, eastfield).pageSays, QStringLiteral("EASTFIELD: closed")); // unchanged
    QVERIFY(!search.find(page, QStringLiteral("WESTFIELD")).listed); // another school
    const PageText next(QByteArray("<li>WESTFIELD: closed</li>"), PageCharset::Utf8);
    QVERIFY(!search.find(next, eastfield).listed); // another page
    // The search just before this one asked for the same school and found nothing. The new page
    // has it, so an answer remembered by school alone would miss the closing.
    QVERIFY(search.find(PageText(QByteArray("<li>EASTFIELD: late</li>"), PageCharset::Utf8), eastfield).listed);
}

// The body as received, the Content-Type header, and the text that must result. An empty header
// stands for an answer that declares nothing.
void TestMonitor::decode_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("text");

    // The curly quotes and the euro sign are what tell the charsets apart: Windows-1252 has them
    // between 80 and 9F, where true Latin-1 has only control characters.
    const QString ecole = QStringLiteral("\u00C9COLE \u201CST. JOHN\u2019S\u201D \u20AC");
    const QByteArray utf8 = ecole.toUtf8();
    // The literal is split after C9 because the C of the next word is a hex digit and would be
    // read as part of the escape.
    const QByteArray cp1252 = "\xC9" "COLE \x93ST. JOHN\x92S\x94 \x80";

    QTest::newRow("UTF-8 by header") << utf8 << QByteArray("text/html; charset=UTF-8") << ecole;
    QTest::newRow("Windows-1252 by header") << cp1252 << QByteArray("text/html; charset=windows-1252") << ecole;
    // Browsers read the label ISO-8859-1 as Windows-1252, and so does this decoder. The label is
    // also quoted here and follows the semicolon without a blank.
    QTest::newRow("Latin-1 label read as 1252") << cp1252 << QByteArray("text/html;charset=\"ISO-8859-1\"") << ecole;
    // A declaration inside the page is read but not removed, so the expected text begins with the
    // tag itself.
    QTest::newRow("1252 by meta charset")
        << QByteArray("<meta charset=\"windows-1252\">" + cp1252) << QByteArray("text/html")
        << QStringLiteral("<meta charset=\"windows-1252\">") + ecole;
    QTest::newRow("1252 by meta http-equiv")
        << QByteArray("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">" + cp1252)
        << QByteArray() << QStringLiteral("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">") + ecole;
    QTest::newRow("header wins over meta")
        << QByteArray("<meta charset=\"windows-1252\">" + utf8) << QByteArray("text/html; charset=utf-8")
        << QStringLiteral("<meta charset=\"windows-1252\">") + ecole;
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF" + utf8) << QByteArray("text/html") << ecole;
    // The string's own UTF-16 units are copied as bytes, which agrees with the FF FE mark on a
    // little-endian machine. The mark alone decides here, as there is no header.
    QTest::newRow("UTF-16LE byte-order mark")
        << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(ecole.utf16()), ecole.size() * 2)
        << QByteArray() << ecole;
    QTest::newRow("undeclared, valid UTF-8") << utf8 << QByteArray("text/html") << ecole;
    QTest::newRow("undeclared, not UTF-8") << cp1252 << QByteArray("text/html") << ecole;
    // A page cut off in the middle of a character is still UTF-8. The two bytes left of the last
    // character are dropped instead of turning the whole page into Windows-1252.
    QTest::newRow("undeclared, UTF-8 cut short in its last character")
        << QByteArray(utf8 + "\xE2\x82") << QByteArray("text/html") << ecole;
    // E2 followed by A is broken in the middle, not at the end, so the page is not UTF-8. It is
    // then read as Windows-1252 from the start, and the valid pair C3 A9 also becomes two
    // characters.
    QTest::newRow("undeclared, UTF-8 but for its end") << QByteArray("caf\xC3\xA9 \xE2" "A") << QByteArray("text/html")
                                                       << QStringLiteral("caf\u00C3\u00A9 \u00E2" "A");
    // A label nobody knows counts as no label, so the bytes themselves decide between UTF-8 and
    // Windows-1252.
    QTest::newRow("unknown charset label sniffed") << cp1252 << QByteArray("text/html; charset=x-unheard-of") << ecole;
    QTest::newRow("plain ASCII") << QByteArray("EASTFIELD") << QByteArray() << QStringLiteral("EASTFIELD");
    // Long runs of ASCII, with the other bytes at and across the edges of sixteen-byte blocks.
    const QByteArray run(37, 'x');
    const QString runText = QString::fromLatin1(run);
    QTest::newRow("long ASCII, then UTF-8") << QByteArray(run + utf8 + run) << QByteArray() << runText + ecole + runText;
    QTest::newRow("long ASCII, then not UTF-8") << QByteArray(run + cp1252 + run) << QByteArray() << runText + ecole + runText;
    // E2 is byte 15, the last of the first block, and 82 AC are the first two of the next. A check
    // that judged each block by itself would call both broken.
    QTest::newRow("a character across a block's edge")
        << QByteArray(run.first(15) + "\xE2\x82\xAC" + run) << QByteArray() << runText.first(15) + u'\u20AC' + runText;
    // The same place, but the third byte is missing and an x follows. The page is therefore
    // Windows-1252, where E2 is an accented a and 82 a low quotation mark.
    QTest::newRow("a character broken across a block's edge")
        << QByteArray(run.first(15) + "\xE2\x82" + run) << QByteArray() << runText.first(15) + u'\u00E2' + u'\u201A' + runText;
    // C3 A9 is complete, so the second A9 belongs to nothing and makes the page invalid as UTF-8.
    // A check that only counted bytes above 7F would not notice.
    QTest::newRow("a stray continuation byte after a valid character")
        << QByteArray(run + "\xC3\xA9\xA9" + run) << QByteArray() << runText + u'\u00C3' + u'\u00A9' + u'\u00A9' + runText;
    // A declaration readable as ASCII cannot be UTF-16: read as UTF-8, as browsers do.
    for (const char* label : {"utf-16", "UTF-16LE", "utf-16be"}) {
        const QByteArray meta = "<meta charset=\"" + QByteArray(label) + "\">";
        QTest::addRow("meta %s on a UTF-8 page", label) << QByteArray(meta + utf8) << QByteArray("text/html")
                                                       << QString::fromLatin1(meta) + ecole;
    }
    // A header can name UTF-16 without contradicting itself, as it is not written in the page's
    // encoding. The bytes have no mark here, so only the header tells.
    QTest::newRow("UTF-16 by header still honoured")
        << QByteArray(reinterpret_cast<const char*>(ecole.utf16()), ecole.size() * 2)
        << QByteArray("text/html; charset=utf-16le") << ecole;
    QTest::newRow("empty body") << QByteArray() << QByteArray("text/html") << QString();
}

void TestMonitor::decode()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, text);
    QCOMPARE(decodePage(body, contentType), text);
}

// Enabled and running are two things: a period of 0 leaves the timer enabled, as set, but nothing
// runs and nothing ticks.
void TestMonitor::timerPeriodZeroNeverFires()
{
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::Timer);
    timer.setEnabled(true);
    timer.setInterval(0);
    QVERIFY(timer.isEnabled());
    QVERIFY(!timer.isRunning());
    QTest::qWait(200);
    QCOMPARE(ticks.count(), 0);
}

void TestMonitor::timerFirstTickOnePeriodAfterStart()
{
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::Timer);
    QElapsedTimer clock;
    clock.start();
    timer.setEnabled(true);
    timer.setInterval(300);
    // One turn of the event loop would deliver a tick that had been queued at the start.
    QCoreApplication::processEvents();
    QCOMPARE(ticks.count(), 0); // nothing at the press itself
    QVERIFY(ticks.wait(2000));
    // 270 ms instead of 300 leaves room for a timer that goes off slightly early, yet a tick at
    // the start or after half a period would still fail.
    QVERIFY2(clock.elapsed() >= 270, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 2000); // and it goes on
}

// Changing the period of a running timer begins a new one. With the old period still counting, the
// tick would come about 50 ms after the change, and with the new one counted from the first start
// about 250 ms after it. Both fail the bound of 360.
void TestMonitor::timerNewPeriodCountsFromNow()
{
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::Timer);
    timer.setEnabled(true);
    timer.setInterval(200);
    QTest::qWait(150);
    QElapsedTimer clock;
    clock.start();
    timer.setInterval(400);
    QVERIFY(ticks.wait(2000));
    QVERIFY2(clock.elapsed() >= 360, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(timer.interval(), 400);
}

void TestMonitor::timerDisableStops()
{
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::Timer);
    timer.setEnabled(true);
    timer.setInterval(50);
    QVERIFY(ticks.wait(1000));
    timer.setEnabled(false);
    // The count is taken after the timer is disabled, so ticks that came earlier do no harm and a
    // single late one is caught.
    const int seen = ticks.count();
    QTest::qWait(200);
    QCOMPARE(ticks.count(), seen);
    QCOMPARE(timer.interval(), 50); // the period stays for the next start
}

namespace {

constexpr qsizetype kMiB = 1024 * 1024;

// Runs one check to its end and returns its result. The spy has to exist before OpenURL() so that
// no signal is missed, and waiting on it turns the event loop. A refused OpenURL() or 20 s without
// an end gives an empty result, which has no valid finishedAt.
FetchResult fetchOnce(InternetTransfer& transfer, const QUrl& url)
{
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    if (!transfer.OpenURL(url) || !done.wait(20000))
        return {};
    return done.takeFirst().at(0).value<FetchResult>();
}

// zlib's deflate: 16 + 15 window bits for gzip, 15 for the zlib wrapper, -15 for raw.
QByteArray deflated(const QByteArray& data, int windowBits)
{
    // Zeroed fields make zlib use its own memory functions, which deflateInit2() looks for in the
    // stream.
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // deflateBound() depends on the wrapper and so has to come after deflateInit2(). With room for
    // the worst case, a single deflate() call with Z_FINISH completes the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray gzipped(const QByteArray& data)
{
    return deflated(data, 16 + MAX_WBITS);
}

QByteArray brotli(const QByteArray& data)
{
    // size has two roles: going in it is the room in the output buffer, and coming out it is the
    // number of bytes written, which the truncation below relies on.
    size_t size = BrotliEncoderMaxCompressedSize(size_t(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, size_t(data.size()),
                          reinterpret_cast<const uint8_t*>(data.constData()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.truncate(qsizetype(size));
    return out;
}

// windowLog 0: zstd's own choice for the size, in one frame that names it.
// Otherwise in two steps, so the frame names no size and asks for the whole window.
QByteArray zstd(const QByteArray& data, int windowLog = 0)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    ZSTD_outBuffer output{out.data(), size_t(out.size()), 0};
    if (windowLog == 0) {
        // ZSTD_compress2() returns the length instead of keeping it in output, so it is stored in
        // output.pos by hand. The truncation at the end then serves both branches.
        output.pos = ZSTD_compress2(context, out.data(), size_t(out.size()), data.constData(), size_t(data.size()));
    } else {
        // The parameter is the base-2 logarithm of the window: 24 asks for 16 MiB, twice the 8 MiB
        // that fetch_data() has as the limit.
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
        const qsizetype half = data.size() / 2;
        ZSTD_inBuffer first{data.constData(), size_t(half), 0};
        ZSTD_compressStream2(context, &output, &first, ZSTD_e_continue);
        ZSTD_inBuffer rest{data.constData() + half, size_t(data.size() - half), 0};
        // ZSTD_e_end returns how much is still to be flushed, so the frame is complete only when
        // the call returns 0.
        while (ZSTD_compressStream2(context, &output, &rest, ZSTD_e_end) != 0) {
        }
    }
    ZSTD_freeCCtx(context);
    out.truncate(qsizetype(output.pos));
    return out;
}

// The body must already be compressed, with the codings named in the order they were applied. In
// "gzip, br" the outer layer is brotli, so it is the first to be undone.
HttpFixture::Reply encoded(const QByteArray& codings, const QByteArray& body)
{
    HttpFixture::Reply reply = HttpFixture::page(body);
    reply.headers.append(qMakePair(QByteArray("Content-Encoding"), codings));
    return reply;
}

// The body lists EASTFIELD even when the status is an error. A fetch that took an error page for
// the station's page would therefore be caught with the school on it.
HttpFixture::Reply withStatus(int status, const QByteArray& reason, const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    HttpFixture::Reply reply = HttpFixture::page("EASTFIELD");
    reply.status = status;
    reply.reason = reason;
    reply.headers += headers;
    return reply;
}

const QByteArray kText = "<html><body>EASTFIELD closed</body></html>";
const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

} // namespace

// Each body is whole and correct, so a failure here can only come from the way it is cut into
// pieces.
void TestMonitor::decoderTakesBytesOneAtATime_data()
{
    QTest::addColumn<QByteArray>("codings");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("text");

    // The gzip format allows several members one after another, and together they make one text. A
    // decoder that stopped at the end of the first would return EAST.
    QTest::newRow("gzip, two members") << QByteArray("gzip") << QByteArray(gzipped("EAST") + gzipped("FIELD"))
                                       << QByteArray("EASTFIELD");
    QTest::newRow("deflate, zlib wrapper") << QByteArray("deflate") << deflated(kText, MAX_WBITS) << kText;
    // The name deflate is used for both the zlib wrapper and the bare stream, and the decoder has
    // to tell them apart from the start of the data, even when only one byte of it is there.
    QTest::newRow("deflate, raw") << QByteArray("deflate") << deflated(kText, -MAX_WBITS) << kText;
    QTest::newRow("br") << QByteArray("br") << brotli(kText) << kText;
    QTest::newRow("gzip inside br") << QByteArray("gzip, br") << brotli(gzipped(kText)) << kText;
    QTest::newRow("zstd, two frames") << QByteArray("zstd") << QByteArray(zstd("EAST") + zstd("FIELD"))
                                      << QByteArray("EASTFIELD");
}

void TestMonitor::decoderTakesBytesOneAtATime()
{
    QFETCH(QByteArray, codings);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, text);
    ContentDecoder decoder(1024);
    // The codings have to be set before the first write, as they decide which layers the bytes
    // pass through.
    QVERIFY(decoder.setEncodings(codings));
    for (const char byte : body)
        QVERIFY2(decoder.write(QByteArrayView(&byte, 1)), qPrintable(decoder.errorText()));
    // Only finish() can say that the data ended where the format ends. The writes before it can
    // all succeed on a body that is cut short.
    QVERIFY2(decoder.finish(), qPrintable(decoder.errorText()));
    QCOMPARE(decoder.output(), text);
}

// When ok is true the third column is the whole page, compared exactly. When it is false it is a
// part of the failure message, so a row names only the words that matter to it.
void TestMonitor::fetch_data()
{
    QTest::addColumn<HttpFixture::Reply>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("textOrFailure"); // the page, or a part of the failure

    const QString text = QString::fromLatin1(kText);
    QTest::newRow("page") << HttpFixture::page("<p>EASTFIELD closed</p>") << true << "<p>EASTFIELD closed</p>";
    QTest::newRow("empty page") << HttpFixture::page("") << true << "";
    QTest::newRow("error status page") << withStatus(404, "Not Found") << false << "the server answered HTTP 404 Not Found";
    QTest::newRow("server error") << withStatus(500, "Internal Server Error") << false << "HTTP 500";
    // What a server says goes into the tip only as far as a tip can hold it.
    QTest::newRow("long reason phrase") << withStatus(503, "Busy " + QByteArray(20000, 'x')) << false
                                        << QStringLiteral("HTTP 503 Busy %1\u2026").arg(QString(94, QLatin1Char('x')));
    // The quoted address is held to 100 characters: 18 up to the last slash, 81 of the filler and
    // the ellipsis. The reason phrase above follows the same limit, with 5 characters, 94 and the
    // ellipsis.
    QTest::newRow("long move address")
        << withStatus(302, "Found", {{"Location", "ftp://example.org/" + QByteArray(20000, 'y')}}) << false
        << QStringLiteral("the page moved to ftp://example.org/%1\u2026, which").arg(QString(81, QLatin1Char('y')));
    // The four bytes after the 80 letters are one character that takes two UTF-16 units, here
    // numbers 99 and 100. Cutting after 99 would leave half of it, so the cut moves one back, to
    // 98 characters and the ellipsis.
    QTest::newRow("long move address, cut where a character would be halved")
        << withStatus(302, "Found", {{"Location", "ftp://example.org/" + QByteArray(80, 'y') + "\xF0\x9F\x98\x80" + QByteArray(20000, 'y')}})
        << false << QStringLiteral("the page moved to ftp://example.org/%1\u2026, which").arg(QString(80, QLatin1Char('y')));
    QTest::newRow("charset from header") << HttpFixture::page("\xC9" "COLE", "text/html; charset=windows-1252")
                                         << true << QStringLiteral("\u00C9COLE");
    QTest::newRow("meta utf-16 on an ASCII page")
        << HttpFixture::page("<meta charset=\"utf-16\"><p>EASTFIELD</p>") << true
        << "<meta charset=\"utf-16\"><p>EASTFIELD</p>";

    // Compressed pages, as servers send them.
    QTest::newRow("gzip") << encoded("gzip", gzipped(kText)) << true << text;
    QTest::newRow("x-gzip") << encoded("x-gzip", gzipped(kText)) << true << text;
    // The same coding may be named twice, and then two layers have to come off.
    QTest::newRow("gzip, gzip") << encoded("gzip, gzip", gzipped(gzipped(kText))) << true << text;
    QTest::newRow("deflate") << encoded("deflate", deflated(kText, MAX_WBITS)) << true << text;
    // The server says deflate but leaves out the zlib wrapper, as some servers do, and the page
    // must still be read.
    QTest::newRow("raw deflate") << encoded("deflate", deflated(kText, -MAX_WBITS)) << true << text;
    QTest::newRow("br") << encoded("br", brotli(kText)) << true << text;
    QTest::newRow("identity") << encoded("identity", kText) << true << text;
    QTest::newRow("zstd") << encoded("zstd", zstd(kText)) << true << text;
    // The layers come off from the right of the header: gzip first, then zstd.
    QTest::newRow("zstd inside gzip") << encoded("zstd, gzip", gzipped(zstd(kText))) << true << text;
    QTest::newRow("unknown encoding") << encoded("compress", kText) << false
                                      << "an encoding Snowvane cannot read (\"compress\")";
    // Each layer by itself is good. The number of layers is what is refused, before the page is
    // looked at.
    QTest::newRow("four layers") << encoded("gzip, gzip, gzip, gzip", gzipped(gzipped(gzipped(gzipped(kText)))))
                                 << false << "compressed more than 3 times over";
    // A run of blanks shrinks to a few KiB on the wire, so the limit has to count what comes out
    // of the decoder and not what arrives.
    QTest::newRow("gzip past 16 MiB") << encoded("gzip", gzipped(QByteArray(16 * kMiB + 1, ' '))) << false
                                      << "the page is larger than 16 MiB";
    // 64 MiB of zeros packed twice is a tiny answer. Decoding has to stop when the output passes
    // the limit, not after all of it has been unpacked.
    QTest::newRow("gzip bomb in gzip") << encoded("gzip, gzip", gzipped(gzipped(QByteArray(64 * kMiB, '\0'))))
                                       << false << "the page is larger than 16 MiB";
    QTest::newRow("zstd past 16 MiB") << encoded("zstd", zstd(QByteArray(16 * kMiB + 1, ' '))) << false
                                      << "the page is larger than 16 MiB";
    // A window larger than browsers allow would cost memory to match.
    QTest::newRow("zstd window over 8 MiB") << encoded("zstd", zstd(kText, 24)) << false
                                            << "the compressed page is damaged (Frame requires too much memory";

    // Framing that cannot be trusted.
    const QByteArray gz = gzipped(kText.repeated(50));
    QTest::newRow("gzip cut short") << encoded("gzip", gz.left(gz.size() / 2)) << false << "the compressed page is cut short";
    // The last 8 bytes of a gzip member are its checksum and length. The text is complete without
    // them, but nothing proves it, so the page is refused.
    QTest::newRow("gzip without its trailer") << encoded("gzip", gz.chopped(8)) << false << "the compressed page is cut short";
    // More data after the end is allowed only as another gzip member. Letters are not one, so this
    // is a failure and not something to ignore.
    QTest::newRow("gzip with stray bytes") << encoded("gzip", gz + "EASTFIELD") << false << "stray bytes after its end";
    QByteArray damaged = gz;
    // XOR with 55 flips four bits, so the byte is certain to change whatever it was.
    damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x55);
    QTest::newRow("gzip damaged") << encoded("gzip", damaged) << false << "the compressed page is damaged";
    const QByteArray br = brotli(kText.repeated(50));
    QTest::newRow("br cut short") << encoded("br", br.chopped(3)) << false << "the compressed page is cut short";
    QTest::newRow("deflate with stray bytes") << encoded("deflate", deflated(kText, MAX_WBITS) + "x") << false << "stray bytes";
    const QByteArray zst = zstd(kText.repeated(50));
    QTest::newRow("zstd cut short") << encoded("zstd", zst.chopped(3)) << false << "the compressed page is cut short";
    // After a zstd frame the decoder expects the start of another. Letters there are reported as
    // damage, in other words than the stray bytes after gzip or deflate.
    QTest::newRow("zstd with stray bytes") << encoded("zstd", zst + "EASTFIELD") << false << "the compressed page is damaged";
    QTest::newRow("chunked") << HttpFixture::raw(kChunkedHead + "5\r\nEASTF\r\n4\r\nIELD\r\n0\r\n\r\n") << true << "EASTFIELD";
    // The first chunk is good and already holds the whole school. The page must fail all the same,
    // because a bad size behind it means that the end of the page is unknown. The three sizes are
    // no number, a negative one, and one that fills 64 bits.
    for (const char* size : {"zz", "-5", "FFFFFFFFFFFFFFFF"}) {
        QTest::addRow("chunk size %s", size)
            << HttpFixture::raw(kChunkedHead + "9\r\nEASTFIELD\r\n" + size + "\r\nWESTFIELD\r\n0\r\n\r\n") << false
            << "the answer's chunked framing is broken";
    }
    const QByteArray lengthHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    // With two lengths there are two possible ends of the body, and neither may be picked. The
    // same length given twice, as in a row below, leaves no doubt and is accepted.
    QTest::newRow("conflicting lengths") << HttpFixture::raw(lengthHead + "Content-Length: 9\r\nContent-Length: 5\r\n\r\nEASTFIELD")
                                         << false << "conflicting lengths (9 and 5 bytes)";
    QTest::newRow("conflicting lengths in one header")
        << HttpFixture::raw(lengthHead + "Content-Length: 9, 5\r\n\r\nEASTFIELD") << false << "conflicting lengths";
    QTest::newRow("repeated length") << HttpFixture::raw(lengthHead + "Content-Length: 9\r\nContent-Length: 9\r\n\r\nEASTFIELD")
                                     << true << "EASTFIELD";
    // The number 9 in front would fit the body exactly. The value has to be a number as a whole,
    // so reading digits up to the first letter is not enough.
    QTest::newRow("length not a number") << HttpFixture::raw(lengthHead + "Content-Length: 9abc\r\n\r\nEASTFIELD")
                                         << false << "the answer's length \"9abc\" is not a number";
    // The chunked coding overrides the length, as HTTP/1.1 has it.
    QTest::newRow("length beside chunked")
        << HttpFixture::raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                            "9\r\nEASTFIELD\r\n0\r\n\r\n")
        << true << "EASTFIELD";
    // One malformed header line does not cost the page. The answers below that begin with such a
    // line go on to test framing, limits and moves on the same path.
    QTest::newRow("header line without a colon")
        << HttpFixture::raw(lengthHead + "Content-Length: 9\r\nThis line has no colon\r\n\r\nEASTFIELD") << true
        << "EASTFIELD";
    // Such an answer is read by hand, framed as any other.
    const QByteArray oddHead = "HTTP/1.1 200 OK\r\nThis line has no colon\r\n";
    // The second chunk has an extension after its size, and a trailer line follows the last chunk.
    // Both are legal, and neither may end up in the text.
    QTest::newRow("no colon, chunked") << HttpFixture::raw(oddHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nEASTF\r\n4;x=y\r\n"
                                                                    "IELD\r\n0\r\nX-Trailer: 1\r\n\r\n")
                                       << true << "EASTFIELD";
    // With neither a length nor chunks, the body runs until the server closes the connection, so
    // the close is a proper end here.
    QTest::newRow("no colon, to the close") << HttpFixture::raw(oddHead + "\r\nEASTFIELD") << true << "EASTFIELD";
    QTest::newRow("no colon, gzip") << HttpFixture::raw(oddHead + "Content-Encoding: gzip\r\n\r\n" + gzipped(kText)) << true
                                    << text;
    QTest::newRow("no colon, bad chunk size")
        << HttpFixture::raw(oddHead + "Transfer-Encoding: chunked\r\n\r\n9\r\nEASTFIELD\r\nzz\r\nWESTFIELD\r\n0\r\n\r\n") << false
        << "the answer's chunked framing is broken (the chunk size \"zz\" is not a number)";
    // A length of 100 was promised and 9 bytes came, so the close is not a proper end this time.
    QTest::newRow("no colon, body cut short") << HttpFixture::raw(oddHead + "Content-Length: 100\r\n\r\nEASTFIELD") << false
                                              << "the connection closed before the whole page arrived";
    QTest::newRow("no colon, headers cut short") << HttpFixture::raw(oddHead + "Content-Type: text/html\r\n") << false
                                                 << "the answer was cut short";
    // An endless answer proves that the limit works while the body is coming in. Code that checked
    // the size at the end would never get there.
    QTest::newRow("no colon, endless body") << HttpFixture::endless(oddHead + "\r\n", QByteArray(64 * 1024, 'x')) << false
                                            << "the page is larger than 16 MiB";
    QTest::newRow("no colon, endless headers") << HttpFixture::endless(oddHead, "X-Filler: " + QByteArray(100, 'a') + "\r\n")
                                               << false << "the server's headers are larger than 64 KiB";
    // The body has no end here either, but the status already decides the result. The failure must
    // name the 404, not the size limit.
    QTest::newRow("no colon, big 404")
        << HttpFixture::endless("HTTP/1.1 404 Not Found\r\nThis line has no colon\r\n\r\n", QByteArray(64 * 1024, 'x'))
        << false << "the server answered HTTP 404 Not Found";
    // A move has to be followed from an answer read by hand as well, with the relative address
    // completed from the page that was asked for.
    QTest::newRow("no colon, moved") << HttpFixture::raw("HTTP/1.1 302 Found\r\nNo colon\r\nLocation: /closings/today.asp\r\n"
                                                         "Content-Length: 0\r\n\r\n")
                                     << true << "moved here: EASTFIELD";
    // The blank line that ends the headers never comes, so no page was begun, although the status
    // was 200.
    QTest::newRow("headers cut off by a close") << HttpFixture::raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") << false
                                                << "the answer was cut short";
    HttpFixture::Reply cut = HttpFixture::page(QByteArray(4000, 'x') + "EASTFIELD");
    cut.behaviour = HttpFixture::Behaviour::CloseMidBody;
    QTest::newRow("body cut short") << cut << false << "the connection closed before the whole page arrived";
    // The server does send the school's name, but without a status line there is no answer to take
    // it from.
    QTest::newRow("not HTTP") << HttpFixture::raw("EASTFIELD closed\r\n\r\n") << false << "the answer was not HTTP";
    QTest::newRow("nothing at all") << HttpFixture::raw("") << false << "closed the connection without answering";

    // Endless answers stop at the bound.
    const QByteArray block(64 * 1024, 'x');
    QTest::newRow("endless body, no length") << HttpFixture::endless(lengthHead + "\r\n", block) << false
                                             << "the page is larger than 16 MiB";
    // The chunk size is hexadecimal: 10000 is 65536, the length of block. The framing stays
    // correct throughout and only the total passes the limit.
    QTest::newRow("endless body, chunked")
        << HttpFixture::endless(kChunkedHead, "10000\r\n" + block + "\r\n") << false << "the page is larger than 16 MiB";
    // The promised length is far beyond the limit and may not be used to reserve memory. Whether
    // the fetch stops at the header or later, the message is the same.
    QTest::newRow("endless body, length of 100 GB")
        << HttpFixture::endless("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n", block) << false
        << "the page is larger than 16 MiB";
    QTest::newRow("endless headers") << HttpFixture::endless("HTTP/1.1 200 OK\r\n", "X-Filler: " + QByteArray(100, 'a') + "\r\n")
                                     << false << "the server's headers are larger than 64 KiB";
    // Here there is one line without an end, so a limit on finished header lines would never be
    // reached. The bytes have to be counted as they arrive, and the next row asks the same of the
    // status line.
    QTest::newRow("one endless header line") << HttpFixture::endless("HTTP/1.1 200 OK\r\nX-Long: ", block) << false
                                             << "the server's headers are larger than 64 KiB";
    QTest::newRow("endless status line") << HttpFixture::endless("HTTP/1.1 200 ", block) << false
                                         << "the server's headers are larger than 64 KiB";
    // An error's own page is not read past a little: the status is the reason.
    QTest::newRow("big 404 with its length")
        << HttpFixture::endless("HTTP/1.1 404 Not Found\r\nContent-Length: 20971520\r\n\r\n", block) << false
        << "the server answered HTTP 404 Not Found";
    // Without a length the size of the error page is not known in advance, so the fetch must stop
    // reading by itself and still report the status.
    QTest::newRow("big 404 without a length") << HttpFixture::endless("HTTP/1.1 404 Not Found\r\n\r\n", block) << false
                                              << "the server answered HTTP 404 Not Found";

    // Moves, followed or refused in their own words.
    QTest::newRow("redirect followed") << withStatus(302, "Found", {{"Location", "/closings/today.asp"}}) << true
                                       << "moved here: EASTFIELD";
    // The address is the one every check of this test asks for, and it answers with the same move
    // again. The count of moves is what ends it.
    QTest::newRow("redirect loop") << withStatus(301, "Moved Permanently", {{"Location", "/closings/index.asp"}}) << false
                                   << "the page moved more than 20 times over";
    // /closings/move<n>.asp moves on to n + 1, and the 20th to the page.
    QTest::newRow("20 moves followed") << withStatus(302, "Found", {{"Location", "/closings/move2.asp"}}) << true
                                       << "moved here: EASTFIELD";
    // The first answer leads to move1.asp, and that is move 1. move1.asp to move20.asp each add
    // one more, so reaching the page would take 21. The row above starts at move2.asp and needs
    // exactly 20.
    QTest::newRow("a 21st move refused") << withStatus(302, "Found", {{"Location", "/closings/move1.asp"}}) << false
                                         << "the page moved more than 20 times over, after the page moved to";
    // A server may not send the check to a file on this computer. The address is refused before
    // anything is opened, and the failure names it.
    QTest::newRow("redirect to a file") << withStatus(302, "Found", {{"Location", "file:///etc/passwd"}}) << false
                                        << "the page moved to file:///etc/passwd, which is not a web address";
    QTest::newRow("redirect to a closed port") << withStatus(302, "Found", {{"Location", "http://127.0.0.1:1/closings/"}})
                                               << false
                                               << "the connection to 127.0.0.1 was refused, after the page moved to http://127.0.0.1:1/closings/";
    // fetch() puts the port of its plain text listener in place of {plain}. The connection itself
    // succeeds there, so what fails is the handshake.
    QTest::newRow("redirect to https that is not there")
        << withStatus(302, "Found", {{"Location", "https://127.0.0.1:{plain}/closings/"}}) << false
        << "the secure connection to 127.0.0.1 failed";
    // The failure says both what went wrong and that the page had moved, since the address that
    // failed is not the one the user entered.
    QTest::newRow("redirect to an error")
        << withStatus(307, "Temporary Redirect", {{"Location", "/closings/gone.asp"}}) << false
        << "the server answered HTTP 404 Not Found, after the page moved to";
    // The first check sends nothing for the server to compare, so a 304 refers to a page that was
    // never read. There is no text to show, and it has to be a failure.
    QTest::newRow("304 unasked") << withStatus(304, "Not Modified") << false << "a request that had nothing to compare";
}

void TestMonitor::fetch()
{
    QFETCH(HttpFixture::Reply, reply);
    QFETCH(bool, ok);
    QFETCH(QString, textOrFailure);

    HttpFixture server;
    QVERIFY(server.listen());
    // A port that speaks plain text where a secure connection is expected.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    // The listener answers as soon as a client connects, in plain text, which no TLS handshake can
    // accept.
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        QTcpSocket* socket = plain.nextPendingConnection();
        socket->write("HTTP/1.1 200 OK\r\n\r\nEASTFIELD");
        socket->disconnectFromHost();
    });
    // The listener's port is known only now, after listen(), so the table cannot hold it. The loop
    // works on this run's copy of the reply.
    for (auto& header : reply.headers)
        header.second.replace("{plain}", QByteArray::number(plain.serverPort()));
    // The row's reply answers every address that has none of its own, the first one among them.
    // today.asp and gone.asp are the ends of the moves in the table.
    server.setDefaultReply(reply);
    server.setReply(QStringLiteral("/closings/today.asp"), HttpFixture::page("moved here: EASTFIELD"));
    server.setReply(QStringLiteral("/closings/gone.asp"), withStatus(404, "Not Found"));
    // move1.asp to move19.asp each lead to the next number and move20.asp to the page, so the
    // table sets the number of moves by where it enters the chain.
    for (int move = 1; move <= 20; ++move) {
        const QByteArray next = move == 20 ? "/closings/today.asp" : "/closings/move" + QByteArray::number(move + 1) + ".asp";
        server.setReply(QStringLiteral("/closings/move%1.asp").arg(move), withStatus(302, "Found", {{"Location", next}}));
    }

    InternetTransfer transfer;
    const FetchResult result = fetchOnce(transfer, server.url());
    // Failures have a time as well. This also tells a real result from the empty one that
    // fetchOnce() gives when no answer came at all.
    QVERIFY(result.finishedAt.isValid());
    QCOMPARE(result.ok, ok);
    if (ok) {
        QCOMPARE(result.page.text(), textOrFailure);
        QVERIFY(result.failure.isEmpty());
        QVERIFY(!result.unchanged);
    } else {
        // A failed check hands over no text at all, not even the part that arrived, so nothing can
        // be searched by mistake.
        QVERIFY(result.page.isEmpty());
        QVERIFY2(result.failure.contains(textOrFailure), qPrintable(result.failure));
    }
    // Whatever the row does later, the first request is the plain one for the page, and its
    // wording is the same for all rows.
    const QByteArray& request = server.requests().first();
    QVERIFY(request.startsWith("GET /closings/index.asp HTTP/1.1\r\n"));
    QVERIFY2(request.contains("\r\nUser-Agent: Snowvane/1.0\r\n"), request.constData());
    QVERIFY2(request.contains("\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"), request.constData());
    // A new transfer has read no page yet, so it has nothing for the server to compare.
    QVERIFY(!request.contains("If-None-Match") && !request.contains("If-Modified-Since"));
    // libcurl adds an Accept header by itself unless told otherwise, so this checks that it is
    // switched off.
    QVERIFY(!request.contains("\r\nAccept:"));
    // The transfer has to be free again after any outcome. If it stayed busy, OpenURL() would
    // refuse the next check.
    QVERIFY(!transfer.isBusy());
}

// The size is that of the page after decoding. Exactly 16 MiB is still allowed and one byte more
// is not, with compression and without.
void TestMonitor::fetchLargePages_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<bool>("ok");

    // Blanks compress about a thousandfold, so a rule that refused pages for their compression
    // ratio would fail here. Only the size counts.
    QTest::newRow("12 MiB, 1000:1 gzip") << 12 * kMiB << QByteArray("gzip") << true;
    QTest::newRow("16 MiB exactly") << 16 * kMiB << QByteArray() << true;
    QTest::newRow("16 MiB exactly, gzip") << 16 * kMiB << QByteArray("gzip") << true;
    QTest::newRow("16 MiB exactly, br") << 16 * kMiB << QByteArray("br") << true;
    QTest::newRow("16 MiB exactly, zstd") << 16 * kMiB << QByteArray("zstd") << true;
    QTest::newRow("a byte over 16 MiB") << 16 * kMiB + 1 << QByteArray() << false;
    QTest::newRow("a byte over 16 MiB, gzip") << 16 * kMiB + 1 << QByteArray("gzip") << false;
}

void TestMonitor::fetchLargePages()
{
    QFETCH(qsizetype, size);
    QFETCH(QByteArray, coding);
    QFETCH(bool, ok);

    // A page of blanks that lists the school at its very end.
    QByteArray body(size - 9, ' ');
    // These nine letters bring the body to exactly the size in the table, and they come last, so a
    // page cut anywhere would lose them.
    body += "EASTFIELD";
    HttpFixture server;
    QVERIFY(server.listen());
    if (coding.isEmpty())
        server.setDefaultReply(HttpFixture::page(body));
    else
        server.setDefaultReply(encoded(coding, coding == "br" ? brotli(body) : coding == "zstd" ? zstd(body) : gzipped(body)));
    // Gives up this reference to the text. For a compressed page that frees up to 16 MiB before
    // the fetch makes its own.
    body.clear();

    InternetTransfer transfer;
    const FetchResult result = fetchOnce(transfer, server.url());
    QVERIFY2(result.ok == ok, qPrintable(result.failure));
    if (ok) {
        // The count is that of the decoded page, not of the bytes on the wire, which for the
        // compressed rows are far fewer.
        QCOMPARE(result.bytes, size);
        QVERIFY(result.page.text().endsWith(QLatin1String(" EASTFIELD")));
    } else {
        QCOMPARE(result.failure, QStringLiteral("the page is larger than 16 MiB"));
    }
}

// The failures are compared as whole sentences. The 0.3 s and 1 s in them are the two limits that
// fetchTimeLimits() sets.
void TestMonitor::fetchTimeLimits_data()
{
    QTest::addColumn<HttpFixture::Reply>("reply");
    QTest::addColumn<QString>("failure");

    HttpFixture::Reply silent = HttpFixture::page("EASTFIELD");
    silent.behaviour = HttpFixture::Behaviour::Silent;
    QTest::newRow("never answers") << silent << "the server was silent for 0.3 s";
    // Four of 100 bytes arrive and the next is due after 5 s. The silence limit has to go on
    // counting once the headers are in.
    QTest::newRow("silent after the headers")
        << HttpFixture::trickle("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nEAST", "x", 5000)
        << "the server was silent for 0.3 s";
    // 4 s in all, never silent for long.
    QTest::newRow("drips past the bound") << HttpFixture::slowPage(QByteArray(200, 'x'), 20) << "no complete answer within 1 s";
    // A line comes every 100 ms, so the server is never silent for 300 ms. The same 0.3 s also
    // bounds the headers as a whole, and that is what ends this one.
    QTest::newRow("header lines trickle in")
        << HttpFixture::trickle("HTTP/1.1 200 OK\r\n", "X-Trickle: 1\r\n", 100)
        << "the server sent its headers too slowly: not all within 0.3 s";
    // The same bounds for an answer read by hand.
    QTest::newRow("no colon, then silent")
        << HttpFixture::trickle("HTTP/1.1 200 OK\r\nNo colon\r\nContent-Length: 100\r\n\r\nEAST", "x", 5000)
        << "the server was silent for 0.3 s";
    QTest::newRow("no colon, header lines trickle in")
        << HttpFixture::trickle("HTTP/1.1 200 OK\r\nNo colon\r\n", "X-Trickle: 1\r\n", 100)
        << "the server sent its headers too slowly: not all within 0.3 s";
}

void TestMonitor::fetchTimeLimits()
{
    QFETCH(HttpFixture::Reply, reply);
    QFETCH(QString, failure);

    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(reply);

    InternetTransfer transfer;
    // The first limit is for silence and for the headers, the second for the whole answer. The
    // defaults would make these rows far slower.
    transfer.setTimeLimits(300ms, 1000ms);
    const FetchResult result = fetchOnce(transfer, server.url());
    QVERIFY(!result.ok);
    QCOMPARE(result.failure, failure);
}

void TestMonitor::fetchRefusedConnection()
{
    quint16 port = 0;
    {
        // The fixture picks a port and gives it up when the block ends, so by the time of the
        // fetch nothing listens there and the connection is refused.
        HttpFixture gone;
        QVERIFY(gone.listen());
        port = gone.url().port();
    }
    InternetTransfer transfer;
    const FetchResult result = fetchOnce(transfer, QUrl(QStringLiteral("http://127.0.0.1:%1/closings/index.asp").arg(port)));
    QVERIFY(!result.ok);
    QVERIFY2(result.failure.contains(QLatin1String("refused"), Qt::CaseInsensitive), qPrintable(result.failure));
}

// Three ways for a module to be unusable: no file, a file that is no library, and a library that
// loads but lacks the function looked up in it.
void TestMonitor::networkModuleThatCannotBeLoaded_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("reason"); // a part of the failure

    QTest::newRow("none there") << QStringLiteral("/nonexistent/snowvane-network.so") << "is missing";
    // This source file serves as a file that exists but is no library. The reason is the dynamic
    // loader's own wording.
    QTest::newRow("not a library") << QStringLiteral(SNOWVANE_TEST_SOURCE_DIR "/test_monitor.cpp") << "invalid ELF header";
    QTest::newRow("a library without the entry point")
        << QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QLatin1String("/libQt6Core.so.6")
        << "has no snowvane_make_fetch_service";
}

// The check fails and says why, and a later check tries the module again.
void TestMonitor::networkModuleThatCannotBeLoaded()
{
    QFETCH(QString, module);
    QFETCH(QString, reason);

    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(HttpFixture::page("<p>EASTFIELD</p>"));
    InternetTransfer transfer;
    transfer.setNetworkModule(module);
    // The second round shows that the failure left the transfer ready for another check and that
    // it fails with a reason again.
    for (int check = 0; check < 2; ++check) {
        const FetchResult failed = fetchOnce(transfer, server.url());
        QVERIFY(!failed.ok);
        QVERIFY2(failed.failure.startsWith(QLatin1String("Snowvane's network module ")), qPrintable(failed.failure));
        QVERIFY2(failed.failure.contains(module) && failed.failure.contains(reason), qPrintable(failed.failure));
    }
    // Both failures came before any request went out. The same transfer then works once it has a
    // proper module, so the failed attempts left nothing behind.
    QCOMPARE(server.requestCount(), 0);

    transfer.setNetworkModule(InternetTransfer::defaultNetworkModule());
    const FetchResult result = fetchOnce(transfer, server.url());
    QVERIFY2(result.ok, qPrintable(result.failure));
    QCOMPARE(result.page.text(), QStringLiteral("<p>EASTFIELD</p>"));
}

void TestMonitor::oneFetchAtATime()
{
    HttpFixture server;
    QVERIFY(server.listen());
    // The slow answer keeps the first fetch under way while the second is attempted.
    server.setDefaultReply(HttpFixture::slowPage("EASTFIELD"));

    InternetTransfer transfer;
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    QVERIFY(transfer.OpenURL(server.url()));
    QVERIFY(transfer.isBusy());
    // The second call is refused, not queued, and leaves the first fetch alone. The two counts at
    // the end confirm it: one signal and one request.
    QVERIFY(!transfer.OpenURL(server.url()));
    QVERIFY(done.wait(5000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(server.requestCount(), 1);
}

void TestMonitor::abandonedFetchReportsNothing()
{
    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(HttpFixture::slowPage("EASTFIELD"));

    InternetTransfer transfer;
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    QVERIFY(transfer.OpenURL(server.url()));
    // Waits until the server has the request, so that the fetch given up is truly under way and
    // not one that was never sent.
    QTRY_COMPARE(server.requestCount(), 1);
    transfer.abandon();
    QVERIFY(!transfer.isBusy());
    // The old answer has time to come in here. If it still led to a signal, the next check could
    // be given a result that is not its own.
    QTest::qWait(500);
    QCOMPARE(done.count(), 0);
    // and the client is free for the next one
    QVERIFY(transfer.OpenURL(server.url()));
}

// Servers that keep on sending are the hard case, since the old connection never ends by itself.
// Each is tried with both ways of giving up, which makes six rows.
void TestMonitor::givenUpFetchDoesNotHoldUpTheNext_data()
{
    QTest::addColumn<HttpFixture::Reply>("stuck");
    QTest::addColumn<bool>("abandoned"); // by Stop, or given up on by the time limit
    QTest::addColumn<int>("requests");   // the server has had when the answer is under way

    const QByteArray line = "X-Filler: " + QByteArray(100, 'a') + "\r\n";
    for (const bool abandoned : {true, false}) {
        const char* how = abandoned ? "abandoned" : "timed out";
        QTest::addRow("header trickle, %s", how) << HttpFixture::trickle("HTTP/1.1 200 OK\r\n", line, 50) << abandoned << 1;
        QTest::addRow("endless body, %s", how)
            << HttpFixture::trickle("HTTP/1.1 200 OK\r\n\r\n", QByteArray(64 * 1024, 'x'), 10) << abandoned << 1;
        // Refused by libcurl for the line without a colon, then asked for again and read by hand.
        QTest::addRow("endless body read by hand, %s", how)
            << HttpFixture::trickle("HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", QByteArray(64 * 1024, 'x'), 10) << abandoned << 2;
    }
}

void TestMonitor::givenUpFetchDoesNotHoldUpTheNext()
{
    QFETCH(HttpFixture::Reply, stuck);
    QFETCH(bool, abandoned);
    QFETCH(int, requests);

    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(stuck);
    server.setReply(QStringLiteral("/closings/today.asp"), HttpFixture::page("EASTFIELD"));

    InternetTransfer transfer;
    // The silence limit is far out of the way at 30 s, which leaves the 0.5 s for the whole answer
    // as the one that can act.
    transfer.setTimeLimits(30'000ms, 500ms);
    QSignalSpy done(&transfer, &InternetTransfer::finished);
    QVERIFY(transfer.OpenURL(server.url()));
    if (abandoned) {
        // For the answer that is read by hand this waits for the second request, so that abandon()
        // meets that part of the work and not the first attempt.
        QTRY_COMPARE(server.requestCount(), requests);
        transfer.abandon();
    } else {
        QVERIFY(done.wait(5000));
        QCOMPARE(done.takeFirst().at(0).value<FetchResult>().failure, QStringLiteral("no complete answer within 0.5 s"));
    }
    // The server goes on sending the old answer; the next check goes through at once.
    const FetchResult next = fetchOnce(transfer, server.url(QStringLiteral("/closings/today.asp")));
    // The 0.5 s limit applies to this fetch too, so having to wait for the old answer would make
    // it fail and not merely make it slow.
    QVERIFY2(next.ok, qPrintable(next.failure));
    QCOMPARE(next.page.text(), QStringLiteral("EASTFIELD"));
}

// The number of connections shows what the text cannot: whether the second check used the kept
// connection, a new one, or more tries than it should.
void TestMonitor::keptConnection_data()
{
    QTest::addColumn<HttpFixture::Reply>("first");
    QTest::addColumn<QByteArray>("idleBytes"); // written on the kept connection between the checks
    QTest::addColumn<bool>("idleClose");
    QTest::addColumn<HttpFixture::Reply>("second"); // the answer to the second request
    QTest::addColumn<HttpFixture::Reply>("later");  // to any after it
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("textOrFailure"); // of the second check
    QTest::addColumn<int>("connections");

    const HttpFixture::Reply page = HttpFixture::keptAlive(HttpFixture::page("<p>WESTFIELD</p>"));
    const HttpFixture::Reply timeout = withStatus(408, "Request Timeout");
    const QString text = QStringLiteral("<p>WESTFIELD</p>");
    // The base case, with one connection for two checks. Without it the rows that expect 2 would
    // prove little, as a transfer that never kept a connection would pass them.
    QTest::newRow("kept connection serves the next check") << page << QByteArray() << false << page << page << true << text << 1;
    // An answer no request asked for would be taken for the next check's: a false alert.
    QTest::newRow("unread bytes on an idle connection")
        << page << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nEASTFIELD") << false << page << page << true << text << 2;
    QTest::newRow("408 on an idle connection")
        << page << QByteArray("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") << true
        << page << page << true << text << 2;
    // The server closed the connection between the checks, so the next one has to open another and
    // may not report the close as a failure.
    QTest::newRow("idle connection closed") << page << QByteArray() << true << page << page << true << text << 2;
    // The same, coming just as the request goes out: once more on a fresh connection.
    QTest::newRow("408 answering a kept connection's request") << page << QByteArray() << false << timeout << page << true
                                                               << text << 2;
    // The connection was good when the request was sent and ended without a byte of answer. This
    // is treated like the 408 above: asked once more on a new connection.
    QTest::newRow("kept connection closed without an answer")
        << page << QByteArray() << false << HttpFixture::raw("") << page << true << text << 2;
    // There is a single second try. When it gets a 408 as well, that is the result, and the count
    // stays at 2.
    QTest::newRow("408 on the fresh connection too") << page << QByteArray() << false << timeout << timeout << false
                                                     << "the server answered HTTP 408 Request Timeout" << 2;
    // The first check gets its 408 on a connection it has just opened, so that counts as the
    // server's answer. Had it tried again, there would be three connections at the end.
    QTest::newRow("fresh connection's 408 is not tried again")
        << timeout << QByteArray() << false << page << page << true << text << 2;
    // Read as chunked, but such an answer may hide another one behind it.
    QTest::newRow("length beside chunked ends the connection")
        << HttpFixture::keptAlive(HttpFixture::raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                   "9\r\nEASTFIELD\r\n0\r\n\r\n"))
        << QByteArray() << false << page << page << true << text << 2;
}

void TestMonitor::keptConnection()
{
    QFETCH(HttpFixture::Reply, first);
    QFETCH(QByteArray, idleBytes);
    QFETCH(bool, idleClose);
    QFETCH(HttpFixture::Reply, second);
    QFETCH(HttpFixture::Reply, later);
    QFETCH(bool, ok);
    QFETCH(QString, textOrFailure);
    QFETCH(int, connections);

    HttpFixture server;
    QVERIFY(server.listen());
    // The index counts requests over all connections, so a second try within one check is also a
    // step: request 1 gets second, and everything after it later.
    server.setResponder([&](int index, const QByteArray&) { return index == 0 ? first : index == 1 ? second : later; });

    InternetTransfer transfer;
    // The result is not looked at, because in one row this first check is meant to fail.
    fetchOnce(transfer, server.url()); // the second check is the one in question
    if (!idleBytes.isEmpty() || idleClose)
        server.writeToOpenConnections(idleBytes, idleClose);
    const FetchResult result = fetchOnce(transfer, server.url());
    QVERIFY2(result.ok == ok, qPrintable(result.failure));
    QCOMPARE(ok ? result.page.text() : result.failure, textOrFailure);
    QCOMPARE(server.connectionCount(), connections);
}

// Each page is its own, whatever came before it and however long the one
// read first is held: longer and shorter pages, framed by their length or
// chunked, in UTF-8 and in UTF-16.
void TestMonitor::pagesStayAsTheyCame()
{
    // The lengths go up and down and include an empty page, so leftovers from a longer page would
    // show in a shorter one that follows.
    const QList<QByteArray> pages = {
        "<p>EASTFIELD</p>" + QByteArray(100'000, 'e'), QByteArray(300'000, 'w') + "<p>WESTFIELD</p>", "<p>short</p>",
        QByteArray(200'000, 'n') + "<p>NORTHFIELD</p>", "", "<p>SOUTHFIELD</p>", QByteArray(1'000'000, 'l'),
    };
    // Copies the UTF-16 units in the machine's own byte order, which is the utf-16le of the header
    // on a little-endian machine.
    const auto utf16 = [](const QByteArray& page) {
        const QString text = QString::fromLatin1(page);
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    };
    HttpFixture server;
    QVERIFY(server.listen());
    server.setResponder([&](int index, const QByteArray&) {
        const QByteArray& page = pages.at(index % pages.size());
        // Every third answer is chunked. With seven pages that falls on different ones in the
        // second round, so each page comes in two different forms. The empty page is chunked the
        // first time, where its own size line of 0 already ends the body.
        if (index % 3 == 1) // chunked: no length to make room by
            return HttpFixture::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                    + QByteArray::number(page.size(), 16) + "\r\n" + page + "\r\n0\r\n\r\n");
        if (index >= pages.size())
            return HttpFixture::page(utf16(page), "text/html; charset=utf-16le");
        return HttpFixture::page(page);
    });

    InternetTransfer transfer;
    const FetchResult first = fetchOnce(transfer, server.url());
    QCOMPARE(first.page.text(), QString::fromLatin1(pages.first()));
    // Two rounds, 14 checks with the first. From request 7 on, the pages that are not chunked come
    // as UTF-16.
    for (qsizetype i = 1; i < 2 * pages.size(); ++i) {
        const FetchResult next = fetchOnce(transfer, server.url());
        QVERIFY2(next.ok, qPrintable(next.failure));
        QCOMPARE(next.page.text(), QString::fromLatin1(pages.at(i % pages.size())));
    }
    // The first result has been held through all later checks. If its bytes were shared with a
    // buffer that is used again, it would now hold another page.
    QCOMPARE(first.page.text(), QString::fromLatin1(pages.first()));
}

void TestMonitor::unchangedPageIsTheKeptPage()
{
    HttpFixture server;
    QVERIFY(server.listen());
    const QByteArray etag = "\"v1\"";
    const QByteArray modified = "Fri, 18 Dec 2026 06:00:00 GMT";
    // The script by request: 0 a page with an ETag and a date, 1 a 304, 2 a changed page with
    // neither, 3 the first page again, 4 a 304, 5 another page with a date only, 6 a 304.
    // Conditional requests worded differently get a 400, which fails the check.
    server.setResponder([&](int index, const QByteArray& request) {
        if (index == 0 || index == 3) {
            HttpFixture::Reply first = HttpFixture::page("<p>EASTFIELD</p>");
            first.headers += {{"ETag", etag}, {"Last-Modified", modified}};
            return first;
        }
        if (index == 1 || index == 4) {
            // The ETag alone: a server that has one compares that.
            const bool asked = request.contains("\r\nIf-None-Match: " + etag + "\r\n") && !request.contains("If-Modified-Since");
            return asked ? withStatus(304, "Not Modified") : withStatus(400, "Bad Request");
        }
        if (index == 6) {
            // For the page that had only a date, that date has to come back byte for byte, and the
            // ETag of the earlier page must be gone.
            const bool asked = request.contains("\r\nIf-Modified-Since: " + modified + "\r\n") && !request.contains("If-None-Match");
            return asked ? withStatus(304, "Not Modified") : withStatus(400, "Bad Request");
        }
        if (index == 5) {
            HttpFixture::Reply dated = HttpFixture::page("<p>WESTFIELD</p>");
            dated.headers.append(qMakePair(QByteArray("Last-Modified"), modified));
            return dated;
        }
        return HttpFixture::page("<p>All open</p>"); // changed, and without validators
    });

    InternetTransfer transfer;
    const FetchResult first = fetchOnce(transfer, server.url());
    QVERIFY(first.ok && !first.unchanged);

    const FetchResult unchanged = fetchOnce(transfer, server.url());
    QVERIFY2(unchanged.ok, qPrintable(unchanged.failure));
    QVERIFY(unchanged.unchanged);
    // A 304 brings no page, so this text and the byte count below come from the page kept after
    // the first check.
    QCOMPARE(unchanged.page.text(), QStringLiteral("<p>EASTFIELD</p>"));
    QCOMPARE(unchanged.bytes, first.bytes);
    QVERIFY2(describeCheck(unchanged).contains(QLatin1String("page unchanged since it was last read")),
             qPrintable(describeCheck(unchanged)));

    const FetchResult changed = fetchOnce(transfer, server.url());
    QCOMPARE(changed.page.text(), QStringLiteral("<p>All open</p>"));
    QVERIFY(!changed.unchanged);
    // The 304 before it did not use up the ETag, so the third request is conditional too.
    QVERIFY(server.requests().at(2).contains("If-None-Match"));
    // The page with no validators is asked for in full; the next good one sets them again.
    QVERIFY(fetchOnce(transfer, server.url()).ok);
    // The changed page had no validators, and the old ones may not outlive it. Otherwise a 304 for
    // the older page could be answered with the text of the newer one.
    QVERIFY(!server.requests().at(3).contains("If-None-Match"));
    QVERIFY(fetchOnce(transfer, server.url()).unchanged);
    // A page with a date and no ETag is asked after by its date.
    QCOMPARE(fetchOnce(transfer, server.url()).page.text(), QStringLiteral("<p>WESTFIELD</p>"));
    const FetchResult dated = fetchOnce(transfer, server.url());
    QVERIFY2(dated.unchanged, qPrintable(dated.failure));
    QCOMPARE(dated.page.text(), QStringLiteral("<p>WESTFIELD</p>"));
}

// Three requests are made, and the rows say what the second and the third must send. The first has
// nothing to send back. An empty list checks nothing for that request.
void TestMonitor::whatGoesBack_data()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QTest::addColumn<Headers>("headers");       // of the first answer, a page
    QTest::addColumn<int>("secondStatus");      // of the answer to the second request
    QTest::addColumn<bool>("startAgain");       // Start Checking pressed before the third
    QTest::addColumn<QByteArrayList>("second"); // lines the second request has, or (after "!") lacks
    QTest::addColumn<QByteArrayList>("third");

    const QByteArray asked = "If-None-Match: \"v1\"";
    const Headers etag{{"ETag", "\"v1\""}};
    // After a 304 the ETag stays good and is sent again the next time.
    QTest::newRow("ETag asked after") << etag << 304 << false << QByteArrayList{asked} << QByteArrayList{asked};
    // After an error answer to a conditional request, the next one asks plainly.
    for (const int status : {412, 431, 400, 500}) {
        QTest::addRow("%d to a conditional request", status)
            << etag << status << false << QByteArrayList{asked} << QByteArrayList{"!If-None-Match"};
    }
    // The rule is the same for a date as for an ETag: once a conditional request has been answered
    // with an error, the next goes out without the condition.
    QTest::newRow("412 to a date") << Headers{{"Last-Modified", "Fri, 18 Dec 2026 06:00:00 GMT"}} << 412 << false
                                   << QByteArrayList{"If-Modified-Since: Fri, 18 Dec 2026 06:00:00 GMT"}
                                   << QByteArrayList{"!If-Modified-Since"};
    QTest::newRow("Start Checking forgets them") << etag << 304 << true << QByteArrayList{asked}
                                                 << QByteArrayList{"!If-None-Match"};

    // 1022 letters and the two quotation marks are exactly 1024 bytes, the largest ETag that is
    // still kept.
    const QByteArray kib = "\"" + QByteArray(1022, 'v') + "\"";
    QTest::newRow("ETag of 1 KiB kept") << Headers{{"ETag", kib}} << 304 << false << QByteArrayList{"If-None-Match: " + kib}
                                        << QByteArrayList{};
    QTest::newRow("ETag over 1 KiB not kept") << Headers{{"ETag", "\"" + QByteArray(9000, 'v') + "\""}} << 200 << false
                                              << QByteArrayList{"!If-None-Match"} << QByteArrayList{};
    // The tab is the one control character that HTTP allows inside a header value, so it does not
    // cost the ETag.
    QTest::newRow("tab in an ETag kept") << Headers{{"ETag", "\"v\t1\""}} << 304 << false
                                         << QByteArrayList{"If-None-Match: \"v\t1\""} << QByteArrayList{};
    // A server that takes a bare CR for a line end would see a header of the station's making.
    QTest::newRow("bare CR in an ETag") << Headers{{"ETag", "\"v1\rX-Injected: 1\""}} << 200 << false
                                        << QByteArrayList{"!If-None-Match", "!X-Injected"} << QByteArrayList{};
    // One forbidden byte drops the whole value. An ETag with the byte taken out would be a
    // different one, which the server never sent.
    QTest::newRow("control byte in an ETag") << Headers{{"ETag", "\"v\x01\""}} << 200 << false
                                             << QByteArrayList{"!If-None-Match"} << QByteArrayList{};
    QTest::newRow("DEL in a date") << Headers{{"Last-Modified", "Fri, 18 Dec 2026\x7f"}} << 200 << false
                                   << QByteArrayList{"!If-Modified-Since"} << QByteArrayList{};
    // Only the cookie with the bad byte is dropped. Those before and after it go back together in
    // one header.
    for (const char* bad : {"x\ry", "x\x01y", "x\x7fy"}) {
        QTest::addRow("cookie with %s", QByteArray(bad).toPercentEncoding().constData())
            << Headers{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=" + QByteArray(bad)}, {"Set-Cookie", "c=3"}} << 200 << false
            << QByteArrayList{"Cookie: a=1; c=3", "!b="} << QByteArrayList{};
    }
}

void TestMonitor::whatGoesBack()
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    QFETCH(Headers, headers);
    QFETCH(int, secondStatus);
    QFETCH(bool, startAgain);
    QFETCH(QByteArrayList, second);
    QFETCH(QByteArrayList, third);

    HttpFixture server;
    QVERIFY(server.listen());
    // Only the first answer has the row's headers and only the second its status. The third is
    // again a page, so the final check succeeds in all rows, whatever the second one did.
    server.setResponder([&](int index, const QByteArray&) {
        HttpFixture::Reply page = HttpFixture::page("<p>EASTFIELD</p>");
        if (index == 0)
            page.headers += headers;
        return index == 1 && secondStatus != 200 ? withStatus(secondStatus, "Refused") : page;
    });
    InternetTransfer transfer;
    QVERIFY(fetchOnce(transfer, server.url()).ok);
    // The result is ignored because many rows answer this request with an error on purpose.
    fetchOnce(transfer, server.url());
    if (startAgain)
        transfer.forgetValidators();
    const FetchResult last = fetchOnce(transfer, server.url());
    QVERIFY2(last.ok, qPrintable(last.failure));
    QCOMPARE(last.page.text(), QStringLiteral("<p>EASTFIELD</p>"));

    for (const auto& [request, lines] : {std::pair(1, second), std::pair(2, third)}) {
        const QByteArray sent = server.requests().at(request);
        for (const QByteArray& line : lines) {
            const bool lacks = line.startsWith('!');
            // A line that must be there is looked for with its line ends, so the whole header has
            // to match and not just its beginning. For one that must be missing, any trace counts,
            // even inside another line.
            const QByteArray wanted = lacks ? line.mid(1) : "\r\n" + line + "\r\n";
            QVERIFY2(sent.contains(wanted) != lacks, sent.constData());
        }
    }
}

void TestMonitor::retryAfter_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("waitSeconds"); // -1: no wait

    // The C locale gives the English names of days and months that an HTTP date needs, whatever
    // the locale of the machine. The date is counted from the moment the table is built, not from
    // the request.
    const auto httpDate = [](int seconds) {
        return QLocale::c()
            .toString(QDateTime::currentDateTimeUtc().addSecs(seconds), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
            .toLatin1();
    };
    QTest::newRow("seconds on 503") << 503 << QByteArray("120") << 120;
    QTest::newRow("seconds on 429") << 429 << QByteArray("7") << 7;
    QTest::newRow("HTTP date") << 503 << httpDate(90) << 90;
    // A wait is held to 300 s. Asking for a day therefore gives five minutes, and so does a date
    // two hours ahead.
    QTest::newRow("seconds over the cap") << 503 << QByteArray("86400") << 300;
    // Twenty digits do not fit in 64 bits. The number has to count as very long and be capped, not
    // be rejected or wrap round to something small.
    QTest::newRow("huge seconds") << 429 << QByteArray("99999999999999999999") << 300;
    QTest::newRow("date over the cap") << 503 << httpDate(7200) << 300;
    // A time already past asks for no wait, the same as a value that is no time at all.
    QTest::newRow("date past") << 503 << httpDate(-60) << -1;
    QTest::newRow("not a time") << 503 << QByteArray("soon") << -1;
    // The header counts with 503 and 429. With 500 it is ignored, although the value is a good
    // one.
    QTest::newRow("on another status") << 500 << QByteArray("120") << -1;
}

void TestMonitor::retryAfter()
{
    QFETCH(int, status);
    QFETCH(QByteArray, value);
    QFETCH(int, waitSeconds);

    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(withStatus(status, "Busy", {{"Retry-After", value}}));

    InternetTransfer transfer;
    const FetchResult result = fetchOnce(transfer, server.url());
    QVERIFY(!result.ok);
    QVERIFY2(result.failure.contains(QStringLiteral("HTTP %1").arg(status)), qPrintable(result.failure));
    if (waitSeconds < 0) {
        QVERIFY(!result.retryAfter.isValid());
        // Without a wait the next request may go out at once.
        QVERIFY(transfer.OpenURL(server.url()));
        return;
    }
    const qint64 wait = result.finishedAt.secsTo(result.retryAfter);
    // The wait is measured from the end of the check. Two seconds of leeway cover dates made when
    // the table was built and the rounding to whole seconds.
    QVERIFY2(qAbs(wait - waitSeconds) <= 2, qPrintable(QString::number(wait)));
    QCOMPARE(transfer.retryAfter(), result.retryAfter);
    const QString tip = describeCheck(result);
    QVERIFY2(tip.contains(QLocale().toString(result.retryAfter.time(), QLocale::LongFormat)), qPrintable(tip));

    // No request before that time; forgetting it lets the next one go.
    QVERIFY(!transfer.OpenURL(server.url()));
    // Gives a request that went out in spite of the refusal time to reach the server before the
    // count is read.
    QTest::qWait(100);
    QCOMPARE(server.requestCount(), 1);
    // Once the wait is forgotten, the same call goes through at once and the server sees its
    // second request.
    transfer.clearRetryAfter();
    QVERIFY(transfer.OpenURL(server.url()));
    QTRY_COMPARE(server.requestCount(), 2);
}

// The server asks for 15 s in all rows. Only the seconds passed on the monotonic clock may end
// that wait, so setting the system's clock changes nothing.
void TestMonitor::retryAfterWaitsOnTheMonotonicClock_data()
{
    QTest::addColumn<int>("wallStep");      // seconds the system's clock is set on (or back)
    QTest::addColumn<int>("secondsPassed"); // on the monotonic clock
    QTest::addColumn<bool>("asks");

    QTest::newRow("14 s") << 0 << 14 << false;
    QTest::newRow("15 s") << 0 << 15 << true;
    QTest::newRow("clock set back an hour, 15 s") << -3600 << 15 << true;
    QTest::newRow("clock set back an hour, 10 s") << -3600 << 10 << false;
    // By the system's clock the wait has long been over here, but only 10 of the 15 s have really
    // passed.
    QTest::newRow("clock set on an hour, 10 s") << 3600 << 10 << false;
}

void TestMonitor::retryAfterWaitsOnTheMonotonicClock()
{
    QFETCH(int, wallStep);
    QFETCH(int, secondsPassed);
    QFETCH(bool, asks);

    HttpFixture server;
    QVERIFY(server.listen());
    server.setDefaultReply(withStatus(503, "Service Unavailable", {{"Retry-After", "15"}}));
    InternetTransfer transfer;
    std::chrono::steady_clock::time_point monotonic{std::chrono::hours(100)};
    QDateTime wall(QDate(2026, 12, 18), QTime(7, 15, 0));
    // The monotonic clock comes first and the wall clock second. Both read the variables by
    // reference, so changing these later moves the time that the transfer sees.
    transfer.setClocks({[&] { return monotonic; }, [&] { return wall; }});

    const FetchResult busy = fetchOnce(transfer, server.url());
    QCOMPARE(busy.finishedAt, wall);
    QCOMPARE(busy.retryAfter, wall.addSecs(15)); // the tip's words name the wall clock's time
    QVERIFY(describeCheck(busy).contains(QLocale().toString(QTime(7, 15, 15), QLocale::LongFormat)));

    // The wall clock moves by the time passed and by the step, the monotonic one only by the time
    // passed. Set back an hour after 15 s, the wall shows 06:15:15, yet the request is allowed.
    wall = wall.addSecs(wallStep + secondsPassed);
    monotonic += std::chrono::seconds(secondsPassed);
    QCOMPARE(transfer.OpenURL(server.url()), asks);
}

void TestMonitor::proxySettingsAreReadAgain_data()
{
    QTest::addColumn<int>("firstStatus"); // the first check's answer, through the proxy set first
    QTest::addColumn<int>("secondsPassed");
    QTest::addColumn<bool>("throughTheNewProxy");

    // The settings are kept for 60 s: at 59 the old proxy is still used and at 60 the new one. A
    // failed check ends that early, since the proxy may be what is wrong.
    QTest::newRow("within a minute") << 200 << 59 << false;
    QTest::newRow("a minute later") << 200 << 60 << true;
    QTest::newRow("after a failed check") << 502 << 1 << true;
}

// A change of the proxy settings counts from the next check after a minute,
// or at once after a failed check.
void TestMonitor::proxySettingsAreReadAgain()
{
    QFETCH(int, firstStatus);
    QFETCH(int, secondsPassed);
    QFETCH(bool, throughTheNewProxy);

    HttpFixture first, second; // proxies: they answer whatever they are asked
    QVERIFY(first.listen() && second.listen());
    first.setDefaultReply(firstStatus == 200 ? HttpFixture::page("<p>EASTFIELD</p>") : withStatus(firstStatus, "Bad Gateway"));
    second.setDefaultReply(HttpFixture::page("<p>EASTFIELD</p>"));
    // Names under .example are reserved and lead nowhere, so a request that went past the proxies
    // would fail.
    const QUrl station(QStringLiteral("http://station.example/closings/index.asp"));
    const auto proxyOf = [](const HttpFixture& proxy) { return proxy.url(QStringLiteral("/")).toEncoded(); };

    // A variable that was not set comes back as a null array, which is different from one set to
    // nothing. The restoring line below tells them apart.
    const QByteArray saved = qgetenv("http_proxy");
    qputenv("http_proxy", proxyOf(first));
    InternetTransfer transfer;
    std::chrono::steady_clock::time_point monotonic{std::chrono::hours(100)};
    transfer.setClocks({[&] { return monotonic; }, &QDateTime::currentDateTime});
    const FetchResult before = fetchOnce(transfer, station);
    // The change is made between the checks, while the transfer still has what it read for the
    // first one.
    qputenv("http_proxy", proxyOf(second));
    monotonic += std::chrono::seconds(secondsPassed);
    const FetchResult after = fetchOnce(transfer, station);
    // This stands before the comparisons because a failing one returns from the function at once.
    // The later tests would then run with a proxy that no longer exists.
    saved.isNull() ? qunsetenv("http_proxy") : qputenv("http_proxy", saved);

    QCOMPARE(before.ok, firstStatus == 200);
    QVERIFY2(after.ok, qPrintable(after.failure));
    // The first proxy has both requests when the old settings were used again, and otherwise just
    // one, with the other at the second proxy.
    QCOMPARE(first.requestCount(), throughTheNewProxy ? 1 : 2);
    QCOMPARE(second.requestCount(), throughTheNewProxy ? 1 : 0);
    // A request line with the whole address is the form used towards a proxy. A station asked
    // directly would see only the path.
    QVERIFY(first.requests().constFirst().startsWith("GET http://station.example/closings/index.asp HTTP/1.1\r\n"));
}

void TestMonitor::cookiesWithControlBytesAreDropped()
{
    // libcurl refuses an answer with a NUL in a header; the jar holds to the same
    // rule whatever hands it the values, so one cookie cannot cut off the rest.
    CookieJar jar;
    const QUrl url(QStringLiteral("http://www.wsnv.com/closings/index.asp"));
    // The length of 5 is given because the literal would otherwise end at the NUL. The third value
    // has a line feed. The jar drops both and keeps the cookies around them in order.
    jar.store({"a=1", QByteArray("b=x\0y", 5), "c=3\n", "d=4"}, url);
    QCOMPARE(jar.header(url), QByteArray("a=1; d=4"));
}

void TestMonitor::cookiesGoBackBounded()
{
    HttpFixture server;
    QVERIFY(server.listen());
    // Fifty new cookies with every answer, as a misbehaving server sets them.
    server.setResponder([](int index, const QByteArray&) {
        HttpFixture::Reply reply = HttpFixture::page("EASTFIELD");
        for (int i = 0; i < 50; ++i)
            reply.headers.append(qMakePair(QByteArray("Set-Cookie"),
                                           QStringLiteral("c%1_%2=%3; Path=/").arg(index).arg(i).arg(QString(30, u'v')).toLatin1()));
        return reply;
    });

    InternetTransfer transfer;
    for (int i = 0; i < 40; ++i)
        QVERIFY(fetchOnce(transfer, server.url()).ok);
    const QRegularExpression cookieHeader(QStringLiteral("\r\nCookie: ([^\r]*)\r\n"));
    // Starts at 1, as the first request is sent before any cookie has been set.
    for (int i = 1; i < server.requestCount(); ++i) {
        const auto match = cookieHeader.match(QString::fromLatin1(server.requests().at(i)));
        QVERIFY2(match.hasMatch(), "cookies go back");
        const QStringList sent = match.captured(1).split(QStringLiteral("; "));
        QCOMPARE(sent.size(), 50); // the newest fifty for the domain
        // Fifty alone could also be the oldest ones. A cookie from the answer just before shows
        // that the old make way for the new. At under 40 bytes each, the header stays near 2 KB.
        QVERIFY(sent.contains(QStringLiteral("c%1_0=%2").arg(i - 1).arg(QString(30, u'v'))));
        QVERIFY(match.captured(1).size() < 8192);
    }
}

void TestMonitor::cookieFromAMoveGoesWithTheNextRequest()
{
    // A cookie check as old ASP sites make it: set a cookie, move, want it back.
    HttpFixture server;
    QVERIFY(server.listen());
    // index.asp without the cookie sets it and moves to check.asp, which moves back to index.asp
    // if the cookie came along, and only then is there a page. A request that has lost the cookie
    // ends at the 403 or goes round again.
    server.setResponder([](int, const QByteArray& request) {
        if (request.startsWith("GET /closings/index.asp ") && !request.contains("Cookie: "))
            return withStatus(302, "Found", {{"Set-Cookie", "ASPSESSIONIDQ=abc; path=/"}, {"Location", "/closings/check.asp"}});
        if (request.contains("\r\nCookie: ASPSESSIONIDQ=abc\r\n"))
            return request.startsWith("GET /closings/check.asp ") ? withStatus(302, "Found", {{"Location", "/closings/index.asp"}})
                                                                  : HttpFixture::page("<p>EASTFIELD</p>");
        return withStatus(403, "Forbidden");
    });
    InternetTransfer transfer;
    const FetchResult result = fetchOnce(transfer, server.url());
    QVERIFY2(result.ok, qPrintable(result.failure));
    QCOMPARE(result.page.text(), QStringLiteral("<p>EASTFIELD</p>"));
    // Three requests in one check, two of them for the same address. Coming back to an address
    // already seen must not by itself count as a loop.
    QCOMPARE(server.requestCount(), 3);
}

void TestMonitor::checkDescriptionSaysWhatHappened_data()
{
    QTest::addColumn<FetchResult>("result");
    QTest::addColumn<QString>("text");

    const QDateTime at(QDate(2026, 12, 18), QTime(7, 15, 2));
    // The expected times and numbers are made with the default locale, as the description's are,
    // so the rows hold on a machine set to any language.
    const QString when = QLocale().toString(at.time(), QLocale::LongFormat);
    FetchResult good;
    good.ok = true;
    good.bytes = 18204;
    good.finishedAt = at;
    QTest::newRow("page read") << good
                               << QStringLiteral("Last check at %1: page of %2 bytes read.").arg(when, QLocale().toString(18204));
    FetchResult unchanged = good;
    unchanged.unchanged = true;
    QTest::newRow("unchanged") << unchanged
                               << QStringLiteral("Last check at %1: page unchanged since it was last read (%2 bytes).")
                                      .arg(when, QLocale().toString(18204));
    FetchResult failed;
    failed.failure = QStringLiteral("the connection to www.wsnv.com was refused");
    failed.finishedAt = at;
    QTest::newRow("failed") << failed
                            << QStringLiteral("Last check at %1 failed: the connection to www.wsnv.com was refused.").arg(when);
    // Starting from the failed result, the time to wait for adds a second line: 300 s after
    // 07:15:02 is 07:20:02. The reasons have no full stop of their own, as the description adds
    // it.
    FetchResult busy = failed;
    busy.failure = QStringLiteral("the server answered HTTP 503 Service Unavailable");
    busy.retryAfter = at.addSecs(300);
    QTest::newRow("busy") << busy
                          << QStringLiteral("Last check at %1 failed: the server answered HTTP 503 Service Unavailable.\n"
                                            "The server asked to be left alone: next check after %2.")
                                 .arg(when, QLocale().toString(QTime(7, 20, 2), QLocale::LongFormat));
}

void TestMonitor::checkDescriptionSaysWhatHappened()
{
    QFETCH(FetchResult, result);
    QFETCH(QString, text);
    QCOMPARE(describeCheck(result), text);
}

// Check after check, the tip says what a tip made afresh would say.
void TestMonitor::checkTipChangesWithWhatItSays()
{
    // The 100 ms matter: 800 ms more is 02.900, still within the second shown, while larger plus
    // 900 ms is 03.200 and shows the next one. The list thus has checks whose tip stays the same
    // and checks whose tip changes.
    const QDateTime at(QDate(2026, 12, 18), QTime(7, 15, 2, 100));
    FetchResult good;
    good.ok = true;
    good.bytes = 18204;
    good.finishedAt = at;
    const auto later = [](FetchResult result, int msecs) {
        result.finishedAt = result.finishedAt.addMSecs(msecs);
        return result;
    };
    FetchResult unchanged = later(good, 200);
    unchanged.unchanged = true;
    FetchResult larger = unchanged;
    larger.bytes = 18205;
    FetchResult failed = later(good, 1000);
    failed.ok = false;
    failed.failure = QStringLiteral("the connection to www.wsnv.com was refused");
    FetchResult otherFailure = failed;
    otherFailure.failure = QStringLiteral("the network is unreachable");
    FetchResult busy = otherFailure;
    busy.retryAfter = busy.finishedAt.addSecs(300);
    FetchResult busier = busy;
    busier.retryAfter = busy.finishedAt.addSecs(301);
    const QString says = QStringLiteral("The page says: \u201CEASTFIELD closed\u201D");
    // Each entry differs from the one before in little: the time, the page being unchanged, the
    // bytes, the reason, the wait, or the words learned from the page. The last is a day later to
    // the millisecond, so the time shown is the same again.
    const QList<QPair<FetchResult, QString>> checks = {
        {good, {}}, {later(good, 800), {}}, {unchanged, {}}, {larger, {}}, {later(larger, 100), {}}, {later(larger, 900), {}},
        {failed, {}}, {otherFailure, {}}, {busy, {}}, {busier, {}}, {good, says}, {good, says + u'.'}, {good, {}},
        {later(good, 86'400'000), {}},
    };
    // One tip is used for the whole list, since the fault looked for is text left over from an
    // earlier check. A new one for each entry could not show it.
    CheckTip tip;
    for (const auto& [result, learned] : checks)
        QCOMPARE(tip.text(result, learned), learned.isEmpty() ? describeCheck(result) : describeCheck(result) + u'\n' + learned);
}

void TestMonitor::sight_data()
{
    // One letter a step: a check that read the page (o) or failed (x), or a Stop (s).
    QTest::addColumn<QString>("steps");
    // What each step changed: nothing (.), blind (B), seeing again (R); a Stop, whether it ended a blind spell (R).
    QTest::addColumn<QString>("changes");
    QTest::newRow("all well") << "ooo" << "...";
    QTest::newRow("two failures are no news") << "xxoxxo" << "......";
    // The third failure in a row is what makes the sight blind. Two followed by a page that was
    // read leave no trace, as the row above shows.
    QTest::newRow("the third in a row") << "xxx" << "..B";
    QTest::newRow("told once while it lasts") << "xxxxxx" << "..B...";
    QTest::newRow("the first good check") << "xxxxo" << "..B.R";
    QTest::newRow("and counting afresh") << "xxxoxxx" << "..BR..B";
    QTest::newRow("Stop ends it") << "xxxsxx" << "..BR..";
    // If the count outlived the Stop, the failure after it would be the third and show as B.
    QTest::newRow("Stop forgets the count") << "xxsx" << "....";
}

void TestMonitor::sight()
{
    QFETCH(QString, steps);
    QFETCH(QString, changes);
    PageSight sight;
    QString seen;
    for (const QChar step : steps) {
        // The number is that of the step, so each failure has its own text and an older reason
        // still held would be noticed.
        const QString failure = QStringLiteral("failure %1").arg(seen.size());
        if (step == QLatin1Char('s')) {
            // reset() tells whether a blind spell was going on, which the table writes as R, just
            // like a recovery by a good check.
            seen += sight.reset() ? QLatin1Char('R') : QLatin1Char('.');
            continue;
        }
        switch (sight.record(step == QLatin1Char('o'), failure)) {
        case PageSight::Change::None:
            seen += QLatin1Char('.');
            break;
        case PageSight::Change::WentBlind:
            seen += QLatin1Char('B');
            break;
        case PageSight::Change::Recovered:
            seen += QLatin1Char('R');
            break;
        }
        // While blind, the reason is that of the newest failure and not of the one that began the
        // spell. Otherwise it is empty, also after one or two failures.
        QCOMPARE(sight.reason(), sight.isBlind() ? failure : QString()); // the latest one
    }
    QCOMPARE(seen, changes);
}

// The guiless main runs a core application without any window system, enough for the event loop
// that the timers and fetches need. The include after it brings in the meta-object code, necessary
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestMonitor)
#include "test_monitor.moc"
