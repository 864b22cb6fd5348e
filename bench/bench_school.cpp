// SPDX-License-Identifier: GPL-3.0-or-later
// Prints what a long school costs: the search of a 16 MiB page for it, and a
// keystroke at the end of the school box holding it (QLineEdit lays out its
// whole text for each one), from a usual name to a million characters. Shows
// why the program takes schools up to kLongestSchool characters. Run it on
// Qt's offscreen platform. Not a test: it only reports.
#include "monitor/interval.h"
#include "monitor/schoolsearch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

using namespace Snowvane;

namespace {

// Milliseconds, the median of seven runs.
double medianMs(const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

QString schoolOf(int length)
{
    QString school;
    while (school.size() < length)
        school += QStringLiteral("NORTH HILL ELEMENTARY ");
    school.truncate(length);
    return school;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QString page;
    while (page.size() < 16 * 1024 * 1024)
        page += QStringLiteral("<tr><td class=\"school\">EAST HILL SCHOOL DISTRICT</td><td>2 hr delay</td></tr>\n");

    std::printf("%-12s %16s %20s\n", "characters", "search of 16 MiB", "keystroke in the box");
    for (const int length : {20, 1000, 32767, kLongestSchool, 262144, 1048576}) {
        const QString school = schoolOf(length);
        const double search = medianMs([&] { pageListsSchool(page, school); });
        QLineEdit box;
        box.setMaxLength(std::numeric_limits<int>::max());
        box.resize(97, 19);
        box.show();
        box.setText(school);
        const double keystroke = medianMs([&] {
            box.end(false);
            box.insert(QStringLiteral("X"));
            box.repaint();
        });
        std::printf("%-12d %13.2f ms %17.2f ms%s\n", length, search, keystroke,
                    length == kLongestSchool ? "   (the program's limit)" : "");
    }
    return 0;
}
