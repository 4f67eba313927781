#pragma once

#include <QByteArray>

namespace nearbytest {

// A 16-byte request or peer id made of one repeated byte, easy to tell apart in a failure.
inline QByteArray id(char c) { return QByteArray(16, c); }

}  // namespace nearbytest
