#pragma once

// Small pieces of the note screens' look: the hint of a designed chord and a thin divider.

#include "Platform/KeyMap.h"

#include <QFrame>

namespace NoteScreenLook {

// The platform's text for a designed chord ("⌘S" reads "Ctrl+S" on Linux).
inline QString hint(QStringView designed)
{
    return KeyMap::hint(KeyMap::foldedSequence(KeyMap::parse(designed)));
}

inline QFrame* divider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal)
{
    auto* d = new QFrame(parent);
    d->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    d->setFrameShadow(QFrame::Plain);
    return d;
}

}  // namespace NoteScreenLook
