#pragma once

#include <QString>

namespace peer {

// The stand-in's keys and texts are literals of its UTF-8 sources.
inline QString str(const char* s)
{
    return QString::fromUtf8(s);
}

}  // namespace peer
