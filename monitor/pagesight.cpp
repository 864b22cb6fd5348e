// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/pagesight.h"

namespace Snowvane {

PageSight::Change PageSight::record(bool pageRead, const QString& failure)
{
    if (pageRead) {
        // Taken before reset(), which zeroes the count isBlind() reads.
        const bool wasBlind = isBlind();
        reset();
        return wasBlind ? Change::Recovered : Change::None;
    }
    m_lastFailure = failure;
    // The count stops at kFailuresToBlind, so only the failure that reaches it reports WentBlind:
    // the third in a row does, a fourth gives None.
    if (m_failuresInARow < kFailuresToBlind && ++m_failuresInARow == kFailuresToBlind)
        return Change::WentBlind;
    return Change::None;
}

bool PageSight::reset()
{
    const bool wasBlind = isBlind();
    m_failuresInARow = 0;
    m_lastFailure.clear();
    return wasBlind;
}

} // namespace Snowvane
