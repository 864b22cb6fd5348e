#include "schoolsearch.h"

#include <algorithm>

namespace Snowvane {

bool pageListsSchool(QStringView page, QStringView school)
{
    const bool blank = std::all_of(school.begin(), school.end(), [](QChar c) { return c.isSpace(); });
    if (page.isEmpty() || blank)
        return false;
    return page.contains(school, Qt::CaseSensitive);
}

} // namespace Snowvane
