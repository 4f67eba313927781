#pragma once

// The centred symbol and line of text a sheet view shows when it has nothing to show (no
// changes between two versions, no archived rows), dimmed like secondary text.

#include <QFont>
#include <QString>

class QWidget;

struct SheetGridEmptyLook {
    QString symbol;
    double symbolSize = 24;
    QFont::Weight symbolWeight = QFont::Normal;
    QString text;
    double textSize = 13;
    int spacing = 8;
    double opacity = 0.55;  // of the palette's text colour
};

QWidget* sheetGridEmptyState(const SheetGridEmptyLook& look, QWidget* parent);
