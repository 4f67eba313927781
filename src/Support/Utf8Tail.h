#pragma once

#include <QByteArray>

// The first position at or after `from` from which the rest of `bytes` is valid UTF-8 (the size
// of `bytes` when no such position holds a character). A cut inside a character drops that
// character's remaining bytes; on invalid input the search resumes after each bad sequence, so
// the whole search stays linear.
qsizetype validUtf8SuffixStart(const QByteArray& bytes, qsizetype from);
