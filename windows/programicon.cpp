#include "programicon.h"

#include <QPixmap>

#include "snowvane.xpm"

namespace Snowvane {

QIcon programIcon()
{
    return QIcon(QPixmap(snowvane_xpm));
}

} // namespace Snowvane
