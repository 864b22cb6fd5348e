// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Session {

// A desktop's activation token (xdg-activation on Wayland) lets the window
// the program brings forward next take the focus. Qt reads it from the
// environment when it activates a window; a token too long to be one is
// ignored.
void takeActivationToken(const QString& token);

} // namespace Session
