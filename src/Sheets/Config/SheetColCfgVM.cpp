/*
 * Takes the panel's edits, writes them to the column's copies and then announces them through
 * touched(), whose changed() signal makes the view read everything back. Two kinds of input wait
 * before they reach the copies: a rule stays in m_editingRule until its editor has closed, and the
 * allowed-values text stays in m_listDraft until it is committed. apply() and insertCol() commit
 * that draft, while cancel() and deleteCol() drop it. opened() has to run before hasChanges() is
 * meaningful, since it takes the snapshot that is compared.
 */
#include "Sheets/Config/SheetColCfgVM.h"

SheetColCfgVM::SheetColCfgVM(SheetColCfgInputs inputs, QObject* parent) : QObject(parent), m_in(std::move(inputs))
{
    // From here on m_in.copies is not null, so the methods below dereference it without a check.
    // With the fallback, edits stay inside this object.
    if (!m_in.copies) m_in.copies = &m_fallback;
}

void SheetColCfgVM::opened()
{
    // The view calls this on each show. A second snapshot would take edits made so far as the
    // starting point, and hasChanges() would turn false.
    if (m_opened) return;
    m_opened = true;
    m_orig = currentSnap();
    emit changed();
}

SheetColCfgVM::Snap SheetColCfgVM::currentSnap() const
{
    const SheetColCfgCopies& c = *m_in.copies;
    // The values are matched to Snap's fields by position, so a field added or moved there must be
    // added or moved here too.
    return Snap{c.colType, c.fmt, c.condRules, c.validation, c.selectOpts, c.startRow};
}

bool SheetColCfgVM::hasChanges() const
{
    Snap now = currentSnap();
    // `now` is a copy, so parsing the draft here leaves the stored list alone. Text that parses
    // back to the original list counts as no change.
    if (m_listDraft && now.validation) now.validation->list = SheetCfgEdit::parseAllowedList(*m_listDraft);
    return now != m_orig;
}

QString SheetColCfgVM::title() const
{
    return sheetLocalized("Column Settings") + QLatin1Char(' ') + SheetCfgEdit::colLabel(m_in.cols);
}

bool SheetColCfgVM::showsLink() const
{
    return m_in.copies->colType == SheetColType::text;
}

bool SheetColCfgVM::showsNumberFormat() const
{
    return m_in.copies->colType == SheetColType::number;
}

bool SheetColCfgVM::showsFormat() const
{
    // Wider than showsNumberFormat(): a date column has format settings but no number categories.
    return m_in.copies->colType == SheetColType::number || m_in.copies->colType == SheetColType::date;
}

bool SheetColCfgVM::showsDuration() const
{
    return m_in.copies->colType == SheetColType::timer;
}

bool SheetColCfgVM::showsSelectOpts() const
{
    return m_in.copies->colType == SheetColType::select;
}

bool SheetColCfgVM::showsInsert() const
{
    return bool(m_in.onInsertCol);
}

bool SheetColCfgVM::showsDelete() const
{
    // Both are needed: the editor's permission and a callback to carry the deletion out.
    // deleteCol() relies on this check before it calls onDeleteCol.
    return m_in.canDeleteCol && bool(m_in.onDeleteCol);
}

SheetCfgEdit::TypeFmtRefs SheetColCfgVM::refs()
{
    // Pointers straight into the copies, so SheetCfgEdit::selectType can work on type, format and
    // options together.
    return {&m_in.copies->colType, &m_in.copies->fmt, &m_in.copies->selectOpts};
}

void SheetColCfgVM::touched()
{
    emit changed();
}

void SheetColCfgVM::selectType(SheetColType type)
{
    SheetCfgEdit::selectType(refs(), type);
    touched();
}

void SheetColCfgVM::selectCategory(SheetFmtCat cat)
{
    SheetCfgEdit::selectCategory(m_in.copies->fmt, cat);
    touched();
}

void SheetColCfgVM::setDateCategory(SheetFmtCat cat)
{
    // Sets the category alone, without going through SheetCfgEdit::selectCategory as the number
    // categories do.
    m_in.copies->fmt.cat = cat;
    touched();
}

void SheetColCfgVM::stepDecimals(int delta)
{
    SheetCfgEdit::stepDecimals(m_in.copies->fmt, delta);
    touched();
}

void SheetColCfgVM::setThousandSep(bool on)
{
    m_in.copies->fmt.thousandSep = on;
    touched();
}

void SheetColCfgVM::setCurrCode(const QString& code)
{
    m_in.copies->fmt.currCode = code;
    touched();
}

void SheetColCfgVM::setDatePattern(const QString& pattern)
{
    m_in.copies->fmt.datePattern = pattern;
    touched();
}

void SheetColCfgVM::setTimePattern(const QString& pattern)
{
    m_in.copies->fmt.timePattern = pattern;
    touched();
}

void SheetColCfgVM::setNegStyle(SheetNegStyle style)
{
    m_in.copies->fmt.negStyle = style;
    touched();
}

void SheetColCfgVM::setDurationFmt(SheetDurationFmt f)
{
    m_in.copies->fmt.durationFmt = f;
    touched();
}

void SheetColCfgVM::setLink(bool on)
{
    SheetCfgEdit::setLink(m_in.copies->fmt, on);
    touched();
}

void SheetColCfgVM::addOption()
{
    SheetCfgEdit::addOption(m_in.copies->selectOpts);
    touched();
}

void SheetColCfgVM::removeOption(int row)
{
    SheetCfgEdit::removeOption(m_in.copies->selectOpts, row);
    touched();
}

void SheetColCfgVM::renameOption(int row, const QString& label)
{
    SheetCfgEdit::renameOption(m_in.copies->selectOpts, row, label);
    touched();
}

void SheetColCfgVM::pickOptionColor(int row, const QString& color)
{
    SheetCfgEdit::recolorOption(m_in.copies->selectOpts, row, color, m_colorPopIdx);
    touched();
}

void SheetColCfgVM::toggleColorPop(int row)
{
    SheetCfgEdit::toggleColorPop(m_colorPopIdx, row);
    touched();
}

void SheetColCfgVM::colorPopDismissed()
{
    // A dismissal that comes when no row is marked open ends here, without another changed() and
    // the refresh it causes.
    if (!m_colorPopIdx) return;
    m_colorPopIdx.reset();
    touched();
}

void SheetColCfgVM::stepStartRowDown()
{
    SheetCfgEdit::stepStartRowDown(m_in.copies->startRow);
    touched();
}

void SheetColCfgVM::stepStartRowUp()
{
    SheetCfgEdit::stepStartRowUp(m_in.copies->startRow);
    touched();
}

void SheetColCfgVM::addRule()
{
    // With no index set, ruleEditorClosed() appends the rule instead of replacing one. The list
    // itself is untouched until then.
    m_editingRuleIdx.reset();
    m_editingRule = SheetCfgEdit::newRule(m_in.copies->colType);
    m_showRuleEditor = true;
    touched();
}

void SheetColCfgVM::editRule(int index)
{
    if (index < 0 || index >= m_in.copies->condRules.size()) return;
    m_editingRuleIdx = index;
    // The editor works on this copy, so cancelling needs no undo: the rule in the list still has
    // its old values.
    m_editingRule = m_in.copies->condRules.at(index);
    m_showRuleEditor = true;
    touched();
}

void SheetColCfgVM::removeRule(int index)
{
    if (index < 0 || index >= m_in.copies->condRules.size()) return;
    m_in.copies->condRules.removeAt(index);
    touched();
}

void SheetColCfgVM::setRuleOp(SheetCondOp op)
{
    m_editingRule.op = op;
    touched();
}

void SheetColCfgVM::setRuleValue(const QString& text)
{
    SheetCfgEdit::setRuleText(m_editingRule.v, text);
    touched();
}

void SheetColCfgVM::setRuleValue2(const QString& text)
{
    SheetCfgEdit::setRuleText(m_editingRule.v2, text);
    touched();
}

void SheetColCfgVM::setRuleBg(const std::optional<QString>& color)
{
    m_editingRule.bgColor = color;
    touched();
}

void SheetColCfgVM::setRuleTextColor(const std::optional<QString>& color)
{
    m_editingRule.textColor = color;
    touched();
}

void SheetColCfgVM::setRuleBold(bool on)
{
    SheetCfgEdit::setRuleFlag(m_editingRule.bold, on);
    touched();
}

void SheetColCfgVM::setRuleItalic(bool on)
{
    SheetCfgEdit::setRuleFlag(m_editingRule.italic, on);
    touched();
}

void SheetColCfgVM::confirmRuleEditor()
{
    // Set before touched(), because the view may close the dialog inside that call, and
    // ruleEditorClosed() then needs to find the flag already true. The rule is stored there, not
    // here.
    m_ruleConfirmed = true;
    m_showRuleEditor = false;
    touched();
}

void SheetColCfgVM::cancelRuleEditor()
{
    m_showRuleEditor = false;
    touched();
}

void SheetColCfgVM::ruleEditorClosed()
{
    // Also covers a dialog closed by its own means, without confirm or cancel. If this stayed
    // true, a later refresh could open the editor again.
    m_showRuleEditor = false;
    if (m_ruleConfirmed) {
        QList<SheetCondRule>& rules = m_in.copies->condRules;
        // The index is checked again because the list may have changed since editRule(). With
        // index 2 and only two rules left, 2 < 2 fails and the edited rule is appended rather than
        // written past the end.
        if (m_editingRuleIdx && *m_editingRuleIdx >= 0 && *m_editingRuleIdx < rules.size())
            rules[*m_editingRuleIdx] = m_editingRule;
        else
            rules.append(m_editingRule);
        // Cleared so that the next editor, if it is dismissed, does not store its rule.
        m_ruleConfirmed = false;
    }
    touched();
}

void SheetColCfgVM::enableValidation()
{
    m_in.copies->validation = SheetCfgEdit::newValidation();
    // A draft left from an earlier validation would otherwise hide the new one's list in
    // allowedListText().
    m_listDraft.reset();
    touched();
}

void SheetColCfgVM::clearValidation()
{
    m_in.copies->validation.reset();
    m_listDraft.reset();
    touched();
}

void SheetColCfgVM::setValidType(SheetValidType type)
{
    std::optional<SheetValidation>& v = m_in.copies->validation;
    // An existing validation changes its type only, so its bounds, pattern, list and message
    // survive a switch to another type and back.
    if (v) {
        v->type = type;
    } else {
        v = SheetCfgEdit::newValidation();
        v->type = type;
    }
    touched();
}

void SheetColCfgVM::setValidMode(SheetValidMode mode)
{
    // Without a validation there is nothing to hold the value, so this setter and the ones below
    // for its other parts do nothing and emit nothing.
    if (!m_in.copies->validation) return;
    m_in.copies->validation->mode = mode;
    touched();
}

void SheetColCfgVM::setValidMin(const QString& text)
{
    if (!m_in.copies->validation) return;
    SheetCfgEdit::setRuleText(m_in.copies->validation->min, text);
    touched();
}

void SheetColCfgVM::setValidMax(const QString& text)
{
    if (!m_in.copies->validation) return;
    SheetCfgEdit::setRuleText(m_in.copies->validation->max, text);
    touched();
}

void SheetColCfgVM::setValidPattern(const QString& text)
{
    if (!m_in.copies->validation) return;
    SheetCfgEdit::setRuleText(m_in.copies->validation->pattern, text);
    touched();
}

void SheetColCfgVM::setValidMsg(const QString& text)
{
    if (!m_in.copies->validation) return;
    SheetCfgEdit::setRuleText(m_in.copies->validation->msg, text);
    touched();
}

QString SheetColCfgVM::allowedListText() const
{
    // The draft comes first so that the refresh after a keystroke puts back the text as typed, not
    // one rebuilt from the stored list.
    if (m_listDraft) return *m_listDraft;
    return m_in.copies->validation ? SheetCfgEdit::allowedListText(m_in.copies->validation->list) : QString();
}

void SheetColCfgVM::editAllowedList(const QString& text)
{
    if (!m_in.copies->validation) return;
    m_listDraft = text;
    touched();
}

void SheetColCfgVM::commitAllowedList()
{
    // One loss of focus can call this twice, from editingFinished and from the view's event
    // filter. The second call finds no draft and stops.
    if (!m_listDraft) return;
    const QString text = *m_listDraft;
    // Dropped before touched(), so the refresh already shows the text rebuilt from the stored
    // list. If the validation has gone meanwhile, the typed text is lost with it.
    m_listDraft.reset();
    if (m_in.copies->validation) m_in.copies->validation->list = SheetCfgEdit::parseAllowedList(text);
    touched();
}

void SheetColCfgVM::cancel()
{
    // With the draft gone, a focus change while the panel closes has nothing to commit. The copies
    // are not put back to m_orig here; only onCancel is called.
    m_listDraft.reset();
    if (m_in.onCancel) m_in.onCancel();
}

void SheetColCfgVM::apply()
{
    // Comes before onDismiss so that the copies are complete when the editor hears that the panel
    // is done.
    commitAllowedList();
    if (m_in.onDismiss) m_in.onDismiss();
}

void SheetColCfgVM::insertCol()
{
    if (!m_in.onInsertCol) return;
    commitAllowedList();
    m_in.onInsertCol();
    if (m_in.onDismiss) m_in.onDismiss();
}

void SheetColCfgVM::deleteCol()
{
    if (!showsDelete()) return;
    // The column is going away, so typed text is not stored, and the panel ends through onCancel
    // instead of onDismiss.
    m_listDraft.reset();
    m_in.onDeleteCol();
    if (m_in.onCancel) m_in.onCancel();
}

#include "moc_SheetColCfgVM.cpp"
