#pragma once

// Lets a multi-line text editor show the box drawn behind it: the editor's own scroll-content
// background (its viewport fill and frame) is hidden, so the colour underneath shows through.

class QAbstractScrollArea;

void hideScrollBg(QAbstractScrollArea* editor);
