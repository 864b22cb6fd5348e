#include "schoolsearch.h"

namespace Snowvane {

bool pageListsSchool(QStringView page, QStringView school)
{
    if (page.isEmpty() || school.isEmpty())
        return false;
    return page.contains(school, Qt::CaseSensitive);
}

} // namespace Snowvane
