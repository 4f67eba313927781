/*
 * Builds the settings panel of a column and keeps it in step with its view model. A scrolling part
 * holds the title, the type and format group, the rules, the validation fields and the column
 * buttons; the cancel and apply bar stays fixed below it. User input goes to the view model, whose
 * changed() signal runs refresh(), and that sets the widgets from the copies again. The first show
 * triggers opened(), which takes the snapshot for the apply button and causes a refresh. The rule
 * editor follows the same path: syncRuleEditor() opens or closes the dialog to match the view
 * model's flag.
 */
#include "Sheets/Config/SheetColCfgView.h"

#include "Sheets/Config/SheetCfgWidgets.h"
#include "Sheets/Config/SheetCondRuleEditView.h"
#include "Sheets/Grid/SheetGridLook.h"
#include "Tabs/TabLook.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// The view model is created first, as a child of this widget, because the group and the
// connections below need it. The fields get their values in refresh(), at the latest when
// showEvent() calls opened().
SheetColCfgView::SheetColCfgView(const SheetColCfgInputs& inputs, QWidget* parent)
    : QWidget(parent), m_vm(new SheetColCfgVM(inputs, this))
{
    using namespace SheetCfgWidgets;
    setFixedWidth(320);
    setAccessibleName(sheetLocalized("Column Settings"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Content wider than the viewport would be cut off with no way to reach it, so everything in
    // the panel has to fit the width or fold, as the column buttons do in eventFilter().
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control; the frame that scrolls them is no stop of its own (it
    // would show no mark), and follows the keyboard to the control that has it.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(16);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    m_title = new QLabel(content);
    // The title includes a column label; as plain text it cannot be taken for markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(SheetGridLook::font(16, QFont::DemiBold));
    m_title->setContentsMargins(0, 0, 0, 4);
    v->addWidget(m_title);

    // The group shares this view model through the SheetTypeFmtModel interface. It has no link to
    // changed() here; refresh() passes the update on to it.
    m_group = new TypeFmtGroup(m_vm, TypeFmtGroup::Place::column, content);
    v->addWidget(m_group);

    // Conditional formatting.
    v->addWidget(divider(content));
    auto* rules = new QVBoxLayout;
    rules->setSpacing(8);
    rules->addWidget(heading(sheetLocalized("Conditional Formatting"), content));
    m_noRules = new QLabel(sheetLocalized("No rules"), content);
    m_noRules->setFont(SheetGridLook::font(14));
    m_noRules->setForegroundRole(QPalette::PlaceholderText);
    rules->addWidget(m_noRules);
    m_ruleRowsLayout = new QVBoxLayout;
    m_ruleRowsLayout->setSpacing(8);
    rules->addLayout(m_ruleRowsLayout);
    m_addRule = plainButton(QStringLiteral("+ ") + sheetLocalized("Add Rule"), sheetLocalized("Add Rule"), content);
    // Opens no dialog directly: addRule() sets a flag, and the refresh that follows opens the
    // editor in syncRuleEditor().
    connect(m_addRule, &QToolButton::clicked, m_vm, &SheetColCfgVM::addRule);
    rules->addWidget(m_addRule, 0, Qt::AlignLeft);
    v->addLayout(rules);

    // Data validation.
    v->addWidget(divider(content));
    auto* valid = new QVBoxLayout;
    valid->setSpacing(8);
    valid->addWidget(heading(sheetLocalized("Data Validation"), content));
    m_validType = new QComboBox(content);
    m_validType->setAccessibleName(sheetLocalized("Type"));
    m_validType->setToolTip(sheetLocalized("Type"));
    for (SheetValidType t : allCases<SheetValidType>()) m_validType->addItem(SheetCfgEdit::label(t), int(t));
    // activated is sent only for a choice by the user, so setting the entry from refresh() does
    // not come back as an edit. The item's data carries the enum value, which keeps the order of
    // entries free.
    connect(m_validType, &QComboBox::activated, this,
            [this](int i) { m_vm->setValidType(SheetValidType(m_validType->itemData(i).toInt())); });
    valid->addWidget(labelledRow(sheetLocalized("Type"), m_validType, content));
    // Holds the fields that make sense only with a validation, so refresh() can show or hide them
    // with one call.
    m_validPresent = new QWidget(content);
    auto* pv = new QVBoxLayout(m_validPresent);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(8);
    m_validMode = new QComboBox(m_validPresent);
    m_validMode->setAccessibleName(sheetLocalized("Mode"));
    m_validMode->setToolTip(sheetLocalized("Mode"));
    m_validMode->addItem(sheetLocalized("Strict"), int(SheetValidMode::strict));
    m_validMode->addItem(sheetLocalized("Warning"), int(SheetValidMode::warning));
    connect(m_validMode, &QComboBox::activated, this,
            [this](int i) { m_vm->setValidMode(SheetValidMode(m_validMode->itemData(i).toInt())); });
    pv->addWidget(labelledRow(sheetLocalized("Mode"), m_validMode, m_validPresent));
    // Makes a line edit whose typing goes to the given setter; textEdited is not sent for text set
    // by code. Each call also adds the field to the layout, so the order of the calls is the order
    // on screen.
    auto field = [&](void (SheetColCfgVM::*set)(const QString&)) {
        auto* e = new QLineEdit(m_validPresent);
        connect(e, &QLineEdit::textEdited, m_vm, set);
        pv->addWidget(e);
        return e;
    };
    m_validMin = field(&SheetColCfgVM::setValidMin);
    m_validMax = field(&SheetColCfgVM::setValidMax);
    m_validPattern = field(&SheetColCfgVM::setValidPattern);
    // Not made with field(), because its text is kept as a draft while typing and turned into a
    // list only on commit.
    m_validList = new QLineEdit(m_validPresent);
    m_validList->setPlaceholderText(sheetLocalized("Allowed values (comma separated)"));
    m_validList->setAccessibleName(m_validList->placeholderText());
    connect(m_validList, &QLineEdit::textEdited, m_vm, &SheetColCfgVM::editAllowedList);
    connect(m_validList, &QLineEdit::editingFinished, m_vm, &SheetColCfgVM::commitAllowedList);
    // Lets eventFilter() see the field lose focus, in addition to the editingFinished signal
    // above.
    m_validList->installEventFilter(this);
    pv->addWidget(m_validList);
    m_validPattern->setPlaceholderText(sheetLocalized("Pattern"));
    m_validPattern->setAccessibleName(sheetLocalized("Pattern"));
    m_validMsg = field(&SheetColCfgVM::setValidMsg);
    m_validMsg->setPlaceholderText(sheetLocalized("Custom error message"));
    m_validMsg->setAccessibleName(sheetLocalized("Custom error message"));
    valid->addWidget(m_validPresent);
    m_enableValid = plainButton(sheetLocalized("Enable Validation"), sheetLocalized("Enable Validation"), content);
    m_enableValid->setAutoRaise(false);
    connect(m_enableValid, &QToolButton::clicked, m_vm, &SheetColCfgVM::enableValidation);
    valid->addWidget(m_enableValid, 0, Qt::AlignLeft);
    m_clearValid = plainButton(sheetLocalized("Clear Validation"), sheetLocalized("Clear Validation"), content);
    m_clearValid->setAutoRaise(false);
    m_clearValid->setStyleSheet(QStringLiteral("QToolButton{color:#E53935;}"));
    connect(m_clearValid, &QToolButton::clicked, m_vm, &SheetColCfgVM::clearValidation);
    valid->addWidget(m_clearValid, 0, Qt::AlignLeft);
    v->addLayout(valid);

    // Column insertion and deletion.
    v->addWidget(divider(content));
    auto* actions = new QBoxLayout(QBoxLayout::LeftToRight);
    actions->setSpacing(12);
    m_actions = actions;
    // Decided once, when the panel is built. Without its callback the button is not created, and
    // eventFilter() counts it as zero width.
    if (m_vm->showsInsert()) {
        m_insert = plainButton(QStringLiteral("⊞ ") + sheetLocalized("Insert Column After"),
                               sheetLocalized("Insert Column After"), content);
        m_insert->setAutoRaise(false);
        connect(m_insert, &QToolButton::clicked, m_vm, &SheetColCfgVM::insertCol);
        actions->addWidget(m_insert, 0, Qt::AlignLeft);
    }
    if (m_vm->showsDelete()) {
        m_delete = plainButton(QStringLiteral("🗑 ") + sheetLocalized("Delete Column"), sheetLocalized("Delete Column"),
                               content);
        m_delete->setAutoRaise(false);
        m_delete->setStyleSheet(QStringLiteral("QToolButton{color:#E53935;}"));
        TabLook::setSymbolFace(m_delete, QStringLiteral("🗑 ") + sheetLocalized("Delete Column"), 16, QColor(0xE5, 0x39, 0x35));
        connect(m_delete, &QToolButton::clicked, m_vm, &SheetColCfgVM::deleteCol);
        actions->addWidget(m_delete, 0, Qt::AlignLeft);
    }
    actions->addStretch(1);
    v->addLayout(actions);
    // The two column buttons stand side by side where the panel's width allows (the scroll bar
    // takes part of it), else one above the other: never past the panel's edge.
    scroll->viewport()->installEventFilter(this);
    v->addStretch(1);

    // The divider and the bar go into the outer layout, not the scrolled content, so cancel and
    // apply stay in view however long the settings are.
    outer->addWidget(divider(this));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 10);
    m_cancel = barButton(QStringLiteral("✕"), sheetLocalized("Cancel"), this);
    m_apply = barButton(QStringLiteral("✓"), sheetLocalized("Apply"), this);
    // This fill is fixed; the apply button gets its own in refresh(), where it depends on whether
    // there are changes.
    setBarButtonFill(m_cancel, QColor(128, 128, 128, 128), false);
    connect(m_cancel, &QToolButton::clicked, m_vm, &SheetColCfgVM::cancel);
    connect(m_apply, &QToolButton::clicked, m_vm, &SheetColCfgVM::apply);
    bar->addWidget(m_cancel);
    bar->addStretch(1);
    bar->addWidget(m_apply);
    outer->addLayout(bar);

    // Connected after all the widgets exist, because refresh() uses them without checking.
    connect(m_vm, &SheetColCfgVM::changed, this, &SheetColCfgView::refresh);
    // refresh() takes the apply button's green from the palette, so a palette change has to run it
    // again.
    TabLook::followPalette(this, [this] { refresh(); });
}

SheetColCfgView::~SheetColCfgView()
{
    // The view model goes before the widgets; an open pop-over must not report to it on the way.
    m_group->colorPopover()->closeQuietly();
}

// Runs on every show, but opened() acts only on the first, so a panel that is hidden and shown
// again still compares with its first state.
void SheetColCfgView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    m_vm->opened();
}

bool SheetColCfgView::eventFilter(QObject* watched, QEvent* e)
{
    // Focus leaving the allowed-values field commits what was typed there.
    if (watched == m_validList && e->type() == QEvent::FocusOut) m_vm->commitAllowedList();
    if (m_scroll && watched == m_scroll->viewport() && e->type() == QEvent::Resize && m_actions) {
        // Room is the viewport less the content's side margins, and need is both buttons plus the
        // gap. At the full 320 wide, room is 320 - 16 - 16 = 288: buttons of 140 and 130 need 282
        // and stay side by side. A scroll bar of 15 leaves 273, and they are stacked.
        const QMargins m = m_scroll->widget()->layout()->contentsMargins();
        const int room = m_scroll->viewport()->width() - m.left() - m.right();
        const int need = (m_insert ? m_insert->sizeHint().width() : 0) + (m_delete ? m_delete->sizeHint().width() : 0)
                         + (m_insert && m_delete ? m_actions->spacing() : 0);
        const auto dir = need > room ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (m_actions->direction() != dir) m_actions->setDirection(dir);
    }
    // The events are only observed: the base filter lets them through, so the field and the
    // viewport still handle them.
    return QWidget::eventFilter(watched, e);
}

// Gives null for an index outside the rows last built. The pointer should not be kept, since the
// next rebuild replaces every row.
QToolButton* SheetColCfgView::ruleEditButton(int i) const
{
    return i >= 0 && i < int(m_ruleRows.size()) ? m_ruleRows[size_t(i)].edit : nullptr;
}

QToolButton* SheetColCfgView::ruleDeleteButton(int i) const
{
    return i >= 0 && i < int(m_ruleRows.size()) ? m_ruleRows[size_t(i)].del : nullptr;
}

// Replaces all rows instead of patching them, because each button carries its rule's index. After
// rule 0 is removed, the button that sent 1 must send 0.
void SheetColCfgView::rebuildRuleRows()
{
    for (RuleRow& r : m_ruleRows) {
        // Hidden at once so old and new rows are not seen together, but deleted later: this can
        // run inside the click of a row's own delete button, through removeRule() and refresh(),
        // and that button must outlive its signal.
        r.row->hide();
        r.row->deleteLater();
    }
    m_ruleRows.clear();
    const QList<SheetCondRule>& rules = m_vm->copies().condRules;
    for (int i = 0; i < rules.size(); ++i) {
        RuleRow r;
        r.row = new QWidget(m_addRule->parentWidget());
        auto* h = new QHBoxLayout(r.row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        const QString summary = SheetCfgEdit::ruleSummary(rules[i]);
        r.edit = SheetCfgWidgets::plainButton(summary, summary, r.row);
        // The button shows the rule's colour dot as well as its summary, so the text has to sit
        // beside the icon.
        r.edit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        r.edit->setFont(SheetGridLook::font(14));
        SheetCfgWidgets::setDotColor(r.edit, rules[i].bgColor.value_or(QString()), 14);
        connect(r.edit, &QToolButton::clicked, m_vm, [this, i] { m_vm->editRule(i); });
        r.del = SheetCfgWidgets::plainButton(QStringLiteral("🗑"), sheetLocalized("Delete Rule"), r.row);
        connect(r.del, &QToolButton::clicked, m_vm, [this, i] { m_vm->removeRule(i); });
        h->addWidget(r.edit);
        h->addStretch(1);
        h->addWidget(r.del);
        m_ruleRowsLayout->addWidget(r.row);
        r.row->show();  // at once, not on the next turn of the event loop
        m_ruleRows.push_back(r);
    }
    // Records what the rows now show. refresh() compares it with the current rules and leaves the
    // rows alone when they match, so typing in other fields does not destroy and recreate them.
    m_shownRules = rules;
}

// Brings the dialog in line with the view model's flag and does nothing when they already agree,
// so it can run on every refresh.
void SheetColCfgView::syncRuleEditor()
{
    if (m_vm->showRuleEditor() && !m_ruleEditor) {
        auto* editor = new SheetCondRuleEditView(m_vm, m_vm->copies().colType, this);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        // Stored before open(), so that a refresh arriving while the dialog is up finds it and
        // does not create a second one.
        m_ruleEditor = editor;
        // However the editor was closed, the panel commits a confirmed rule once it is gone.
        connect(editor, &QDialog::finished, m_vm, [vm = m_vm] { vm->ruleEditorClosed(); });
        // Returns at once instead of waiting for the user; the outcome arrives through finished.
        editor->open();
    } else if (!m_vm->showRuleEditor() && m_ruleEditor && m_ruleEditor->isVisible()) {
        // The result code carries no meaning here, as the view model keeps its own confirmed flag.
        // finished leads to ruleEditorClosed() and so to another refresh; the dialog is hidden by
        // then, and the isVisible() test stops a second done().
        m_ruleEditor->done(QDialog::Rejected);
    }
}

// Sets widgets from the view model's state and must not cause edits itself, or each refresh would
// start the next. That is why the combos and fields are set through the helpers that do not
// signal.
void SheetColCfgView::refresh()
{
    using namespace SheetCfgWidgets;
    m_title->setText(m_vm->title());
    m_group->refresh();

    const SheetColCfgCopies& c = m_vm->copies();
    if (m_shownRules != c.condRules) rebuildRuleRows();
    m_noRules->setVisible(c.condRules.isEmpty());

    const bool present = c.validation.has_value();
    const SheetValidation val = c.validation.value_or(SheetValidation{});
    // Without a validation the combo rests on numRange and is disabled, so the type can be changed
    // only after validation is enabled.
    selectByData(m_validType, int(present ? val.type : SheetValidType::numRange));
    m_validType->setEnabled(present);
    m_validPresent->setVisible(present);
    m_enableValid->setVisible(!present);
    m_clearValid->setVisible(present);
    if (present) {
        selectByData(m_validMode, int(val.mode));
        // Three types share the two bound fields and differ in their titles: textLen asks for "Min
        // Length", dateRange for "Min Date (yyyy-MM-dd)". A hidden field's value stays in the
        // validation and is shown again when its type returns.
        const bool bounds = val.type == SheetValidType::numRange || val.type == SheetValidType::textLen
                            || val.type == SheetValidType::dateRange;
        m_validMin->setVisible(bounds);
        m_validMax->setVisible(bounds);
        QString minTitle = sheetLocalized("Min");
        QString maxTitle = sheetLocalized("Max");
        if (val.type == SheetValidType::textLen) {
            minTitle = sheetLocalized("Min Length");
            maxTitle = sheetLocalized("Max Length");
        } else if (val.type == SheetValidType::dateRange) {
            minTitle = sheetLocalized("Min Date (yyyy-MM-dd)");
            maxTitle = sheetLocalized("Max Date (yyyy-MM-dd)");
        }
        m_validMin->setPlaceholderText(minTitle);
        m_validMin->setAccessibleName(minTitle);
        m_validMax->setPlaceholderText(maxTitle);
        m_validMax->setAccessibleName(maxTitle);
        m_validPattern->setVisible(val.type == SheetValidType::textRegex);
        m_validList->setVisible(val.type == SheetValidType::oneOf);
        setTextQuietly(m_validMin, val.min.value_or(QString()));
        setTextQuietly(m_validMax, val.max.value_or(QString()));
        setTextQuietly(m_validPattern, val.pattern.value_or(QString()));
        setTextQuietly(m_validMsg, val.msg.value_or(QString()));
        // Asks the view model rather than val.list, because during typing the field has to keep
        // the uncommitted draft.
        setTextQuietly(m_validList, m_vm->allowedListText());
    }

    const bool changed = m_vm->hasChanges();
    // Only the look changes: the button stays enabled, and apply() closes the panel with or
    // without changes.
    setBarButtonFill(m_apply, changed ? SheetGridLook::green(palette()) : QColor(128, 128, 128, 89), true);
    // Keeps the same state as a property, so it can be read without judging the fill colour.
    m_apply->setProperty("highlighted", changed);
    // Comes last because closing the editor can store a rule and enter refresh() again. Nothing
    // after this call can then overwrite the newer state with values read earlier.
    syncRuleEditor();
}

#include "moc_SheetColCfgView.cpp"
