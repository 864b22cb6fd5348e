// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/shortened.h"

namespace Snowvane {

// Cuts text to the limit, with the ellipsis counted as one of the characters allowed.
QString shortened(QString text, qsizetype most)
{
    if (text.size() <= most)
        return text;
    qsizetype keep = most - 1;
    // A high surrogate left last would have lost its other half.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    while (keep > 0 && text.at(keep - 1).isSpace())
        --keep;
    text.truncate(keep);
    return text + QChar(0x2026);
}

} // namespace Snowvane
