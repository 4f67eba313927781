#pragma once

// Small pieces of the note screens' look: the hint of a designed chord, a thin divider and the
// title field of the note and sheet editors.

#include "Platform/KeyMap.h"
#include "Tabs/TabLook.h"

#include <QFrame>
#include <QLineEdit>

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

// The editor's title field: large, frameless, across the editor's width; `owner` watches its
// keys and focus.
inline QLineEdit* titleField(const QString& objectName, QWidget* owner)
{
    auto* f = new QLineEdit(owner);
    f->setObjectName(objectName);
    f->setPlaceholderText(QObject::tr("Title"));
    f->setAccessibleName(QObject::tr("Title"));
    f->setFrame(false);
    f->setFont(TabLook::font(owner, 18, true));
    f->setTextMargins(20, 12, 20, 12);
    f->installEventFilter(owner);
    return f;
}

}  // namespace NoteScreenLook
