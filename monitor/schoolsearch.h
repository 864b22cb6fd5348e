// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/pagetext.h"

#include <QString>
#include <QStringView>

namespace Snowvane {

// True when the page text lists the school: the school text occurs in it as
// one run of characters, compared exactly (case, blanks and markup included).
// An empty page lists nothing, and an empty or blank-only school text is never
// a hit: it would otherwise match nearly every page and raise a false alarm.
bool pageListsSchool(const QString& page, QStringView school);

// What one check learned from the page about the school.
struct SchoolFinding
{
    bool listed = false; // the page lists the school, by the rule above
    // When listed: what the page says there, the text of the table row, list
    // item or line that holds the school, without markup, cut short.
    QString pageSays;
    // When not listed but the page has the school in other letters' case: the
    // page's own text of it.
    QString otherCase;

    friend bool operator==(const SchoolFinding&, const SchoolFinding&) = default;
};

// Looks for the school on the page, by the rule of pageListsSchool().
SchoolFinding findSchool(const PageText& page, QStringView school);

// The same, check after check. The page of a check that found it unchanged
// is the one before, and searched for the same school it has the same
// answer: that is kept rather than looked for again.
class SchoolSearch
{
public:
    const SchoolFinding& find(const PageText& page, const QString& school);

private:
    PageText m_page; // keeps the page's bytes, so that no other page can take their place
    QString m_school;
    SchoolFinding m_finding;
    bool m_known = false;
};

// The finding in a line for the user, or nothing when there is nothing to say:
// "The page says: “EASTFIELD SCHOOLS — 2 Hour Delay”."
QString describeFinding(const SchoolFinding& finding, const QString& school);

} // namespace Snowvane
