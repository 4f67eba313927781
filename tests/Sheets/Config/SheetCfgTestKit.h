#pragma once

// What the settings panel tests share: a recorder of the editor's callbacks, column inputs over a
// copy the test owns, and checks on drawn widgets.

#include "Sheets/SheetCfgPanels.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

namespace sheetcfgtest {

struct CallLog {
    QStringList calls;
    std::function<void()> record(const char* name)
    {
        return [this, n = QString::fromLatin1(name)] { calls << n; };
    }
};

inline SheetColCfgInputs colInputs(SheetColCfgCopies* copies, CallLog* log, QSet<int> cols = {1})
{
    SheetColCfgInputs in;
    in.cols = std::move(cols);
    in.copies = copies;
    in.onInsertCol = log->record("insert");
    in.onDeleteCol = log->record("delete");
    in.canDeleteCol = true;
    in.onDismiss = log->record("dismiss");
    in.onCancel = log->record("cancel");
    return in;
}

inline SheetTabCfgInputs tabInputs(SheetTabCfgCopies* copies, CallLog* log, int cols = 4)
{
    SheetTabCfgInputs in;
    in.tab.name = QStringLiteral("Sheet 1");
    in.tab.meta = SheetMeta::makeDefault(cols);
    in.copies = copies;
    in.onDismiss = log->record("dismiss");
    in.onCancel = log->record("cancel");
    return in;
}

// The widget drew more than one flat colour.
inline bool drawsSomething(QWidget& w)
{
    const QImage img = w.grab().toImage();
    if (img.isNull() || img.width() < 10 || img.height() < 10) return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (img.pixel(x, y) != first) return true;
    return false;
}

// Every visible control under the widget that has no accessible name.
inline QStringList unnamedControls(QWidget& root)
{
    QStringList out;
    auto check = [&](QWidget* w) {
        if (!w->isVisibleTo(&root)) return;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        const QString name = a ? a->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty()) out << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName();
    };
    for (QAbstractButton* b : root.findChildren<QAbstractButton*>()) check(b);
    for (QComboBox* c : root.findChildren<QComboBox*>()) check(c);
    for (QLineEdit* e : root.findChildren<QLineEdit*>()) {
        if (qobject_cast<QComboBox*>(e->parentWidget())) continue;
        check(e);
    }
    return out;
}

}  // namespace sheetcfgtest
