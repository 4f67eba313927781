#pragma once

// Fixed keys shared by the records fuzz targets and their corpus generator (make_corpus.py):
// the device's encryption secret key, the Safe's, the Account Key, a sharer's and a file key.

#include <QByteArray>

namespace recordsfuzz {
inline QByteArray deviceEncSk() { return QByteArray(32, '\x33'); }
inline QByteArray deviceSignSeed() { return QByteArray(32, '\x44'); }
inline QByteArray safeEncSk() { return QByteArray(32, '\x55'); }
inline QByteArray accountKey() { return QByteArray(32, '\x66'); }
inline QByteArray cachedFileKey() { return QByteArray(32, '\x88'); }
}  // namespace recordsfuzz
