/*
 * Drives the column panel, the tab panel and the rule editor with simulated clicks and keys, then
 * checks three things: the copies struct the test owns, what the widgets show, and the callback
 * names in the call log. The panels get pointers to the copies and the log, so both are declared
 * before the view and outlive it. A panel is shown before it is clicked, because the click helper
 * insists on a visible button. Where a test writes to the copies itself, it calls refresh() before
 * it reads the widgets again. Edits to a rule, and to the tab panel's new column default, are also
 * tested for cancelling, which must leave the copies as they were.
 */
#include "SheetCfgTestKit.h"
#include "WidgetChecks.h"

#include "Sheets/Config/SheetCfgWidgets.h"
#include "Sheets/Config/SheetColCfgView.h"
#include "Sheets/Config/SheetCondRuleEditView.h"
#include "Sheets/Config/SheetConfigViews.h"
#include "Sheets/Config/SheetTabCfgView.h"
#include "Sheets/Config/SheetCfgEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using sheetcfgtest::CallLog;
using sheetcfgtest::colInputs;
using sheetcfgtest::tabInputs;

namespace {

// A failed ASSERT returns from this helper alone. The calling test is marked as failed but runs
// on, so its later expectations may fail as a consequence. The same holds for the other helpers
// that assert.
void clickButton(QAbstractButton* b)
{
    ASSERT_NE(b, nullptr);
    // Visible here means that the button and its ancestors are shown. A button scrolled out of the
    // viewport still passes, and the click reaches it because the event is sent straight to the
    // widget.
    ASSERT_TRUE(b->isVisible());
    ASSERT_TRUE(b->isEnabled());
    // Switches are hit on their indicator, buttons anywhere.
    const QPoint at = qobject_cast<QCheckBox*>(b) ? QPoint(6, b->height() / 2) : b->rect().center();
    // A QCheckBox reacts within the area its style calls clickable, which in a wide row need not
    // include the centre. For a switch 20 points high the click lands at (6, 10).
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, at);
}

// Picks a combo entry the way a keyboard user does, from its current entry.
void pickEntry(QComboBox* combo, const QString& text)
{
    // findText matches the whole text and its case, and gives -1 for an unknown entry, which the
    // next line reports with the text that was looked for.
    const int target = combo->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    // Caps the key presses at 40, so a combo that ignores the keys or jumps back fails the last
    // assertion instead of hanging the test run.
    int guard = 0;
    if (combo->currentIndex() < 0) QTest::keyClick(combo, Qt::Key_Down);
    // Every press moves by one entry, so the panel also sees the entries between the old and the
    // new one. The fields they touch must survive the passage.
    while (combo->currentIndex() != target && guard++ < 40)
        QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(combo->currentIndex(), target);
}

// Types at the cursor and leaves existing text in place. Callers that want to replace the text
// call selectAll() first.
void focusAndType(QLineEdit* edit, const QString& text)
{
    // A widget gets real keyboard focus only in the active window, and focus events are what the
    // commit on leaving a field depends on.
    QApplication::setActiveWindow(edit->window());
    // This focus reason does not select the field's content, as a Tab would, so a selection made
    // by the caller, or the lack of one, decides whether typing replaces or adds.
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(edit, text);
}

bool highlighted(QToolButton* b)
{
    // A property that was never set gives an invalid QVariant, which reads as false, so a button
    // without the property counts as not highlighted.
    return b->property("highlighted").toBool();
}

}  // namespace

TEST(SheetColCfgView, DrawsEveryTypeWithNamedControls)
{
    // One row per column type, with a flag for each optional part of the format group. A number
    // column, for example, shows the categories and the format part, but no link switch, durations
    // or options.
    const struct {
        SheetColType type;
        bool link, numberCats, format, duration, options;
    } cases[] = {
        {SheetColType::text, true, false, false, false, false},
        {SheetColType::number, false, true, true, false, false},
        {SheetColType::checkbox, false, false, false, false, false},
        {SheetColType::date, false, false, true, false, false},
        {SheetColType::select, false, false, false, false, true},
        {SheetColType::timer, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        // Fresh copies and a fresh view in each pass keep one type's state out of the next.
        SheetColCfgCopies copies;
        copies.colType = c.type;
        copies.fmt.cat = c.type == SheetColType::number ? SheetFmtCat::number
                         : c.type == SheetColType::date ? SheetFmtCat::date
                                                        : SheetFmtCat::auto_;
        if (c.type == SheetColType::select) copies.selectOpts = SheetSelectOpt::defaultOpts();
        // One rule is enough to give the rule list a row, whose controls are then included in the
        // name check below.
        copies.condRules = {SheetCondRule{SheetCondOp::isEmpty, {}, {}, QStringLiteral("#FFCCCC"), {}, {}, {}}};
        CallLog log;
        SheetColCfgView view(colInputs(&copies, &log, {0, 1, 2}));
        view.resize(320, 900);
        view.show();
        const std::string what = caseName(c.type).toStdString();
        auto* g = view.typeFmt();
        // The zero-based columns 0, 1 and 2 appear in the title as the letter range A–C.
        EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Column Settings A–C")) << what;
        // isVisibleTo() asks about the hidden state between the part and the view, so the answer
        // does not depend on the part being scrolled into sight.
        EXPECT_EQ(g->linkPart()->isVisibleTo(&view), c.link) << what;
        EXPECT_EQ(g->numberCatPart()->isVisibleTo(&view), c.numberCats) << what;
        EXPECT_EQ(g->formatPart()->isVisibleTo(&view), c.format) << what;
        EXPECT_EQ(g->durationPart()->isVisibleTo(&view), c.duration) << what;
        EXPECT_EQ(g->optionsPart()->isVisibleTo(&view), c.options) << what;
        EXPECT_TRUE(g->typeButton(c.type)->isChecked()) << what;
        EXPECT_EQ(view.ruleRowCount(), 1) << what;
        // Nothing has been edited yet. The highlight marks pending changes, and the next test sees
        // it appear after a click.
        EXPECT_FALSE(highlighted(view.applyButton())) << what;
        EXPECT_TRUE(sheetcfgtest::unnamedControls(view).isEmpty())
            << what << ": " << sheetcfgtest::unnamedControls(view).join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(sheetcfgtest::drawsSomething(view)) << what;
    }
}

TEST(SheetColCfgView, TypeAndFormatClicks)
{
    SheetColCfgCopies copies;
    copies.colType = SheetColType::number;
    copies.fmt.cat = SheetFmtCat::number;
    CallLog log;
    SheetColCfgView view(colInputs(&copies, &log));
    view.resize(320, 900);
    view.show();
    auto* g = view.typeFmt();

    // The test set just the type and the category, so two decimals, the separator and the minus
    // sign are the values shown for a format that says nothing more.
    EXPECT_EQ(g->decimalsLabel()->text(), QStringLiteral("Decimal Places: 2"));
    EXPECT_TRUE(g->thousandSepSwitch()->isChecked());
    EXPECT_EQ(g->negStylePicker()->currentText(), QStringLiteral("Minus Sign"));
    EXPECT_FALSE(g->currencyPicker()->isVisibleTo(&view));
    clickButton(g->categoryButton(SheetFmtCat::accounting));
    EXPECT_EQ(copies.fmt.cat, SheetFmtCat::accounting);
    // Choosing accounting has to supply a currency itself, since the format had none from the
    // test.
    EXPECT_EQ(copies.fmt.currCode, QStringLiteral("USD"));
    EXPECT_TRUE(g->currencyPicker()->isVisibleTo(&view));
    EXPECT_TRUE(highlighted(view.applyButton()));
    pickEntry(g->currencyPicker(), QStringLiteral("JPY"));
    EXPECT_EQ(copies.fmt.currCode, QStringLiteral("JPY"));
    clickButton(g->decimalsUp());
    // Two decimals were shown before, so one step up must store 3, even though the category
    // changed in between.
    EXPECT_EQ(copies.fmt.decimals, 3);
    EXPECT_EQ(g->decimalsLabel()->text(), QStringLiteral("Decimal Places: 3"));
    clickButton(g->thousandSepSwitch());
    EXPECT_EQ(copies.fmt.thousandSep, false);
    pickEntry(g->negStylePicker(), QStringLiteral("Red with Parentheses"));
    EXPECT_EQ(copies.fmt.negStyle, SheetNegStyle::redParens);
    // A percentage has neither a currency nor a thousands switch, so both must disappear although
    // values for them were just picked.
    clickButton(g->categoryButton(SheetFmtCat::percent));
    EXPECT_FALSE(g->thousandSepSwitch()->isVisibleTo(&view));
    EXPECT_FALSE(g->currencyPicker()->isVisibleTo(&view));

    // Date: the category picker and the pattern pickers.
    clickButton(g->typeButton(SheetColType::date));
    SheetFmt dateFmt;
    dateFmt.cat = SheetFmtCat::date;
    // Comparing the whole format with a fresh one proves that the type change dropped everything
    // set above: JPY, 3 decimals, the separator choice and the red parentheses. A field carried
    // over would fail here.
    EXPECT_EQ(copies.fmt, dateFmt);
    EXPECT_TRUE(g->categoryPicker()->isVisibleTo(&view));
    EXPECT_EQ(g->datePatternPicker()->currentText(), QStringLiteral("yyyy-MM-dd"));
    // Pins the length of the pattern list, so adding or removing a pattern means changing this
    // number too.
    EXPECT_EQ(g->datePatternPicker()->count(), 14);
    pickEntry(g->datePatternPicker(), QStringLiteral("EEE, d MMM yyyy"));
    EXPECT_EQ(copies.fmt.datePattern, QStringLiteral("EEE, d MMM yyyy"));
    pickEntry(g->categoryPicker(), QStringLiteral("Date Time"));
    EXPECT_EQ(copies.fmt.cat, SheetFmtCat::dateTime);
    EXPECT_TRUE(g->timePatternPicker()->isVisibleTo(&view));
    pickEntry(g->timePatternPicker(), QStringLiteral("h:mm a"));
    EXPECT_EQ(copies.fmt.timePattern, QStringLiteral("h:mm a"));
    // A pattern another client stored shows no entry until one is picked.
    copies.fmt.datePattern = QStringLiteral("d MMM y");
    // The pattern was written directly into the copies, which the widgets do not notice until they
    // are told to read them again.
    view.refresh();
    // An index of -1 leaves the picker blank. Falling back to the first entry would show a pattern
    // the column does not have.
    EXPECT_EQ(g->datePatternPicker()->currentIndex(), -1);

    // Timer: the duration segments; text: the link switch.
    clickButton(g->typeButton(SheetColType::timer));
    EXPECT_TRUE(g->durationButton(SheetDurationFmt::hms)->isChecked());
    clickButton(g->durationButton(SheetDurationFmt::readable));
    EXPECT_EQ(copies.fmt.durationFmt, SheetDurationFmt::readable);
    clickButton(g->typeButton(SheetColType::text));
    clickButton(g->linkSwitch());
    EXPECT_EQ(copies.fmt.isLink, true);
    clickButton(g->linkSwitch());
    // Switching the link off must empty the optional, not store false, so the flag goes from unset
    // to true and back to unset.
    EXPECT_FALSE(copies.fmt.isLink.has_value());
    EXPECT_TRUE(sheetcfgtest::drawsSomething(view));
}

TEST(SheetColCfgView, SelectOptionsAndStartRow)
{
    SheetColCfgCopies copies;
    copies.colType = SheetColType::text;
    CallLog log;
    SheetColCfgView view(colInputs(&copies, &log));
    view.resize(320, 900);
    view.show();
    auto* g = view.typeFmt();
    clickButton(g->typeButton(SheetColType::select));
    // Changing a text column to select fills in three starting options, so the row added next has
    // index 3.
    ASSERT_EQ(g->optionRowCount(), 3);
    clickButton(g->addOptionButton());
    ASSERT_EQ(g->optionRowCount(), 4);
    focusAndType(g->optionName(3), QStringLiteral(" Tea "));
    // The spaces around the label are kept while typing. Trimming at each keystroke would make it
    // impossible to type a space between two words.
    EXPECT_EQ(copies.selectOpts.value(3).label, QStringLiteral(" Tea "));

    clickButton(g->optionSwatch(3));
    // The view model remembers which row the colour pop-over belongs to. Picking a colour writes
    // to that row, closes the pop-over and clears the index again, as the lines below check.
    EXPECT_EQ(view.vm()->colorPopIdx(), 3);
    ASSERT_TRUE(g->colorPopover()->isVisible());
    clickButton(g->colorPopover()->cells().value(4));
    EXPECT_EQ(copies.selectOpts.value(3).color, QStringLiteral("#BB8FCE"));
    EXPECT_FALSE(g->colorPopover()->isVisible());
    EXPECT_FALSE(view.vm()->colorPopIdx());
    EXPECT_EQ(g->optionSwatch(3)->property("colorText").toString(), QStringLiteral("#BB8FCE"));

    // The pop-over open on the last row, then that row deleted: nothing is left open past the list.
    clickButton(g->optionSwatch(3));
    g->colorPopover()->closeQuietly();
    // Deleting row 3 leaves rows 0 to 2, so a remembered index of 3 would point past the end. The
    // view model must then report no open row.
    clickButton(g->optionDelete(3));
    EXPECT_EQ(g->optionRowCount(), 3);
    EXPECT_FALSE(g->colorPopover()->isVisible());
    EXPECT_FALSE(view.vm()->openColorPopRow());
    clickButton(g->optionDelete(0));
    // With the first row gone the others move up, so the former second option is now at index 0.
    EXPECT_EQ(copies.selectOpts.value(0).label, QStringLiteral("Working"));

    // Start row.
    EXPECT_EQ(g->startRowLabel()->text(), QStringLiteral("Row 1"));
    EXPECT_TRUE(g->allRowsHint()->isVisibleTo(&view));
    EXPECT_FALSE(g->startRowDown()->isEnabled());
    clickButton(g->startRowUp());
    EXPECT_EQ(copies.startRow, 2);
    EXPECT_FALSE(g->allRowsHint()->isVisibleTo(&view));
    clickButton(g->startRowDown());
    EXPECT_FALSE(copies.startRow);
    // Row 500 is the upper end of the range, so the button for a later row must be disabled there.
    // Setting it directly saves hundreds of clicks.
    copies.startRow = 500;
    view.refresh();
    EXPECT_FALSE(g->startRowUp()->isEnabled());
}

TEST(SheetColCfgView, RuleEditorSheet)
{
    SheetColCfgCopies copies;
    copies.colType = SheetColType::select;
    copies.selectOpts = SheetSelectOpt::defaultOpts();
    CallLog log;
    SheetColCfgView view(colInputs(&copies, &log));
    view.resize(320, 900);
    view.show();
    EXPECT_TRUE(view.noRulesLabel()->isVisibleTo(&view));

    clickButton(view.addRuleButton());
    // The editor is fetched from the view after it was opened, and again after each reopening, so
    // the test never relies on the pointer from an earlier round.
    SheetCondRuleEditView* editor = view.ruleEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->operatorPicker()->currentText(), QStringLiteral("Equal To"));
    // A select column offers four operators. Equal To takes one value, which is why the second
    // value field stays hidden.
    EXPECT_EQ(editor->operatorPicker()->count(), 4);
    EXPECT_TRUE(editor->valueField()->isVisible());
    EXPECT_FALSE(editor->value2Field()->isVisible());
    EXPECT_TRUE(editor->bgSwatches().value(1)->property("selected").toBool());  // #FFCCCC
    focusAndType(editor->valueField(), QStringLiteral("Done"));
    clickButton(editor->boldSwitch());
    clickButton(editor->textSwatches().value(5));
    EXPECT_TRUE(editor->preview()->font().bold());
    EXPECT_TRUE(sheetcfgtest::unnamedControls(*editor).isEmpty())
        << sheetcfgtest::unnamedControls(*editor).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(sheetcfgtest::drawsSomething(*editor));
    // The value, bold and text colour live in the editor's draft until it is confirmed, so the
    // column's rule list must still be empty here.
    EXPECT_TRUE(copies.condRules.isEmpty());
    clickButton(editor->confirmButton());
    // Lets anything the click left in the event queue run before the list and the rows are read.
    QApplication::processEvents();
    ASSERT_EQ(copies.condRules.size(), 1);
    EXPECT_EQ(copies.condRules[0].v, QStringLiteral("Done"));
    EXPECT_EQ(copies.condRules[0].bold, true);
    EXPECT_EQ(copies.condRules[0].textColor, QStringLiteral("#B3E5FC"));
    ASSERT_EQ(view.ruleRowCount(), 1);
    // The row's caption is put together from the operator's sign and the value, here "=" and
    // "Done".
    EXPECT_EQ(view.ruleEditButton(0)->text(), QStringLiteral("= Done"));
    EXPECT_FALSE(view.noRulesLabel()->isVisibleTo(&view));

    // Reopened, changed and cancelled: the list stays.
    clickButton(view.ruleEditButton(0));
    editor = view.ruleEditor();
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_EQ(editor->valueField()->text(), QStringLiteral("Done"));
    clickButton(editor->bgSwatches().value(0));
    clickButton(editor->cancelButton());
    QApplication::processEvents();
    // Swatch 0 was clicked before cancelling, but the stored rule must keep the colour of swatch
    // 1. This shows that reopening edits a draft and not the rule itself.
    EXPECT_EQ(copies.condRules[0].bgColor, QStringLiteral("#FFCCCC"));
    EXPECT_FALSE(view.vm()->showRuleEditor());

    clickButton(view.ruleDeleteButton(0));
    EXPECT_TRUE(copies.condRules.isEmpty());
    EXPECT_TRUE(view.noRulesLabel()->isVisibleTo(&view));
}

TEST(SheetColCfgView, ValidationFieldsAndAllowedList)
{
    SheetColCfgCopies copies;
    CallLog log;
    SheetColCfgView view(colInputs(&copies, &log));
    view.resize(320, 900);
    view.show();
    // Without a validation the type picker is disabled yet still shows its first choice, while the
    // mode picker and the clear button are hidden.
    EXPECT_FALSE(view.validTypePicker()->isEnabled());
    EXPECT_EQ(view.validTypePicker()->currentText(), QStringLiteral("Number Range"));
    EXPECT_FALSE(view.validModePicker()->isVisibleTo(&view));
    EXPECT_FALSE(view.clearValidationButton()->isVisibleTo(&view));

    clickButton(view.enableValidationButton());
    ASSERT_TRUE(copies.validation);
    EXPECT_EQ(view.validModePicker()->currentText(), QStringLiteral("Strict"));
    EXPECT_EQ(view.validMinField()->placeholderText(), QStringLiteral("Min"));
    focusAndType(view.validMinField(), QStringLiteral("5"));
    EXPECT_EQ(copies.validation->min, QStringLiteral("5"));
    pickEntry(view.validTypePicker(), QStringLiteral("Text Length"));
    EXPECT_EQ(view.validMinField()->placeholderText(), QStringLiteral("Min Length"));
    // Changing the type changes the placeholder and keeps the number that was typed, since both
    // types use a lower bound.
    EXPECT_EQ(view.validMinField()->text(), QStringLiteral("5"));
    pickEntry(view.validTypePicker(), QStringLiteral("Whole Number"));
    EXPECT_FALSE(view.validMinField()->isVisibleTo(&view));
    // The field is hidden for whole numbers but its value stays stored, so passing through this
    // type while choosing another loses nothing.
    EXPECT_EQ(copies.validation->min, QStringLiteral("5"));

    pickEntry(view.validTypePicker(), QStringLiteral("Allowed List"));
    QLineEdit* list = view.validListField();
    ASSERT_TRUE(list->isVisibleTo(&view));
    focusAndType(list, QStringLiteral("a, b,"));
    EXPECT_EQ(list->text(), QStringLiteral("a, b,"));  // the trailing comma survives
    // Typing alone does not store the list. Splitting at every keystroke would rewrite "a, b," as
    // "a, b" and swallow the comma before the third entry could be typed.
    EXPECT_FALSE(copies.validation->list);
    QTest::keyClick(list, Qt::Key_Return);
    // Return commits: the text is split at the commas, trimmed, and the empty piece after the last
    // comma is dropped. The field is then rewritten from the result as "a, b".
    EXPECT_EQ(copies.validation->list, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(list->text(), QStringLiteral("a, b"));
    // Adds to the rewritten text, giving "a, b,c". The stored list still has two entries until the
    // field loses focus, after which it has three.
    QTest::keyClicks(list, QStringLiteral(",c"));
    // Focus moving on commits too.
    view.validMsgField()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(copies.validation->list->size(), 3);

    // Clearing removes the validation as a whole, not just its fields, which brings the enable
    // button back.
    clickButton(view.clearValidationButton());
    EXPECT_FALSE(copies.validation);
    EXPECT_TRUE(view.enableValidationButton()->isVisibleTo(&view));
    EXPECT_TRUE(sheetcfgtest::drawsSomething(view));
}

TEST(SheetColCfgView, BottomBarAndColumnButtons)
{
    // Each row holds a pointer to the accessor of one button and the callbacks expected from it,
    // in order. Inserting must act first and then dismiss, while deleting acts first and then
    // cancels.
    const struct {
        const char* what;
        QToolButton* (SheetColCfgView::*button)() const;
        QStringList calls;
    } cases[] = {
        {"cancel", &SheetColCfgView::cancelButton, {QStringLiteral("cancel")}},
        {"apply", &SheetColCfgView::applyButton, {QStringLiteral("dismiss")}},
        {"insert", &SheetColCfgView::insertColButton, {QStringLiteral("insert"), QStringLiteral("dismiss")}},
        {"delete", &SheetColCfgView::deleteColButton, {QStringLiteral("delete"), QStringLiteral("cancel")}},
    };
    for (const auto& c : cases) {
        SheetColCfgCopies copies;
        CallLog log;
        SheetColCfgView view(colInputs(&copies, &log));
        view.resize(320, 900);
        view.show();
        // Calls the accessor through its member pointer on this pass's view.
        clickButton((view.*c.button)());
        EXPECT_EQ(log.calls, c.calls) << c.what;
    }
    SheetColCfgCopies copies;
    CallLog log;
    SheetColCfgInputs in = colInputs(&copies, &log);
    in.canDeleteCol = false;
    SheetColCfgView view(in);
    // When deletion is not allowed the button is not created at all, so callers of this accessor
    // must expect null.
    EXPECT_EQ(view.deleteColButton(), nullptr);
    EXPECT_NE(view.insertColButton(), nullptr);
}

TEST(SheetTabCfgView, EditsAndConfirm)
{
    SheetTabCfgCopies copies;
    copies.tabName = QStringLiteral("Sheet 1");
    copies.anchorDate = QDate(2024, 3, 5);
    // One step below the largest size, so a single click reaches 20 and must disable the button.
    copies.fontSize = 19;
    CallLog log;
    SheetTabCfgInputs in = tabInputs(&copies, &log, 5);
    SheetColCfg date;
    date.type = SheetColType::date;
    // Column settings are keyed by letter. Of the five columns A to E only B and D are dates, so
    // the picker must offer just these two.
    in.tab.meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("B"), date}, {QStringLiteral("D"), date}};
    SheetTabCfgView view(in);
    view.resize(320, 1200);
    view.show();
    EXPECT_FALSE(highlighted(view.confirmButton()));
    EXPECT_EQ(view.nameField()->text(), QStringLiteral("Sheet 1"));
    EXPECT_FALSE(view.autoDateDetails()->isVisibleTo(&view));
    EXPECT_FALSE(view.autoArchiveDetails()->isVisibleTo(&view));
    EXPECT_TRUE(sheetcfgtest::unnamedControls(view).isEmpty())
        << sheetcfgtest::unnamedControls(view).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(sheetcfgtest::drawsSomething(view));

    // Without the selection the typed name would be added to "Sheet 1" instead of replacing it.
    view.nameField()->selectAll();
    focusAndType(view.nameField(), QStringLiteral("Budget"));
    EXPECT_EQ(copies.tabName, QStringLiteral("Budget"));
    EXPECT_TRUE(highlighted(view.confirmButton()));
    clickButton(view.fontSizeUp());
    EXPECT_EQ(copies.fontSize, 20);
    EXPECT_FALSE(view.fontSizeUp()->isEnabled());
    EXPECT_EQ(view.fontSizeLabel()->text(), QStringLiteral("20 pt"));
    clickButton(view.rowHeightUp());
    EXPECT_EQ(copies.rowHeight, 40);
    clickButton(view.freezeRowSwitch());
    EXPECT_TRUE(copies.frozenRowEnabled);

    clickButton(view.autoDateSwitch());
    ASSERT_TRUE(view.autoDateDetails()->isVisibleTo(&view));
    QStringList letters;
    for (int i = 0; i < view.dateColumnPicker()->count(); ++i) letters << view.dateColumnPicker()->itemText(i);
    EXPECT_EQ(letters, (QStringList{QStringLiteral("B"), QStringLiteral("D")}));
    pickEntry(view.dateColumnPicker(), QStringLiteral("D"));
    // The picker's entry 1 stands for column 3, counted from A as 0. Storing the position in the
    // list instead of the column would give 1, which is B.
    EXPECT_EQ(view.vm()->autoDateCol(), 3);
    EXPECT_EQ(view.anchorField()->text(), QStringLiteral("2024-03-05"));
    view.anchorField()->selectAll();
    focusAndType(view.anchorField(), QStringLiteral("2024-13-01"));
    // Month 13 is no date, so the copy keeps the last valid one while the field holds the
    // unfinished or wrong text.
    EXPECT_EQ(copies.anchorDate, QDate(2024, 3, 5));
    view.anchorField()->selectAll();
    QTest::keyClicks(view.anchorField(), QStringLiteral("2024-02-01"));
    EXPECT_EQ(copies.anchorDate, QDate(2024, 2, 1));
    clickButton(view.calendarButton());
    ASSERT_TRUE(view.calendarPopover()->isVisible());
    EXPECT_EQ(view.calendar()->selectedDate(), QDate(2024, 2, 1));
    // Emits the calendar's signal directly, because its day cells are not widgets of their own
    // that could be fetched and clicked. The field must follow the signal's date.
    emit view.calendar()->clicked(QDate(2024, 2, 10));
    EXPECT_EQ(view.anchorField()->text(), QStringLiteral("2024-02-10"));
    view.calendarPopover()->hide();
    // Hiding the pop-over from outside must also reset the view model's flag, or the model would
    // still think it is open.
    EXPECT_FALSE(view.vm()->showAnchorPicker());

    clickButton(view.autoArchiveSwitch());
    // Switching archiving on offers a threshold of 30. The same field later takes the text "Done",
    // as the condition then compares values.
    EXPECT_EQ(view.thresholdField()->text(), QStringLiteral("30"));
    pickEntry(view.conditionPicker(), QStringLiteral("Value Equals"));
    view.thresholdField()->selectAll();
    focusAndType(view.thresholdField(), QStringLiteral("Done"));

    clickButton(view.newColumnDefault()->typeButton(SheetColType::number));
    clickButton(view.confirmButton());
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("dismiss")});
    // Column 3 is the D picked above, and the date is the one from the calendar, stored as text in
    // year-month-day form.
    EXPECT_EQ(copies.autoDate, (SheetAutoDate{3, true, 1, QStringLiteral("2024-02-10")}));
    EXPECT_EQ(copies.autoArchive,
              (SheetAutoArchive{0, SheetAutoArchiveCondType::valueEquals, QStringLiteral("Done")}));
    ASSERT_TRUE(copies.defaultColCfg);
    EXPECT_EQ(copies.defaultColCfg->type, SheetColType::number);
    EXPECT_EQ(copies.defaultColCfg->fmtCat, SheetFmtCat::number);
}

TEST(SheetTabCfgView, NewColumnDefaultHasNoColumnHeadings)
{
    SheetTabCfgCopies copies;
    copies.anchorDate = QDate(2024, 3, 5);
    CallLog log;
    SheetTabCfgView view(tabInputs(&copies, &log));
    view.resize(320, 1200);
    view.show();
    auto* g = view.newColumnDefault();
    clickButton(g->typeButton(SheetColType::number));
    QStringList texts;
    // findChildren also returns hidden labels, so they are filtered out, leaving the texts a user
    // could see.
    for (QLabel* l : view.findChildren<QLabel*>())
        if (l->isVisibleTo(&view)) texts << l->text();
    EXPECT_FALSE(texts.contains(QStringLiteral("Number Format")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Column Type")));
    // A heading that must be present shows that the labels were really collected. With an empty
    // list the negative checks would pass for nothing.
    EXPECT_TRUE(texts.contains(QStringLiteral("New Column Default")));
    EXPECT_FALSE(g->allRowsHint()->isVisibleTo(&view));
    clickButton(g->typeButton(SheetColType::timer));
    // The timer type shows other parts than the number type, so the labels are gathered afresh.
    texts.clear();
    for (QLabel* l : view.findChildren<QLabel*>())
        if (l->isVisibleTo(&view)) texts << l->text();
    EXPECT_FALSE(texts.contains(QStringLiteral("Duration Format")));
    clickButton(view.cancelButton());
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("cancel")});
    // Two types were clicked, but after cancelling no default may have reached the copies.
    EXPECT_FALSE(copies.defaultColCfg);
}

TEST(SheetConfigViews, FactoriesBuildThePanels)
{
    // The factories are shared by the whole process. Emptying them first proves that the
    // registration fills them, and emptying them at the end keeps them from later tests.
    SheetCfgPanels::setFactories(nullptr, nullptr);
    SheetConfigViews::registerFactories();
    ASSERT_TRUE(SheetCfgPanels::colFactory());
    ASSERT_TRUE(SheetCfgPanels::tabFactory());
    SheetColCfgCopies colCopies;
    SheetTabCfgCopies tabCopies;
    CallLog log;
    // The host owns both panels as their parent. Declared after the copies and the log, it is
    // destroyed first and takes the panels along while their data still exists.
    QWidget host;
    QWidget* col = SheetCfgPanels::colFactory()(colInputs(&colCopies, &log), &host);
    QWidget* tab = SheetCfgPanels::tabFactory()(tabInputs(&tabCopies, &log), &host);
    EXPECT_NE(qobject_cast<SheetColCfgView*>(col), nullptr);
    EXPECT_NE(qobject_cast<SheetTabCfgView*>(tab), nullptr);
    EXPECT_EQ(col->parent(), &host);
    SheetCfgPanels::setFactories(nullptr, nullptr);
}

// The editor drops a panel while its pop-overs are open (a confirm elsewhere, a tab switch).
TEST(SheetCfgPanels, ClosingWithPopoversOpen)
{
    SheetColCfgCopies colCopies;
    colCopies.colType = SheetColType::select;
    colCopies.selectOpts = SheetSelectOpt::defaultOpts();
    CallLog log;
    // Created on the heap so that it can be deleted at a chosen moment, with the pop-over still
    // open.
    auto* col = new SheetColCfgView(colInputs(&colCopies, &log));
    col->resize(320, 900);
    col->show();
    clickButton(col->typeFmt()->optionSwatch(1));
    ASSERT_TRUE(col->typeFmt()->colorPopover()->isVisible());
    delete col;

    SheetTabCfgCopies tabCopies;
    tabCopies.anchorDate = QDate(2024, 3, 5);
    auto* tab = new SheetTabCfgView(tabInputs(&tabCopies, &log));
    tab->resize(320, 1200);
    tab->show();
    clickButton(tab->autoDateSwitch());
    clickButton(tab->calendarButton());
    ASSERT_TRUE(tab->calendarPopover()->isVisible());
    delete tab;
    // Dropping a panel is neither a confirm nor a cancel, so its destruction must not call back
    // into the editor.
    EXPECT_TRUE(log.calls.isEmpty());
}

namespace {

// The column panel of a number column in the given format, and the tab panel.
struct BothPanels {
    // The lambda finishes the column copies within the initializer, before the column panel
    // further down is built from them.
    explicit BothPanels(SheetFmtCat cat) : colCopies([cat] {
        SheetColCfgCopies c;
        c.colType = SheetColType::number;
        c.fmt.cat = cat;
        return c;
    }()) {}
    // The panels read their copies as they are built, so the copies come first.
    SheetColCfgCopies colCopies;
    SheetTabCfgCopies tabCopies = [] {
        SheetTabCfgCopies c;
        c.anchorDate = QDate(2024, 3, 5);
        return c;
    }();
    // Both panels record into this one log. It stands before them because their inputs take its
    // address, and members are destroyed in reverse order, so it also outlives them.
    CallLog log;
    SheetColCfgView col{colInputs(&colCopies, &log)};
    SheetTabCfgView tab{tabInputs(&tabCopies, &log)};
};

}  // namespace

TEST(SheetColCfgView, TheRulePreviewReadsOnItsFillInTheDarkAppearance)
{
    // A new rule's pale fill with no text colour: the preview shows the text that reads on that
    // fill, as the grid will, not the dark appearance's white.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    SheetColCfgCopies copies;
    CallLog log;
    SheetColCfgView view(colInputs(&copies, &log));
    view.setPalette(dark);
    view.resize(320, 900);
    view.show();
    clickButton(view.addRuleButton());
    SheetCondRuleEditView* editor = view.ruleEditor();
    ASSERT_NE(editor, nullptr);
    // The palette is set on the editor itself too, since a separate window does not take over its
    // parent's palette by default.
    editor->setPalette(dark);
    QApplication::processEvents();
    // A QColor made from a plain RGB number is fully opaque, so the missing alpha digits do not
    // matter in this comparison.
    EXPECT_EQ(editor->preview()->property("bgColor").value<QColor>(), QColor(0xFFCCCC));
    EXPECT_EQ(editor->preview()->property("textColor").value<QColor>(), QColor(Qt::black));
    clickButton(editor->cancelButton());
}

TEST(SheetCfgPanels, DrawInTheDarkAppearance)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    BothPanels panels(SheetFmtCat::currency);
    // The casts give both pointers the same type, which the braced list needs for the loop.
    for (QWidget* w : {static_cast<QWidget*>(&panels.col), static_cast<QWidget*>(&panels.tab)}) {
        w->setPalette(dark);
        w->resize(320, 1000);
        w->show();
        // Passes as soon as one sampled pixel differs from the top left one, so it catches a blank
        // panel but says nothing about contrast.
        EXPECT_TRUE(sheetcfgtest::drawsSomething(*w));
    }
}

// Buttons whose faces were glyphs a font may lack (cross, check mark, minus, calendar, trash can,
// the type symbols) draw them instead, keep their names, and the bottom bar's draw theirs in white
// on the coloured fill.
TEST(SheetCfgPanels, SymbolButtonsAreDrawnAndNamed)
{
    BothPanels panels(SheetFmtCat::number);
    SheetColCfgView& col = panels.col;
    SheetTabCfgView& tab = panels.tab;
    SheetCfgWidgets::TypeFmtGroup* g = col.typeFmt();
    QList<std::pair<QAbstractButton*, QString>> table{
        {col.cancelButton(), QStringLiteral("Cancel")},
        {col.applyButton(), QStringLiteral("Apply")},
        {col.addRuleButton(), QStringLiteral("Add Rule")},
        {col.insertColButton(), QStringLiteral("Insert Column After")},
        {col.deleteColButton(), QStringLiteral("Delete Column")},
        {g->decimalsDown(), QStringLiteral("Fewer Decimal Places")},
        {g->decimalsUp(), QStringLiteral("More Decimal Places")},
        {g->startRowDown(), QStringLiteral("Earlier Start Row")},
        {g->startRowUp(), QStringLiteral("Later Start Row")},
        {g->addOptionButton(), QStringLiteral("Add Option")},
        {tab.rowHeightDown(), QStringLiteral("Decrease Row Height")},
        {tab.rowHeightUp(), QStringLiteral("Increase Row Height")},
        {tab.fontSizeDown(), QStringLiteral("Decrease Font Size")},
        {tab.fontSizeUp(), QStringLiteral("Increase Font Size")},
        {tab.autoDateStartRowDown(), QStringLiteral("Earlier Start Row")},
        {tab.autoDateStartRowUp(), QStringLiteral("Later Start Row")},
        {tab.calendarButton(), QStringLiteral("Choose Start Date")},
        {tab.cancelButton(), QStringLiteral("Cancel")},
        {tab.confirmButton(), QStringLiteral("Apply")},
    };
    // Adds a button for every column type, so a new type is checked here without touching the
    // table.
    for (SheetColType t : allCases<SheetColType>()) table.append({g->typeButton(t), SheetCfgEdit::typeLabel(t)});
    // Comparing joined text with an empty string, instead of testing for emptiness, makes a
    // failure print the entries concerned.
    EXPECT_EQ(mvtest::undrawnFaces(table).join(u'\n').toStdString(), "");
    // A type button names its type in words under the symbol.
    EXPECT_EQ(g->typeButton(SheetColType::date)->text(), SheetCfgEdit::typeLabel(SheetColType::date));

    for (QToolButton* bar : {col.cancelButton(), col.applyButton(), tab.cancelButton(), tab.confirmButton()}) {
        const QImage face = bar->icon().pixmap(32).toImage();
        // Starts fully transparent, and the search keeps the pixel with the highest alpha. Soft
        // edges and the clear background are thereby passed over in favour of the symbol's solid
        // ink.
        QRgb inkiest = 0;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                if (qAlpha(face.pixel(x, y)) > qAlpha(inkiest)) inkiest = face.pixel(x, y);
        // White has a grey value of 255, and 240 leaves a little room. An empty icon leaves the
        // starting value with grey 0, so it fails as well.
        EXPECT_GE(qGray(inkiest), 240) << bar->accessibleName().toStdString();
    }
}
