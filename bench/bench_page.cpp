// SPDX-License-Identifier: GPL-3.0-or-later
// Prints how fast a fetched page is inflated (deflate, as gzip), read (its
// charset settled, kept as bytes) and searched for the school, beside glibc's
// memmem on the same bytes and beside decoding it to text, and how long the
// window's thread spends on the search alone (the rest runs on the fetch
// thread). Not a test: it only reports.
#include "monitor/contentdecoder.h"
#include "monitor/pagetext.h"
#include "monitor/schoolsearch.h"

#include <zlib.h>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace Snowvane;

namespace {

const QByteArray kSchool = "EASTFIELD ELEMENTARY";

// A closings page of about `size` bytes: table rows of other schools, and the
// school itself in the last row when `present`.
QByteArray makePage(qsizetype size, bool present)
{
    QByteArray page = "<html><head><title>School Closings</title></head><body><table>\n";
    const QByteArray tail = present ? "<tr><td>" + kSchool + "</td><td>Closed</td></tr>\n</table></body></html>\n"
                                    : QByteArray("</table></body></html>\n");
    for (int row = 0; page.size() + tail.size() < size; ++row)
        page += "<tr><td>EAST HILL SCHOOL DISTRICT " + QByteArray::number(row) + "</td><td>2 hr delay</td></tr>\n";
    page.truncate(qMax<qsizetype>(0, size - tail.size()));
    return page + tail;
}

// Seconds per run, the best of a few batches sized to last about 0.2 s.
double secondsPerRun(const std::function<void()>& run)
{
    using Clock = std::chrono::steady_clock;
    int batch = 1;
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds / batch);
        if (seconds < 0.2)
            batch = std::max(batch * 2, int(batch * 0.2 / std::max(seconds, 1e-9)));
    }
    return best;
}

// zlib's one-call compression: the deflate coding, as servers send it.
QByteArray compressed(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 6);
    out.truncate(qsizetype(size));
    return out;
}

volatile bool g_sink;

} // namespace

int main()
{
    std::printf("%-9s %-8s %-15s %12s %12s %12s %12s %12s %9s %10s\n", "page", "school", "charset", "inflate MB/s",
                "read MB/s", "search MB/s", "memmem MB/s", "decode MB/s", "ratio", "search ms");
    for (const qsizetype size : {qsizetype(1) << 10, qsizetype(64) << 10, qsizetype(1) << 20, qsizetype(16) << 20,
                                 qsizetype(64) << 20}) {
        for (const bool present : {false, true}) {
            const QByteArray page = makePage(size, present);
            const QByteArray deflated = compressed(page);
            const double inflate = secondsPerRun([&] {
                ContentDecoder decoder(qsizetype(64) << 20);
                decoder.setEncodings("deflate");
                g_sink = decoder.write(deflated) && decoder.finish();
            });
            for (const QByteArrayView contentType : {QByteArrayView("text/html; charset=utf-8"), QByteArrayView("text/html")}) {
                const PageText read = PageText::fromBody(page, contentType);
                const QString school = QString::fromLatin1(kSchool);
                if (findSchool(read, school).listed != present) {
                    std::fprintf(stderr, "wrong search result\n");
                    return 1;
                }
                const double reading = secondsPerRun([&] { g_sink = PageText::fromBody(page, contentType).isEmpty(); });
                const double search = secondsPerRun([&] { g_sink = findSchool(read, school).listed; });
                const double decode = secondsPerRun([&] { g_sink = decodePage(page, contentType).isEmpty(); });
                const double both = reading + search;
                const double memmem = secondsPerRun([&] {
                    g_sink = ::memmem(page.constData(), size_t(page.size()), kSchool.constData(), size_t(kSchool.size()));
                });
                const double megabytes = double(page.size()) / 1e6;
                std::printf("%-9s %-8s %-15s %12.0f %12.0f %12.0f %12.0f %12.0f %8.1fx %10.3f\n",
                            qPrintable(QStringLiteral("%1 KB").arg(size >> 10)), present ? "present" : "absent",
                            contentType.size() > 10 ? "declared UTF-8" : "undeclared", megabytes / inflate,
                            megabytes / reading, megabytes / search, megabytes / memmem, megabytes / decode,
                            both / memmem, search * 1000);
            }
        }
    }
    std::printf("read: the charset settled (an undeclared page is checked for UTF-8); search: the school looked for "
                "in the bytes, and when absent in other letters' case too; decode: the whole page made text, which "
                "checking no longer does\n");
    std::printf("ratio: (read + search) time over memmem time on the same bytes\n");
    std::printf("search ms: the window's thread's share of a check; uncompressing and reading run on the fetch thread\n");
    return 0;
}
