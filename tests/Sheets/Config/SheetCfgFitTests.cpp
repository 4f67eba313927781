// The settings panels fit their 320-point width: nothing of the column panel's sections runs past
// its right edge (where no scroll reaches it), for every column type, with the widest settings.

#include "SheetCfgTestKit.h"

#include "Sheets/Config/SheetColCfgView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// The controls and labels shown in the panel that end right of the scroll area's viewport.
QStringList cutOffOnTheRight(QWidget& panel)
{
    auto* scroll = panel.findChild<QScrollArea*>();
    if (!scroll) return {QStringLiteral("no scroll area")};
    QWidget* vp = scroll->viewport();
    QStringList out;
    const auto check = [&](QWidget* w, const QString& name) {
        if (!w->isVisibleTo(&panel) || !vp->isAncestorOf(w)) return;
        const QRect r(w->mapTo(vp, QPoint(0, 0)), w->size());
        if (r.right() >= vp->width()) out << name + QStringLiteral(" ends at %1 of %2").arg(r.right()).arg(vp->width());
    };
    for (QAbstractButton* b : panel.findChildren<QAbstractButton*>())
        check(b, b->accessibleName().isEmpty() ? b->text() : b->accessibleName());
    for (QComboBox* c : panel.findChildren<QComboBox*>()) check(c, c->accessibleName());
    for (QLabel* l : panel.findChildren<QLabel*>()) check(l, l->text());
    return out;
}

TEST(SheetCfgFit, EveryColumnTypeFitsThePanelWidth)
{
    for (SheetColType type : {SheetColType::text, SheetColType::number, SheetColType::checkbox, SheetColType::date,
                              SheetColType::select, SheetColType::timer}) {
        SheetColCfgCopies copies;
        copies.colType = type;
        copies.fmt.cat = type == SheetColType::number ? SheetFmtCat::accounting
                         : type == SheetColType::date ? SheetFmtCat::dateTime
                                                      : SheetFmtCat::auto_;
        if (type == SheetColType::select) copies.selectOpts = SheetSelectOpt::defaultOpts();
        copies.validation = SheetValidation{};
        sheetcfgtest::CallLog log;
        SheetColCfgView view(sheetcfgtest::colInputs(&copies, &log, {1}));
        view.resize(320, 700);
        view.show();
        QApplication::processEvents();
        SCOPED_TRACE(int(type));
        QStringList cut = cutOffOnTheRight(view);
        // No label of a shown button is cut short.
        for (QAbstractButton* b : view.findChildren<QAbstractButton*>())
            if (b->isVisibleTo(&view) && b->text().contains(QChar(0x2026))) cut << b->accessibleName() + QStringLiteral(" shortened");
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
        auto* scroll = view.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
    }
}

}  // namespace
