/*
 * Makes a scroll area and its viewport transparent and frameless; a null pointer does nothing.
 */
#include "Support/HideScrollBg.h"

#include <QAbstractScrollArea>
#include <QPalette>

void hideScrollBg(QAbstractScrollArea* editor)
{
    if (!editor) return;
    editor->setFrameShape(QFrame::NoFrame);
    editor->setAutoFillBackground(false);
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    editor->setPalette(palette);
    // The viewport is a widget of its own with its own fill flag, so it is cleared too.
    if (QWidget* viewport = editor->viewport()) {
        viewport->setAutoFillBackground(false);
        viewport->setPalette(palette);
    }
}
