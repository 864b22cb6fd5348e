#pragma once

#include <QStringView>

namespace Snowvane {

// True when the page text lists the school: the school text occurs in it as
// one run of characters, compared exactly (case, blanks and markup included).
// An empty page lists nothing, and an empty or blank-only school text is never
// a hit: it would otherwise match nearly every page and raise a false alarm.
bool pageListsSchool(QStringView page, QStringView school);

} // namespace Snowvane
