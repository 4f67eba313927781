/*
 * Keeps the state of the tab settings and answers the shared type and format widgets through
 * SheetTypeFmtModel, with the new-column default as the thing they edit. A view calls a setter,
 * waits for changed() and then reads the getters again, so no value travels with the signal.
 * opened() has to run before hasChanges() means anything, because it fills the state and the
 * snapshot that hasChanges() compares against. Some values are read from the copies behind the
 * inputs and others from members here, and Snap brings both kinds together for comparison.
 */
#pragma once

// The tab settings panel without its widgets. The name, freezes, row height, font size and
// anchor date go straight into the editor's copies; the auto-date and auto-archive rules and the
// new-column default are edited in the panel's own state and written into the copies only on
// confirm. The snapshot taken on opening tells the confirm button whether anything changed.

#include "Sheets/Config/SheetCfgEdit.h"
#include "Sheets/Config/SheetTypeFmtModel.h"
#include "Sheets/SheetCfgPanels.h"

#include <QObject>

#include <optional>

class SheetTabCfgVM : public QObject, public SheetTypeFmtModel {
    Q_OBJECT
public:
    // One flat value for everything the panel can change. A setting missing from here could be
    // edited without hasChanges() noticing. Anchor and threshold are held as text, so a different
    // spelling counts as a change: "030" is not equal to "30".
    struct Snap {
        QString name;
        bool frozenRow = false;
        bool frozenCol = false;
        int rowHeight = 0;
        int fontSize = 0;
        SheetColType defColType = SheetColType::text;
        SheetFmt defColFmt;
        QList<SheetSelectOpt> defColSelectOpts;
        std::optional<int> defColStartRow;
        bool adEnabled = false;
        int adCol = 0;
        bool adFillGaps = true;
        int adStartRow = 1;
        QString adAnchorText;
        bool arEnabled = false;
        int arCol = 0;
        SheetAutoArchiveCondType arCondType = SheetAutoArchiveCondType::olderThanDays;
        QString arCondVal;
        // Memberwise, and C++20 derives the != in hasChanges() from it. A new field needs a type
        // with its own ==.
        bool operator==(const Snap&) const = default;
    };

    // The step divides the range evenly: from 24, fourteen steps of 4 land exactly on 80. Keep
    // that true when changing one of the three, or a limit can no longer be met by stepping.
    static constexpr int minRowHeight = 24;
    static constexpr int maxRowHeight = 80;
    static constexpr int rowHeightStep = 4;
    static constexpr int minFontSize = 10;
    static constexpr int maxFontSize = 20;
    static constexpr int minAutoDateStartRow = 1;
    static constexpr int maxAutoDateStartRow = 99;

    explicit SheetTabCfgVM(SheetTabCfgInputs inputs, QObject* parent = nullptr);

    const SheetTabCfgInputs& inputs() const { return m_in; }
    // Dereferences without a check, so m_in.copies must be non-null whenever this is called.
    const SheetTabCfgCopies& copies() const { return *m_in.copies; }

    // These read the same members as the defCol getters below. The references point into this
    // object and show later edits, so a caller that needs the old value has to copy it.
    SheetColType editedType() const override { return m_defColType; }
    const SheetFmt& editedFmt() const override { return m_defColFmt; }
    const QList<SheetSelectOpt>& editedOpts() const override { return m_defColSelectOpts; }
    std::optional<int> editedStartRow() const override { return m_defColStartRow; }
    void selectType(SheetColType type) override { setDefColType(type); }

    // Opening: loads the panel's state from the copies, then takes the snapshot.
    void opened();
    Snap currentSnap() const;
    const Snap& orig() const { return m_orig; }
    // Builds a fresh snapshot on each call, so taking an edit back by hand makes this false again
    // without any dirty flag to reset.
    bool hasChanges() const { return currentSnap() != m_orig; }

    // Copies edited directly.
    void setTabName(const QString& name);
    void setFrozenRow(bool on);
    void setFrozenCol(bool on);
    // The view passes -1 for its minus button and 1 for its plus button, here and in the other
    // step calls.
    void stepRowHeight(int direction);
    bool canStepRowHeight(int direction) const;
    void stepFontSize(int direction);
    bool canStepFontSize(int direction) const;
    void setAnchorDate(const QDate& day);

    // Auto date.
    bool autoDateEnabled() const { return m_autoDateEnabled; }
    int autoDateCol() const { return m_autoDateCol; }
    bool autoDateFillGaps() const { return m_autoDateFillGaps; }
    int autoDateStartRow() const { return m_autoDateStartRow; }
    const QString& anchorDateText() const { return m_anchorDateText; }
    bool showAnchorPicker() const { return m_showAnchorPicker; }
    // Column indexes counted from 0, not positions in a list; the view turns 0 into "A" for
    // display and hands the index back to setAutoDateCol().
    QList<int> dateColumnChoices() const;
    void setAutoDateEnabled(bool on);
    void setAutoDateCol(int col);
    void setAutoDateFillGaps(bool on);
    void stepAutoDateStartRow(int direction);
    bool canStepAutoDateStartRow(int direction) const;
    void setAnchorDateText(const QString& text);
    void toggleAnchorPicker();
    void anchorPickerDismissed();

    // Auto archive.
    bool archiveEnabled() const { return m_archiveEnabled; }
    int archiveCol() const { return m_archiveCol; }
    SheetAutoArchiveCondType archiveCondType() const { return m_archiveCondType; }
    const QString& archiveCondVal() const { return m_archiveCondVal; }
    QList<int> archiveColumnChoices() const;
    void setArchiveEnabled(bool on);
    void setArchiveCol(int col);
    void setArchiveCondType(SheetAutoArchiveCondType type);
    void setArchiveCondVal(const QString& text);

    // New column default.
    SheetColType defColType() const { return m_defColType; }
    const SheetFmt& defColFmt() const { return m_defColFmt; }
    const QList<SheetSelectOpt>& defColSelectOpts() const { return m_defColSelectOpts; }
    std::optional<int> defColStartRow() const { return m_defColStartRow; }
    std::optional<int> defColorPopIdx() const { return m_defColorPopIdx; }
    // Worked out from the option list and the stored index together, while defColorPopIdx()
    // returns the stored index as it is.
    std::optional<int> openColorPopRow() const override { return SheetCfgEdit::openColorPop(m_defColSelectOpts, m_defColorPopIdx); }
    void setDefColType(SheetColType type);
    void selectCategory(SheetFmtCat cat) override;
    void setDateCategory(SheetFmtCat cat) override;
    void stepDecimals(int delta) override;
    void setThousandSep(bool on) override;
    void setCurrCode(const QString& code) override;
    void setDatePattern(const QString& pattern) override;
    void setTimePattern(const QString& pattern) override;
    void setNegStyle(SheetNegStyle style) override;
    void setDurationFmt(SheetDurationFmt f) override;
    void setLink(bool on) override;
    void addOption() override;
    void removeOption(int row) override;
    void renameOption(int row, const QString& label) override;
    void pickOptionColor(int row, const QString& color) override;
    void toggleColorPop(int row) override;
    void colorPopDismissed() override;
    void stepStartRowDown() override;
    void stepStartRowUp() override;

    // The buttons.
    void applyToBindings();
    void confirm();
    void cancel();

    // The shared "yyyy-MM-dd" form of the anchor (fixed pattern, never the user's locale).
    static QString anchorText(const QDate& day);
    static std::optional<QDate> parseAnchor(const QString& text);

signals:
    // SheetTabCfgView answers this with a full refresh(), so a state change that does not emit it
    // stays invisible on screen.
    void changed();

private:
    void touched();

    SheetTabCfgInputs m_in;
    SheetTabCfgCopies m_fallback;
    // A default Snap until opened() has run, with row height 0 and an empty threshold, and so no
    // usable base for comparison before that.
    Snap m_orig;
    bool m_autoDateEnabled = false;
    int m_autoDateCol = 0;
    bool m_autoDateFillGaps = true;
    int m_autoDateStartRow = 1;
    // Kept apart from the anchorDate in the copies so that half-typed text has somewhere to live;
    // the view fills its field from this and its calendar from the date.
    QString m_anchorDateText;
    bool m_showAnchorPicker = false;
    bool m_archiveEnabled = false;
    int m_archiveCol = 0;
    SheetAutoArchiveCondType m_archiveCondType = SheetAutoArchiveCondType::olderThanDays;
    QString m_archiveCondVal = QStringLiteral("30");
    SheetColType m_defColType = SheetColType::text;
    SheetFmt m_defColFmt;
    QList<SheetSelectOpt> m_defColSelectOpts;
    std::optional<int> m_defColStartRow;
    std::optional<int> m_defColorPopIdx;
};
