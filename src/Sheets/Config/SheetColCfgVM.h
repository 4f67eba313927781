#pragma once

// The column settings panel without its widgets: every control writes straight into the
// editor's copies of the column's settings; the panel keeps only what it shows (the rule being
// edited, the open colour pop-over, the validation list as typed) and the snapshot taken on
// opening, which tells the apply button whether anything changed. It touches the sheet only
// through the editor's insert and delete callbacks.

#include "Sheets/Config/SheetCfgEdit.h"
#include "Sheets/Config/SheetTypeFmtModel.h"
#include "Sheets/SheetCfgPanels.h"

#include <QObject>

#include <optional>

class SheetColCfgVM : public QObject, public SheetTypeFmtModel {
    Q_OBJECT
public:
    // What the apply button compares: the six copies at one moment.
    struct Snap {
        SheetColType type = SheetColType::text;
        SheetFmt fmt;
        QList<SheetCondRule> condRules;
        std::optional<SheetValidation> validation;
        QList<SheetSelectOpt> selectOpts;
        std::optional<int> startRow;
        bool operator==(const Snap&) const = default;
    };

    explicit SheetColCfgVM(SheetColCfgInputs inputs, QObject* parent = nullptr);

    const SheetColCfgInputs& inputs() const { return m_in; }
    const SheetColCfgCopies& copies() const { return *m_in.copies; }

    SheetColType editedType() const override { return m_in.copies->colType; }
    const SheetFmt& editedFmt() const override { return m_in.copies->fmt; }
    const QList<SheetSelectOpt>& editedOpts() const override { return m_in.copies->selectOpts; }
    std::optional<int> editedStartRow() const override { return m_in.copies->startRow; }

    // Opening: takes the snapshot (once).
    void opened();
    Snap currentSnap() const;
    const Snap& orig() const { return m_orig; }
    // A typed but uncommitted allowed-values text counts as it will be stored.
    bool hasChanges() const;
    QString title() const;

    // Sections shown for the current type.
    bool showsLink() const;
    bool showsNumberFormat() const;
    bool showsFormat() const;
    bool showsDuration() const;
    bool showsSelectOpts() const;
    bool showsInsert() const;
    bool showsDelete() const;

    // Type and format.
    void selectType(SheetColType type) override;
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

    // Select options and format start row.
    std::optional<int> colorPopIdx() const { return m_colorPopIdx; }
    // The row whose pop-over is shown: the index only while it names an option.
    std::optional<int> openColorPopRow() const override { return SheetCfgEdit::openColorPop(m_in.copies->selectOpts, m_colorPopIdx); }
    void addOption() override;
    void removeOption(int row) override;
    void renameOption(int row, const QString& label) override;
    void pickOptionColor(int row, const QString& color) override;
    void toggleColorPop(int row) override;
    void colorPopDismissed() override;
    void stepStartRowDown() override;
    void stepStartRowUp() override;

    // Conditional formatting rules and their editor.
    void addRule();
    void editRule(int index);
    void removeRule(int index);
    bool showRuleEditor() const { return m_showRuleEditor; }
    const SheetCondRule& editingRule() const { return m_editingRule; }
    std::optional<int> editingRuleIdx() const { return m_editingRuleIdx; }
    void setRuleOp(SheetCondOp op);
    void setRuleValue(const QString& text);
    void setRuleValue2(const QString& text);
    void setRuleBg(const std::optional<QString>& color);
    void setRuleTextColor(const std::optional<QString>& color);
    void setRuleBold(bool on);
    void setRuleItalic(bool on);
    void confirmRuleEditor();
    void cancelRuleEditor();
    // The editor's content left the screen, however it was closed.
    void ruleEditorClosed();

    // Data validation.
    void enableValidation();
    void clearValidation();
    void setValidType(SheetValidType type);
    void setValidMode(SheetValidMode mode);
    void setValidMin(const QString& text);
    void setValidMax(const QString& text);
    void setValidPattern(const QString& text);
    void setValidMsg(const QString& text);
    // The allowed-values field: what it shows, the text as typed while it has focus, and the
    // parse into the list when the typing is committed (focus leaves, Return, or the panel ends).
    QString allowedListText() const;
    void editAllowedList(const QString& text);
    void commitAllowedList();
    bool isEditingAllowedList() const { return m_listDraft.has_value(); }

    // The panel's own buttons.
    void cancel();
    void apply();
    void insertCol();
    void deleteCol();

signals:
    void changed();

private:
    SheetCfgEdit::TypeFmtRefs refs();
    void touched();

    SheetColCfgInputs m_in;
    SheetColCfgCopies m_fallback;  // stands in when the editor gives no copies
    Snap m_orig;
    bool m_opened = false;
    std::optional<int> m_editingRuleIdx;
    SheetCondRule m_editingRule;
    bool m_showRuleEditor = false;
    bool m_ruleConfirmed = false;
    std::optional<int> m_colorPopIdx;
    std::optional<QString> m_listDraft;
};
