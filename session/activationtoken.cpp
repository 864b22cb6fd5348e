// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/activationtoken.h"

#include <QtGlobal>

namespace Session {

namespace {

// Hands Qt a non-empty token of at most 4096 characters through the process environment, replacing
// one set earlier.
constexpr qsizetype kLongestActivationToken = 4096;

} // namespace

void takeActivationToken(const QString& token)
{
    if (!token.isEmpty() && token.size() <= kLongestActivationToken)
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

} // namespace Session
