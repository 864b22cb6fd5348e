// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/lengthlimit.h"

namespace Snowvane {

// Cuts overlong text in place and still answers Acceptable, so the edit is kept, shortened, rather
// than refused.
LengthLimit::LengthLimit(int longest, QObject* parent)
    : QValidator(parent)
    , m_longest(longest)
{
}

QValidator::State LengthLimit::validate(QString& input, int& position) const
{
    if (input.size() <= m_longest)
        return Acceptable;
    const qsizetype length = input.size();
    input.truncate(m_longest);
    // With a limit of 5, a surrogate pair at indexes 4 and 5 leaves 4 units.
    if (input.size() > 0 && input.back().isHighSurrogate())
        input.chop(1); // never half a character
    position = qMin(position, int(input.size()));
    Q_EMIT cut(length);
    return Acceptable;
}

} // namespace Snowvane
