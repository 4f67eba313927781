// Edit asked for while a tab's item is on its way: which key presses the pane takes for it, and
// that it keeps the typed ones in order for the editor.

#include "Tabs/EditAskedWhileLoading.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace {

using Take = EditAskedWhileLoading::Take;

QKeyEvent press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
{
    return QKeyEvent(QEvent::KeyPress, key, mods, text);
}

}  // namespace

TEST(EditAskedWhileLoading, TakesTheEditChordOnALoadingTabAndThenWhatIsTypedForIt)
{
    EditAskedWhileLoading asked;
    const QKeyEvent edit = press(Qt::Key_E, Qt::ControlModifier, QStringLiteral("\x05"));
    const QKeyEvent letter = press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // Nothing asked yet: the chord counts only on a tab that still loads; typing is not taken.
    EXPECT_EQ(asked.take(edit, QStringLiteral("note_1"), false, false), Take::pass);
    EXPECT_EQ(asked.take(letter, QStringLiteral("note_1"), true, false), Take::pass);
    ASSERT_EQ(asked.take(edit, QStringLiteral("note_1"), true, false), Take::ask);
    asked.apply(Take::ask, edit, QStringLiteral("note_1"));
    ASSERT_EQ(asked.tabId(), std::optional<QString>(QStringLiteral("note_1")));

    const struct {
        const char* what;
        QKeyEvent key;
        QString tab;
        bool loading, editing;
        Take take;
    } cases[] = {
        {"a letter", press(Qt::Key_A, Qt::NoModifier, "a"), "note_1", true, false, Take::keep},
        {"a capital", press(Qt::Key_B, Qt::ShiftModifier, "B"), "note_1", true, false, Take::keep},
        {"a space, with the view up", press(Qt::Key_Space, Qt::NoModifier, " "), "note_1", false, false, Take::keep},
        {"Return", press(Qt::Key_Return, Qt::NoModifier, "\r"), "note_1", true, false, Take::keep},
        {"Backspace", press(Qt::Key_Backspace, Qt::NoModifier, "\b"), "note_1", true, false, Take::keep},
        {"Ctrl+E again", press(Qt::Key_E, Qt::ControlModifier), "note_1", true, false, Take::ask},
        {"Escape", press(Qt::Key_Escape), "note_1", true, false, Take::cancel},
        {"Tab", press(Qt::Key_Tab, Qt::NoModifier, "\t"), "note_1", true, false, Take::pass},
        {"an arrow", press(Qt::Key_Down), "note_1", true, false, Take::pass},
        {"a chord", press(Qt::Key_S, Qt::ControlModifier, "\x13"), "note_1", true, false, Take::pass},
        {"a letter on another tab", press(Qt::Key_A, Qt::NoModifier, "a"), "note_2", true, false, Take::pass},
        {"a letter once the editor is up", press(Qt::Key_A, Qt::NoModifier, "a"), "note_1", false, true, Take::pass},
    };
    for (const auto& c : cases) EXPECT_EQ(asked.take(c.key, c.tab, c.loading, c.editing), c.take) << c.what;

    // Kept in the order typed; asked again, the edit keeps them; given up, they go.
    for (const char* text : {"x", "y", "z"}) asked.apply(Take::keep, press(Qt::Key_X, Qt::NoModifier, QString::fromLatin1(text)), QStringLiteral("note_1"));
    asked.apply(Take::ask, edit, QStringLiteral("note_1"));
    const std::vector<std::unique_ptr<QKeyEvent>> kept = asked.finish();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]->text() + kept[1]->text() + kept[2]->text(), QStringLiteral("xyz"));
    EXPECT_FALSE(asked.tabId());
    EXPECT_TRUE(asked.finish().empty());

    asked.apply(Take::ask, edit, QStringLiteral("note_3"));
    asked.apply(Take::keep, letter, QStringLiteral("note_3"));
    asked.apply(Take::cancel, press(Qt::Key_Escape), QStringLiteral("note_3"));
    EXPECT_FALSE(asked.tabId());
    EXPECT_TRUE(asked.finish().empty()) << "Escape keeps nothing";
}
