/*
 * Stacks a symbol label over a text label between two stretches, so the pair stays vertically
 * centred at any height.
 */
#include "Sheets/Grid/SheetGridEmptyState.h"

#include "Sheets/Grid/SheetGridLook.h"

#include <QLabel>
#include <QVBoxLayout>

QWidget* sheetGridEmptyState(const SheetGridEmptyLook& look, QWidget* parent)
{
    // The layout and labels belong to this widget; with a null parent the caller owns it.
    auto* w = new QWidget(parent);
    auto* col = new QVBoxLayout(w);
    col->setSpacing(look.spacing);
    col->addStretch();
    auto* symbol = new QLabel(look.symbol, w);
    symbol->setFont(SheetGridLook::font(look.symbolSize, look.symbolWeight));
    symbol->setAccessibleName(look.text);
    auto* text = new QLabel(look.text, w);
    text->setFont(SheetGridLook::font(look.textSize));
    for (QLabel* l : {symbol, text}) {
        l->setAlignment(Qt::AlignCenter);
        QPalette pal = l->palette();
        // Dims from the label's colour at build time.
        pal.setColor(QPalette::WindowText, SheetGridLook::withAlpha(pal.color(QPalette::WindowText), look.opacity));
        l->setPalette(pal);
        col->addWidget(l);
    }
    col->addStretch();
    return w;
}
