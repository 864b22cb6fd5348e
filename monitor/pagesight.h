// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Snowvane {

// Whether checking can still read the closings page. A failed check now and
// then is no news, since the next one tries again; once kFailuresToBlind
// checks in a row have failed, checking is blind and the user must be told,
// until the first check that reads the page again.
class PageSight
{
public:
    static constexpr int kFailuresToBlind = 3;

    enum class Change { None, WentBlind, Recovered };

    // One check's outcome, and what it changed.
    Change record(bool pageRead, const QString& failure = {});

    // Checking stopped: whatever was counted no longer says anything. True
    // when that ended a blind spell.
    bool reset();

    bool isBlind() const { return m_failuresInARow >= kFailuresToBlind; }
    // Why the latest check failed, while blind.
    QString reason() const { return isBlind() ? m_lastFailure : QString(); }

private:
    int m_failuresInARow = 0;
    QString m_lastFailure;
};

} // namespace Snowvane
