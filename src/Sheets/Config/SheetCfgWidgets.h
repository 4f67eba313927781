#pragma once

// Small widgets the settings panels share: headings, dividers, steppers, the colour pop-over of
// select options, and the type-and-format group that both panels show (in the column panel with
// a divider before each part, in the tab panel as one stack under "New Column Default").

#include "Sheets/Config/SheetTypeFmtModel.h"

#include <QFrame>
#include <QList>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace SheetCfgWidgets {

QLabel* heading(const QString& text, QWidget* parent, double size = 13, bool semibold = true);
QFrame* divider(QWidget* parent);
// A line with a label, a flexible space and the control (which it takes over).
QWidget* labelledRow(const QString& text, QWidget* control, QWidget* parent);
// A flat button drawn with a symbol glyph or text; its accessible name is `name`.
QToolButton* plainButton(const QString& face, const QString& name, QWidget* parent);
// A button whose one-line label shrinks to fit the width its layout gives it, down to
// `minScale` of its font (and past that is cut short with an ellipsis), so a row of them never
// needs more than its share of the panel. Its accessible name stays the whole label.
QToolButton* shrinkingButton(const QString& text, double pixelSize, double minScale, QWidget* parent);
// A round colour face of the given diameter on a flat button.
QToolButton* colorDot(const QString& color, int diameter, const QString& name, QWidget* parent);
void setDotColor(QToolButton* dot, const QString& color, int diameter, bool selected = false);
// A square 30 pt bottom-bar button with a white glyph on a rounded fill.
QToolButton* barButton(const QString& glyph, const QString& name, QWidget* parent);
void setBarButtonFill(QToolButton* b, const QColor& fill, bool bold);
// Sets a combo's current entry by its data without signalling; -1 when no entry holds it.
void selectByData(QComboBox* combo, const QVariant& data);
void setTextQuietly(QLineEdit* edit, const QString& text);
void setCheckedQuietly(QAbstractButton* b, bool on);

// The colour pop-over: the option palette in two rows of four. `picked` gets the colour text;
// `dismissed` runs when the pop-over closes without a pick.
class ColorPopover : public QFrame {
    Q_OBJECT
public:
    explicit ColorPopover(QWidget* parent);
    std::function<void(const QString&)> picked;
    std::function<void()> dismissed;
    QList<QToolButton*> cells() const { return m_cells; }
    void showAt(QWidget* anchor);
    void closeQuietly();

protected:
    void hideEvent(QHideEvent* e) override;

private:
    QList<QToolButton*> m_cells;
    bool m_quiet = false;
};

// The type grid, the format parts, the select options and the format start row of one column
// configuration.
class TypeFmtGroup : public QWidget {
    Q_OBJECT
public:
    enum class Place { column, tab };
    TypeFmtGroup(SheetTypeFmtModel* model, Place place, QWidget* parent);

    void refresh();

    QToolButton* typeButton(SheetColType t) const { return m_typeButtons.value(int(t)); }
    QToolButton* categoryButton(SheetFmtCat c) const;
    QCheckBox* linkSwitch() const { return m_link; }
    QComboBox* categoryPicker() const { return m_category; }
    QComboBox* datePatternPicker() const { return m_datePattern; }
    QComboBox* timePatternPicker() const { return m_timePattern; }
    QComboBox* negStylePicker() const { return m_negStyle; }
    QComboBox* currencyPicker() const { return m_currency; }
    QCheckBox* thousandSepSwitch() const { return m_thousandSep; }
    QLabel* decimalsLabel() const { return m_decimalsLabel; }
    QToolButton* decimalsDown() const { return m_decDown; }
    QToolButton* decimalsUp() const { return m_decUp; }
    QToolButton* durationButton(SheetDurationFmt f) const { return m_durationButtons.value(int(f)); }
    QToolButton* addOptionButton() const { return m_addOption; }
    int optionRowCount() const { return int(m_optRows.size()); }
    QLineEdit* optionName(int row) const;
    QToolButton* optionSwatch(int row) const;
    QToolButton* optionDelete(int row) const;
    ColorPopover* colorPopover() const { return m_popover; }
    QToolButton* startRowDown() const { return m_startDown; }
    QToolButton* startRowUp() const { return m_startUp; }
    QLabel* startRowLabel() const { return m_startLabel; }
    QLabel* allRowsHint() const { return m_allRows; }
    // Parts shown for the current type (their divider and heading included).
    QWidget* linkPart() const { return m_linkPart; }
    QWidget* numberCatPart() const { return m_numberCatPart; }
    QWidget* formatPart() const { return m_formatPart; }
    QWidget* durationPart() const { return m_durationPart; }
    QWidget* optionsPart() const { return m_optionsPart; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct OptRow {
        QWidget* row = nullptr;
        QToolButton* dot = nullptr;
        QLineEdit* name = nullptr;
        QToolButton* swatch = nullptr;
        QToolButton* del = nullptr;
    };
    QWidget* part(QVBoxLayout* outer, bool withDivider, int spacing, QVBoxLayout** inner);
    void rebuildOptionRows();
    // Five category buttons to a row while their labels fit at their least scale, else three.
    void arrangeCategories();

    SheetTypeFmtModel* m_model;
    Place m_place;
    QList<QToolButton*> m_typeButtons;
    QList<QToolButton*> m_catButtons;
    QGridLayout* m_catGrid = nullptr;
    int m_catColumns = 0;
    QWidget* m_linkPart = nullptr;
    QWidget* m_numberCatPart = nullptr;
    QWidget* m_formatPart = nullptr;
    QWidget* m_durationPart = nullptr;
    QWidget* m_optionsPart = nullptr;
    QCheckBox* m_link = nullptr;
    QWidget* m_categoryRow = nullptr;
    QComboBox* m_category = nullptr;
    QWidget* m_dateRow = nullptr;
    QComboBox* m_datePattern = nullptr;
    QWidget* m_timeRow = nullptr;
    QComboBox* m_timePattern = nullptr;
    QWidget* m_numberOptions = nullptr;
    QLabel* m_decimalsLabel = nullptr;
    QToolButton* m_decDown = nullptr;
    QToolButton* m_decUp = nullptr;
    QCheckBox* m_thousandSep = nullptr;
    QComboBox* m_negStyle = nullptr;
    QWidget* m_currencyRow = nullptr;
    QComboBox* m_currency = nullptr;
    QList<QToolButton*> m_durationButtons;
    QVBoxLayout* m_optRowsLayout = nullptr;
    std::vector<OptRow> m_optRows;
    QToolButton* m_addOption = nullptr;
    ColorPopover* m_popover = nullptr;
    QToolButton* m_startDown = nullptr;
    QToolButton* m_startUp = nullptr;
    QLabel* m_startLabel = nullptr;
    QLabel* m_allRows = nullptr;
};

}  // namespace SheetCfgWidgets
