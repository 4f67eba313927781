/*
 * Drives the column settings view model with a plain struct of editable copies and a call log,
 * both handed over through colInputs, and reads the outcome back from those two. The view model
 * writes through the pointer it gets, so the copies are declared before it and must outlive it,
 * and a test may change them directly between calls. Two kinds of edit are held back first: a rule
 * draft lands in ruleEditorClosed after confirmRuleEditor, and typed allowed values land in
 * commitAllowedList or apply. hasChanges compares with the snapshot of the first opened(), so
 * setup that belongs to the baseline has to come before that call. The rules in the SheetCfgEdit
 * namespace are also checked directly, without a view model.
 */
#include "SheetCfgTestKit.h"

#include "Sheets/Config/SheetCfgEdit.h"
#include "Sheets/Config/SheetColCfgVM.h"

#include <gtest/gtest.h>

using sheetcfgtest::CallLog;
using sheetcfgtest::colInputs;

namespace {

// Sets the type alone and leaves the format at its default. Going through selectType instead would
// also set the category, so tests that need a matching category assign it themselves.
SheetColCfgCopies colCopiesOf(SheetColType type)
{
    SheetColCfgCopies c;
    c.colType = type;
    return c;
}

}  // namespace

// Indices count from zero, so 25 is Z and 26 is AA. An unbroken run is shortened to its first and
// last letter, even for two columns. One gap makes the title list every column: {3, 0, 2} gives
// "A, C, D", with C and D not joined. QSet has no order, so the view model has to sort before it
// looks for a run.
TEST(SheetColCfgVM, TitleNamesTheColumns)
{
    const struct {
        QSet<int> cols;
        const char* title;
    } cases[] = {
        {{2}, "Column Settings C"},         {{0, 1, 2}, "Column Settings A–C"}, {{0, 2}, "Column Settings A, C"},
        {{25, 26}, "Column Settings Z–AA"}, {{3, 0, 2}, "Column Settings A, C, D"}, {{}, "Column Settings "},
    };
    for (const auto& c : cases) {
        SheetColCfgCopies copies;
        CallLog log;
        SheetColCfgVM vm(colInputs(&copies, &log, c.cols));
        // The titles hold an en dash, which is outside Latin-1, so the literal has to be read as
        // UTF-8.
        EXPECT_EQ(vm.title(), QString::fromUtf8(c.title));
    }
}

TEST(SheetColCfgVM, ApplyButtonFollowsTheValuesNotTheEdits)
{
    SheetColCfgCopies copies = colCopiesOf(SheetColType::number);
    copies.fmt.cat = SheetFmtCat::number;
    CallLog log;
    SheetColCfgVM vm(colInputs(&copies, &log));
    vm.opened();
    EXPECT_FALSE(vm.hasChanges());
    // Decimals are absent here and count as 2, so this step stores 3.
    vm.stepDecimals(1);
    EXPECT_TRUE(vm.hasChanges());
    vm.stepDecimals(-1);  // decimals now 2, stored: differs from absent
    EXPECT_TRUE(vm.hasChanges());
    // Clearing the field directly, with no call to the view model, is enough to make the values
    // equal again. hasChanges therefore has to compare on each call and cannot rest on a flag set
    // by the edits.
    copies.fmt.decimals.reset();
    EXPECT_FALSE(vm.hasChanges());
    // Unlike decimals, the start row returns to its old state: absent steps up to 2, and 2 steps
    // down to absent, not to a stored 1.
    vm.stepStartRowUp();
    EXPECT_TRUE(vm.hasChanges());
    vm.stepStartRowDown();
    EXPECT_FALSE(vm.hasChanges());
    // A later opening call keeps the first snapshot.
    vm.stepStartRowUp();
    // If this call took a new snapshot, start row 2 would become the baseline and the next check
    // would report no change.
    vm.opened();
    EXPECT_TRUE(vm.hasChanges());
}

// Each row gives one column type and the sections it shows. Number is the one type with two
// sections, checkbox has none, and date shares the general format section with number but not the
// number format.
TEST(SheetColCfgVM, SectionsFollowTheType)
{
    const struct {
        SheetColType type;
        bool link, numberFormat, format, duration, options;
    } cases[] = {
        {SheetColType::text, true, false, false, false, false},
        {SheetColType::number, false, true, true, false, false},
        {SheetColType::checkbox, false, false, false, false, false},
        {SheetColType::date, false, false, true, false, false},
        {SheetColType::select, false, false, false, false, true},
        {SheetColType::timer, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SheetColCfgCopies copies = colCopiesOf(c.type);
        CallLog log;
        SheetColCfgVM vm(colInputs(&copies, &log));
        EXPECT_EQ(vm.showsLink(), c.link) << caseName(c.type).toStdString();
        EXPECT_EQ(vm.showsNumberFormat(), c.numberFormat) << caseName(c.type).toStdString();
        EXPECT_EQ(vm.showsFormat(), c.format) << caseName(c.type).toStdString();
        EXPECT_EQ(vm.showsDuration(), c.duration) << caseName(c.type).toStdString();
        EXPECT_EQ(vm.showsSelectOpts(), c.options) << caseName(c.type).toStdString();
    }
}

// Switching to another type replaces the whole format with a fresh one that carries only the
// category of the new type. The option list follows its own rules and can outlive a type that does
// not show it.
TEST(SheetColCfgVM, TypeChangesResetFormatAndOptions)
{
    SheetColCfgCopies copies = colCopiesOf(SheetColType::number);
    copies.fmt.cat = SheetFmtCat::currency;
    copies.fmt.currCode = QStringLiteral("EUR");
    copies.fmt.decimals = 4;
    copies.fmt.negStyle = SheetNegStyle::redParens;
    copies.fmt.isLink = true;
    CallLog log;
    SheetColCfgVM vm(colInputs(&copies, &log));

    // A full copy, so the check covers every field of the format, not just the category.
    const SheetFmt before = copies.fmt;
    vm.selectType(SheetColType::number);  // the current type: nothing changes
    EXPECT_EQ(copies.fmt, before);

    vm.selectType(SheetColType::date);
    EXPECT_EQ(copies.fmt.cat, SheetFmtCat::date);
    // The detour through date has already dropped EUR, the 4 decimals, the negative style and the
    // link. The result must equal a format in which nothing but the category is set.
    vm.selectType(SheetColType::number);
    SheetFmt plain;
    plain.cat = SheetFmtCat::number;
    EXPECT_EQ(copies.fmt, plain);
    // Two decimals are shown although the field is absent, as the comparison with plain just
    // proved.
    EXPECT_EQ(SheetCfgEdit::shownDecimals(copies.fmt), 2);

    vm.selectType(SheetColType::timer);
    EXPECT_EQ(copies.fmt.cat, SheetFmtCat::duration);
    EXPECT_FALSE(copies.fmt.durationFmt);

    // Select fills an empty list, keeps a filled one; checkbox and timer empty it.
    vm.selectType(SheetColType::select);
    EXPECT_EQ(copies.selectOpts, SheetSelectOpt::defaultOpts());
    copies.selectOpts = {{QStringLiteral("Mine"), QStringLiteral("#000000")}};
    // Text does not show the options but keeps them, so the way back to select finds "Mine" and
    // does not fill in the defaults.
    vm.selectType(SheetColType::text);
    EXPECT_EQ(copies.fmt.cat, SheetFmtCat::auto_);
    EXPECT_EQ(copies.selectOpts.size(), 1);
    vm.selectType(SheetColType::select);
    // value(0) yields a default option when the list is too short, so a missing row fails the
    // comparison, where operator[] would be out of range.
    EXPECT_EQ(copies.selectOpts.value(0).label, QStringLiteral("Mine"));
    vm.selectType(SheetColType::checkbox);
    EXPECT_TRUE(copies.selectOpts.isEmpty());
}

// A category change keeps the other format fields and only alters which of them are shown. The
// exception is a missing currency code, which accounting fills in.
TEST(SheetColCfgVM, CategoriesAndNumberOptions)
{
    SheetColCfgCopies copies = colCopiesOf(SheetColType::number);
    copies.fmt.cat = SheetFmtCat::number;
    copies.fmt.currCode = QStringLiteral("JPY");
    CallLog log;
    SheetColCfgVM vm(colInputs(&copies, &log));

    vm.selectCategory(SheetFmtCat::currency);
    EXPECT_EQ(copies.fmt.currCode, QStringLiteral("JPY"));
    EXPECT_TRUE(SheetCfgEdit::showsCurrency(copies.fmt));
    // JPY stays stored while percent hides it, so a later return to currency can show it again.
    vm.selectCategory(SheetFmtCat::percent);
    EXPECT_EQ(copies.fmt.currCode, QStringLiteral("JPY"));
    EXPECT_FALSE(SheetCfgEdit::showsCurrency(copies.fmt));
    EXPECT_FALSE(SheetCfgEdit::showsThousandSep(copies.fmt));
    vm.selectCategory(SheetFmtCat::scientific);
    EXPECT_FALSE(SheetCfgEdit::showsThousandSep(copies.fmt));
    // With the code cleared, accounting has nothing to keep and falls back to USD.
    copies.fmt.currCode.reset();
    vm.selectCategory(SheetFmtCat::accounting);
    EXPECT_EQ(copies.fmt.currCode, QStringLiteral("USD"));
    EXPECT_TRUE(SheetCfgEdit::showsThousandSep(copies.fmt));

    // Decimals: absent shows 2 and stores nothing until stepped; held to 0...10.
    EXPECT_FALSE(copies.fmt.decimals);
    // The step starts from the shown 2, not from zero, so the first stored value is 1. The next
    // two steps give 0 and then 0 again, held at the lower end.
    vm.stepDecimals(-1);
    EXPECT_EQ(copies.fmt.decimals, 1);
    vm.stepDecimals(-1);
    vm.stepDecimals(-1);
    EXPECT_EQ(copies.fmt.decimals, 0);
    // Twelve steps from 0 would reach 12; the upper limit stops them at 10.
    for (int i = 0; i < 12; ++i) vm.stepDecimals(1);
    EXPECT_EQ(copies.fmt.decimals, 10);

    // Link: on stores true, off stores nothing.
    vm.setLink(true);
    EXPECT_EQ(copies.fmt.isLink, true);
    vm.setLink(false);
    // Off clears the field instead of storing false, so the format is equal again to one that
    // never had a link.
    EXPECT_FALSE(copies.fmt.isLink.has_value());

    // Date categories: only the category changes.
    SheetColCfgCopies date = colCopiesOf(SheetColType::date);
    date.fmt.cat = SheetFmtCat::date;
    date.fmt.datePattern = QStringLiteral("d MMM y");  // another client's pattern stays
    SheetColCfgVM dvm(colInputs(&date, &log));
    // The time category hides the date pattern without erasing it, which is why the same pattern
    // is still there after the switch to dateTime.
    dvm.setDateCategory(SheetFmtCat::time);
    EXPECT_TRUE(SheetCfgEdit::showsTimePattern(date.fmt));
    EXPECT_FALSE(SheetCfgEdit::showsDatePattern(date.fmt));
    dvm.setDateCategory(SheetFmtCat::dateTime);
    EXPECT_TRUE(SheetCfgEdit::showsTimePattern(date.fmt) && SheetCfgEdit::showsDatePattern(date.fmt));
    EXPECT_EQ(date.fmt.datePattern, QStringLiteral("d MMM y"));
}

// Covers the option list and the colour pop-over that refers to it by row index. The index is not
// tied to an option, so after a deletion it can point at a different row or past the end.
TEST(SheetColCfgVM, SelectOptionsStayInsideTheList)
{
    SheetColCfgCopies copies = colCopiesOf(SheetColType::select);
    CallLog log;
    SheetColCfgVM vm(colInputs(&copies, &log));
    vm.addOption();
    // The colour of a new option is chosen by the number of options before it: the first colour
    // for an empty list, the fourth for the three defaults.
    EXPECT_EQ(copies.selectOpts.value(0), (SheetSelectOpt{QString(), QStringLiteral("#4ECDC4")}));
    copies.selectOpts = SheetSelectOpt::defaultOpts();
    vm.addOption();
    EXPECT_EQ(copies.selectOpts.value(3).color, QStringLiteral("#F7DC6F"));
    while (copies.selectOpts.size() < 8) vm.addOption();
    // The list holds eight options at this point, and the ninth gets the colour of the first
    // again, so the choice wraps around after eight.
    vm.addOption();
    EXPECT_EQ(copies.selectOpts.value(8).color, QStringLiteral("#4ECDC4"));

    // Colour by count, not by the colours in use.
    copies.selectOpts = SheetSelectOpt::defaultOpts();
    // Removing one of three leaves two, so the next option takes the third colour, whichever row
    // was deleted.
    vm.removeOption(0);
    vm.addOption();
    EXPECT_EQ(copies.selectOpts.value(2).color, QStringLiteral("#45B7D1"));

    // Names are kept exactly as typed.
    vm.renameOption(0, QStringLiteral("  a "));
    // Two rows may carry the same name and a row may have an empty one; the list refuses neither.
    vm.renameOption(1, QStringLiteral("  a "));
    vm.renameOption(2, QString());
    EXPECT_EQ(copies.selectOpts.value(0).label, QStringLiteral("  a "));
    EXPECT_EQ(copies.selectOpts.value(1).label, QStringLiteral("  a "));
    EXPECT_EQ(copies.selectOpts.value(2).label, QString());

    // The pop-over: toggles per row, moves between rows, closes on a pick.
    vm.toggleColorPop(1);
    EXPECT_EQ(vm.colorPopIdx(), 1);
    vm.toggleColorPop(1);
    EXPECT_FALSE(vm.colorPopIdx());
    vm.toggleColorPop(0);
    // There is a single index, so opening row 2 closes row 0 without a separate toggle.
    vm.toggleColorPop(2);
    EXPECT_EQ(vm.colorPopIdx(), 2);
    vm.pickOptionColor(2, QStringLiteral("#BB8FCE"));
    EXPECT_EQ(copies.selectOpts.value(2).color, QStringLiteral("#BB8FCE"));
    EXPECT_FALSE(vm.colorPopIdx());

    // Deleting another row leaves the index; deleting the row it names leaves no open pop-over
    // past the end, and edits from rows that are gone touch nothing.
    vm.toggleColorPop(2);
    // The option that was in row 2 moves to row 1, but the index stays 2. colorPopIdx returns that
    // raw number, while openColorPopRow checks it against the current size and is empty, so code
    // that reads the row needs the latter.
    vm.removeOption(0);
    EXPECT_EQ(vm.colorPopIdx(), 2);
    EXPECT_FALSE(vm.openColorPopRow());  // two options left: row 2 is gone
    // Holds the two remaining options by value, so the five edits below can be compared with the
    // state before them. They cover an index equal to the size as well as a negative one.
    const QList<SheetSelectOpt> left = copies.selectOpts;
    vm.renameOption(2, QStringLiteral("x"));
    vm.pickOptionColor(2, QStringLiteral("#ABEBC6"));
    vm.removeOption(2);
    vm.removeOption(-1);
    vm.renameOption(-1, QStringLiteral("x"));
    EXPECT_EQ(copies.selectOpts, left);
    vm.toggleColorPop(1);
    // Deletes the very row whose pop-over is open, then the last one, so the list ends up empty
    // with no open row.
    vm.removeOption(1);
    vm.removeOption(0);
    EXPECT_TRUE(copies.selectOpts.isEmpty());
    EXPECT_FALSE(vm.openColorPopRow());
}

// An absent start row means row 1. Stepping down from 2 goes back to absent, while a stored 1 is
// left as it is. The upper limit is 500, yet a larger stored value is not pulled in: 600 cannot go
// up, and one step down gives 599, not 500.
TEST(SheetColCfgVM, FormatStartRowSteps)
{
    using namespace SheetCfgEdit;
    const struct {
        std::optional<int> from;
        bool canDown, canUp, allRows;
        std::optional<int> down, up;
        const char* label;
    } cases[] = {
        {std::nullopt, false, true, true, std::nullopt, 2, "Row 1"},
        {1, false, true, true, 1, 2, "Row 1"},
        {2, true, true, false, std::nullopt, 3, "Row 2"},
        {3, true, true, false, 2, 4, "Row 3"},
        {499, true, true, false, 498, 500, "Row 499"},
        {500, true, false, false, 499, 500, "Row 500"},
        {600, true, false, false, 599, 600, "Row 600"},
    };
    for (const auto& c : cases) {
        const std::string what = c.from ? std::to_string(*c.from) : "absent";
        EXPECT_EQ(canStepStartRowDown(c.from), c.canDown) << what;
        EXPECT_EQ(canStepStartRowUp(c.from), c.canUp) << what;
        EXPECT_EQ(startRowCoversAll(c.from), c.allRows) << what;
        EXPECT_EQ(startRowLabel(c.from), QString::fromLatin1(c.label)) << what;
        // Each direction starts from its own copy, so the step down does not shift the start of
        // the step up.
        std::optional<int> d = c.from;
        stepStartRowDown(d);
        EXPECT_EQ(d, c.down) << what;
        std::optional<int> u = c.from;
        stepStartRowUp(u);
        EXPECT_EQ(u, c.up) << what;
    }
}

// A rule is edited as a draft apart from the list. Confirming only hides the editor;
// ruleEditorClosed then writes the draft, either over the rule being edited or at the end of the
// list.
TEST(SheetColCfgVM, RuleListAndEditor)
{
    const struct {
        SheetColType type;
        SheetCondOp first;
        bool takesValue;
    } newRules[] = {
        {SheetColType::text, SheetCondOp::contains, true},  {SheetColType::number, SheetCondOp::gt, true},
        {SheetColType::checkbox, SheetCondOp::isChecked, false}, {SheetColType::date, SheetCondOp::gt, true},
        {SheetColType::select, SheetCondOp::eq, true},       {SheetColType::timer, SheetCondOp::gt, true},
    };
    for (const auto& c : newRules) {
        SheetColCfgCopies copies = colCopiesOf(c.type);
        CallLog log;
        SheetColCfgVM vm(colInputs(&copies, &log));
        vm.addRule();
        EXPECT_TRUE(vm.showRuleEditor());
        // No index means the draft is a new rule and will be appended.
        EXPECT_FALSE(vm.editingRuleIdx());
        EXPECT_EQ(vm.editingRule().op, c.first);
        EXPECT_EQ(vm.editingRule().bgColor, QStringLiteral("#FFCCCC"));
        EXPECT_EQ(SheetCfgEdit::ruleTakesValue(vm.editingRule().op), c.takesValue);
    }
    // A duration is compared like a number, so both types must offer the same operators in the
    // same order.
    EXPECT_EQ(SheetCfgEdit::opsFor(SheetColType::timer), SheetCfgEdit::opsFor(SheetColType::number));

    SheetColCfgCopies copies = colCopiesOf(SheetColType::number);
    CallLog log;
    SheetColCfgVM vm(colInputs(&copies, &log));
    // Cancelled: nothing lands.
    vm.addRule();
    vm.setRuleValue(QStringLiteral("5"));
    vm.cancelRuleEditor();
    // Closing also follows a cancel, so it must tell the two apart and drop the draft with its
    // value 5.
    vm.ruleEditorClosed();
    EXPECT_TRUE(copies.condRules.isEmpty());
    // Confirmed new rule: appended.
    vm.addRule();
    vm.setRuleOp(SheetCondOp::between);
    vm.setRuleValue(QStringLiteral("1"));
    vm.setRuleValue2(QStringLiteral("9"));
    vm.setRuleBold(true);
    vm.confirmRuleEditor();
    EXPECT_FALSE(vm.showRuleEditor());
    EXPECT_TRUE(copies.condRules.isEmpty());  // lands when the editor is gone
    vm.ruleEditorClosed();
    ASSERT_EQ(copies.condRules.size(), 1);
    EXPECT_EQ(SheetCfgEdit::ruleSummary(copies.condRules[0]), QStringLiteral("Between 1 ~ 9"));
    // Operator switched away keeps v2; the summary still shows it.
    vm.editRule(0);
    // The 9 from "between" stays in the draft although "greater than" has no second field. The
    // summary prints each stored value without asking the operator, hence "> 1 ~ 9".
    vm.setRuleOp(SheetCondOp::gt);
    EXPECT_FALSE(SheetCfgEdit::ruleTakesSecondValue(vm.editingRule().op));
    vm.setRuleBold(false);
    vm.confirmRuleEditor();
    vm.ruleEditorClosed();
    ASSERT_EQ(copies.condRules.size(), 1);
    EXPECT_EQ(SheetCfgEdit::ruleSummary(copies.condRules[0]), QStringLiteral("> 1 ~ 9"));
    EXPECT_FALSE(copies.condRules[0].bold.has_value());  // off stores nothing

    // Value fields: empty stores nothing, blanks are kept.
    vm.addRule();
    vm.setRuleValue(QStringLiteral("x"));
    // Empty text clears the value instead of storing an empty string; the two blanks typed next do
    // count as a value.
    vm.setRuleValue(QString());
    EXPECT_FALSE(vm.editingRule().v);
    vm.setRuleValue(QStringLiteral("  "));
    EXPECT_EQ(vm.editingRule().v, QStringLiteral("  "));
    vm.setRuleOp(SheetCondOp::isEmpty);
    // A new rule starts with the background #FFCCCC, so having no colour takes an explicit
    // nullopt.
    vm.setRuleBg(std::nullopt);
    vm.confirmRuleEditor();
    vm.ruleEditorClosed();
    ASSERT_EQ(copies.condRules.size(), 2);
    // Three spaces follow the label: one separator and the two blanks that were typed.
    EXPECT_EQ(SheetCfgEdit::ruleSummary(copies.condRules[1]), QStringLiteral("Is Empty   "));
    EXPECT_FALSE(copies.condRules[1].bgColor);

    // Editing keeps the position; an index no longer in the list appends.
    vm.editRule(0);
    vm.setRuleValue(QStringLiteral("7"));
    vm.confirmRuleEditor();
    vm.ruleEditorClosed();
    EXPECT_EQ(copies.condRules[0].v, QStringLiteral("7"));
    // The draft is a copy, so it survives when both rules are removed while the editor is open. On
    // closing, index 1 no longer exists in the empty list, so the "is empty" rule is appended and
    // becomes row 0.
    vm.editRule(1);
    vm.removeRule(1);
    vm.removeRule(0);
    vm.confirmRuleEditor();
    vm.ruleEditorClosed();
    ASSERT_EQ(copies.condRules.size(), 1);
    EXPECT_EQ(copies.condRules[0].op, SheetCondOp::isEmpty);
    // A second close does not commit twice.
    vm.ruleEditorClosed();
    EXPECT_EQ(copies.condRules.size(), 1);
}

// Validation is optional as a whole. Setting the minimum or the mode needs an existing one, while
// enableValidation and setValidType create it.
TEST(SheetColCfgVM, ValidationSection)
{
    SheetColCfgCopies copies;
    CallLog log;
    SheetColCfgVM vm(colInputs(&copies, &log));
    vm.setValidMin(QStringLiteral("5"));  // ignored while there is no validation
    vm.setValidMode(SheetValidMode::warning);
    EXPECT_FALSE(copies.validation);

    vm.enableValidation();
    ASSERT_TRUE(copies.validation);
    EXPECT_EQ(*copies.validation, SheetValidation{});
    vm.setValidMin(QStringLiteral("5"));
    // Changing the kind keeps the limits, so the 5 typed as a minimum passes from text length to
    // whole number.
    vm.setValidType(SheetValidType::textLen);
    EXPECT_EQ(copies.validation->min, QStringLiteral("5"));
    vm.setValidType(SheetValidType::wholeNum);
    EXPECT_EQ(copies.validation->min, QStringLiteral("5"));
    // Same rule as for rule values: empty text clears the field and a single blank is stored.
    vm.setValidMin(QString());
    EXPECT_FALSE(copies.validation->min);
    vm.setValidMin(QStringLiteral(" "));
    EXPECT_EQ(copies.validation->min, QStringLiteral(" "));
    vm.setValidMsg(QStringLiteral("No"));
    vm.setValidMsg(QString());
    EXPECT_FALSE(copies.validation->msg);
    vm.setValidMode(SheetValidMode::warning);
    EXPECT_EQ(copies.validation->mode, SheetValidMode::warning);

    vm.clearValidation();
    EXPECT_FALSE(copies.validation);
    vm.enableValidation();
    EXPECT_EQ(*copies.validation, SheetValidation{});  // nothing of the cleared one returns

    // Choosing a kind with none present makes a strict one of that kind.
    copies.validation.reset();
    vm.setValidType(SheetValidType::oneOf);
    // The lines below dereference the optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(copies.validation);
    EXPECT_EQ(copies.validation->type, SheetValidType::oneOf);
    EXPECT_EQ(copies.validation->mode, SheetValidMode::strict);
}

TEST(SheetColCfgVM, AllowedValuesKeepTheTypedTextUntilCommitted)
{
    const struct {
        const char* typed;
        std::optional<QStringList> list;
    } parses[] = {
        {"a, b,,c ,", QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"   ", QStringList{QString()}},
        {",", std::nullopt},
        {"", std::nullopt},
        {"\tx\t,y", QStringList{QStringLiteral("x"), QStringLiteral("y")}},
    };
    // Empty pieces are dropped before trimming, not after. "a, b,,c ," splits into "a", " b", "",
    // "c " and "", which leaves three values. Three blanks are not an empty piece, so they survive
    // and are then trimmed to one empty value. A lone comma leaves no pieces and gives no list at
    // all.
    for (const auto& c : parses)
        EXPECT_EQ(SheetCfgEdit::parseAllowedList(QString::fromUtf8(c.typed)), c.list) << c.typed;

    SheetColCfgCopies copies;
    CallLog log;
    SheetColCfgVM vm(colInputs(&copies, &log));
    vm.enableValidation();
    vm.setValidType(SheetValidType::oneOf);
    // Called after the setup, so the new validation is part of the baseline and the change seen
    // below comes from the typed text alone.
    vm.opened();
    // Typing "a," leaves "a," in the field, not "a" re-joined from the list.
    vm.editAllowedList(QStringLiteral("a"));
    vm.editAllowedList(QStringLiteral("a,"));
    EXPECT_EQ(vm.allowedListText(), QStringLiteral("a,"));
    EXPECT_FALSE(copies.validation->list);
    // The list is still absent, so the pending text itself has to count as a change.
    EXPECT_TRUE(vm.hasChanges());
    vm.editAllowedList(QStringLiteral("a, b,"));
    // Parses the pending text into the list and drops it. The field then shows the list joined
    // with a comma and a space, so the trailing comma is gone.
    vm.commitAllowedList();
    EXPECT_EQ(copies.validation->list, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(vm.allowedListText(), QStringLiteral("a, b"));
    // Applying commits what is still being typed.
    vm.editAllowedList(QStringLiteral("a, b, c"));
    vm.apply();
    EXPECT_EQ(copies.validation->list->size(), 3);
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("dismiss")});
    // Cancelling drops it.
    vm.editAllowedList(QStringLiteral("z"));
    // The pending "z" was never parsed, so dropping it is enough: the field shows the three
    // applied values again.
    vm.cancel();
    EXPECT_EQ(copies.validation->list->size(), 3);
    EXPECT_EQ(vm.allowedListText(), QStringLiteral("a, b, c"));
}

// The panel acts on the sheet only through the editor's callbacks, in the order the editor
// expects; the copies stay as they are for the editor to drop or apply.
TEST(SheetColCfgVM, ButtonsCallTheEditor)
{
    using Calls = QStringList;
    // Each row names a button method and the callbacks expected from it, in order. Insert ends
    // with dismiss but delete ends with cancel.
    const struct {
        const char* what;
        void (SheetColCfgVM::*action)();
        bool withDismiss;
        Calls calls;
    } cases[] = {
        {"cancel", &SheetColCfgVM::cancel, true, Calls{QStringLiteral("cancel")}},
        {"apply", &SheetColCfgVM::apply, true, Calls{QStringLiteral("dismiss")}},
        {"insert", &SheetColCfgVM::insertCol, true, Calls{QStringLiteral("insert"), QStringLiteral("dismiss")}},
        {"insert without dismiss", &SheetColCfgVM::insertCol, false, Calls{QStringLiteral("insert")}},
        {"delete", &SheetColCfgVM::deleteCol, true, Calls{QStringLiteral("delete"), QStringLiteral("cancel")}},
    };
    for (const auto& c : cases) {
        SheetColCfgCopies copies = colCopiesOf(SheetColType::number);
        CallLog log;
        SheetColCfgInputs in = colInputs(&copies, &log);
        // A missing dismiss callback must be skipped without stopping the insert that comes before
        // it.
        if (!c.withDismiss) in.onDismiss = nullptr;
        SheetColCfgVM vm(in);
        vm.opened();
        vm.selectCategory(SheetFmtCat::percent);
        // Taken after the edit and compared again after the button, so a cancel that restored the
        // old format would fail here.
        const SheetColCfgVM::Snap edited = vm.currentSnap();
        (vm.*c.action)();
        EXPECT_EQ(log.calls, c.calls) << c.what;
        EXPECT_EQ(vm.currentSnap(), edited) << c.what;
    }

    SheetColCfgCopies copies;
    CallLog log;
    SheetColCfgInputs in = colInputs(&copies, &log);
    in.canDeleteCol = false;
    SheetColCfgVM noDelete(in);
    EXPECT_FALSE(noDelete.showsDelete());
    EXPECT_TRUE(noDelete.showsInsert());
    // The method itself has to refuse, not just the hidden button: the log stays empty.
    noDelete.deleteCol();
    EXPECT_TRUE(log.calls.isEmpty());
    // Insert is offered only when its callback is set, whereas delete also depends on the
    // canDeleteCol flag.
    in.onInsertCol = nullptr;
    in.canDeleteCol = true;
    SheetColCfgVM noInsert(in);
    EXPECT_FALSE(noInsert.showsInsert());
    EXPECT_TRUE(noInsert.showsDelete());
    // Without copies from the editor the panel still works on a stand-in.
    SheetColCfgInputs bare;
    // Neither copies nor callbacks are set here, so apply has to cope with a missing dismiss. The
    // result can only be read through copies(), where select has filled in the three default
    // options.
    SheetColCfgVM standIn(bare);
    standIn.selectType(SheetColType::select);
    standIn.apply();
    EXPECT_EQ(standIn.copies().selectOpts.size(), 3);
}
