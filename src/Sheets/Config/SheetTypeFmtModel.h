#pragma once

// The type, format, select option and format start row edits as the shared widgets see them.
// The column panel edits the editor's copies of a column; the tab panel edits its new-column
// default. Both view models answer the same calls.

#include "Sheets/SheetModel.h"

#include <QList>
#include <QString>

#include <optional>

class SheetTypeFmtModel {
public:
    virtual ~SheetTypeFmtModel() = default;

    virtual SheetColType editedType() const = 0;
    virtual const SheetFmt& editedFmt() const = 0;
    virtual const QList<SheetSelectOpt>& editedOpts() const = 0;
    virtual std::optional<int> editedStartRow() const = 0;
    virtual std::optional<int> openColorPopRow() const = 0;

    virtual void selectType(SheetColType type) = 0;
    virtual void selectCategory(SheetFmtCat cat) = 0;
    virtual void setDateCategory(SheetFmtCat cat) = 0;
    virtual void stepDecimals(int delta) = 0;
    virtual void setThousandSep(bool on) = 0;
    virtual void setCurrCode(const QString& code) = 0;
    virtual void setDatePattern(const QString& pattern) = 0;
    virtual void setTimePattern(const QString& pattern) = 0;
    virtual void setNegStyle(SheetNegStyle style) = 0;
    virtual void setDurationFmt(SheetDurationFmt f) = 0;
    virtual void setLink(bool on) = 0;
    virtual void addOption() = 0;
    virtual void removeOption(int row) = 0;
    virtual void renameOption(int row, const QString& label) = 0;
    virtual void pickOptionColor(int row, const QString& color) = 0;
    virtual void toggleColorPop(int row) = 0;
    virtual void colorPopDismissed() = 0;
    virtual void stepStartRowDown() = 0;
    virtual void stepStartRowUp() = 0;
};
