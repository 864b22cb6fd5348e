// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QValidator>

namespace Snowvane {

// Holds a line edit's text to a length, and tells when it had to cut what
// was typed or pasted. QLineEdit's own limit cuts without a word: lift it,
// so that this one sees the whole text that is too long.
class LengthLimit : public QValidator
{
    Q_OBJECT

public:
    LengthLimit(int longest, QObject* parent = nullptr);

    State validate(QString& input, int& position) const override;

signals:
    // Text of `length` characters came and was cut to the limit.
    void cut(qsizetype length) const;

private:
    int m_longest;
};

} // namespace Snowvane
