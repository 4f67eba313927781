/*
 * Checks the keyboard shortcut table from notation to key event. Chords are written with Mac
 * symbols, parsed into modifiers and a key, folded into Qt modifiers for a platform, and then
 * matched against events or rendered as hints. The platform is passed as an argument, so both
 * mappings are tested on whichever system runs the tests. One test walks the whole table and looks
 * for chords that would compete for the same keys.
 */
#include "Platform/KeyMap.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <string>

using namespace KeyMap;

TEST(KeyMap, ParsesDesignedNotation)
{
    struct Case {
        const char16_t* text;
        Chord want;
    };
    // A lower-case letter gives the same key as a capital. Empty text, a modifier without a key,
    // an unmapped letter and two letters in a row all give the default chord instead of a partial
    // one.
    const Case cases[] = {
        {u"⇧⌘T", {Command | Shift, Qt::Key_T}},
        {u"⌃⌘1", {Command | Control, Qt::Key_1}},
        {u"⌘[", {Command, Qt::Key_BracketLeft}},
        {u"⌥⌘←", {Command | Option, Qt::Key_Left}},
        {u"⎋", {NoMod, Qt::Key_Escape}},
        {u"⌘f", {Command, Qt::Key_F}},
        {u"⌘F5", {Command, Qt::Key_F5}},
        {u"⌘Tab", {Command, Qt::Key_Tab}},
        {u"", {}},
        {u"⌘", {}},
        {u"⌘é", {}},
        {u"⌘xy", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(QStringView(c.text)), c.want) << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(KeyMap, FoldsModifiersPerPlatform)
{
    struct Case {
        Mods mods;
        Qt::KeyboardModifiers mac;
        Qt::KeyboardModifiers linux;
    };
    // Qt on macOS reports the Command key as ControlModifier and the Control key as MetaModifier,
    // hence the mac column. On Linux both Control and Option fold to Alt, so two chords that
    // differ on a Mac can become the same there.
    const Case cases[] = {
        {Command, Qt::ControlModifier, Qt::ControlModifier},
        {Control, Qt::MetaModifier, Qt::AltModifier},
        {Option, Qt::AltModifier, Qt::AltModifier},
        {Control | Command, Qt::MetaModifier | Qt::ControlModifier, Qt::ControlModifier | Qt::AltModifier},
        {Shift | Command, Qt::ShiftModifier | Qt::ControlModifier, Qt::ShiftModifier | Qt::ControlModifier},
        {NoMod, Qt::NoModifier, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platformModifiers(c.mods, Platform::MacOS), c.mac) << c.mods;
        EXPECT_EQ(platformModifiers(c.mods, Platform::Linux), c.linux) << c.mods;
    }
    // The keypad flag describes where a key sits and is ignored in the comparison, while an extra
    // Shift makes it fail.
    EXPECT_TRUE(modsAre(Qt::AltModifier | Qt::KeypadModifier, Control, Platform::Linux));
    EXPECT_FALSE(modsAre(Qt::AltModifier | Qt::ShiftModifier, Control, Platform::Linux));
}

TEST(KeyMap, EveryNamedChordReadsAndNoLiveChordsCollide)
{
    // A "window" chord is live everywhere; other chords only within their own context.
    const auto contextOf = [](const char* id) {
        const std::string s = id;
        // The context is the part before the first dot: "window.sectionNotes" gives "window". An
        // id without a dot is its own context.
        return s.substr(0, s.find('.'));
    };
    const auto entries = table();
    for (Platform p : {Platform::MacOS, Platform::Linux}) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& a = entries[i];
            ASSERT_TRUE(designedChord(a.id).isValid()) << a.id;
            ASSERT_FALSE(sequence(a.id, p).isEmpty()) << a.id;
            if (a.linuxChord) {
                EXPECT_TRUE(a.why) << a.id << " needs a reason for its Linux chord";
            }
            // Starting at i + 1 compares each pair once and keeps an entry from being compared
            // with itself.
            for (size_t j = i + 1; j < entries.size(); ++j) {
                const Entry& b = entries[j];
                // Sequences are compared after folding, so a clash that exists on one platform
                // alone is still found.
                if (sequence(a.id, p) != sequence(b.id, p)) continue;
                const bool live = contextOf(a.id) == contextOf(b.id) || contextOf(a.id) == "window" ||
                                  contextOf(b.id) == "window";
                EXPECT_FALSE(live) << a.id << " and " << b.id << " share "
                                   << hint(sequence(a.id, p)).toStdString();
            }
        }
    }
}

TEST(KeyMap, MatchesKeyEventsAndRendersNativeHints)
{
    const QKeySequence reopen = sequence("window.reopenClosedTab", Platform::Linux);
    QKeyEvent shiftCtrlT(QEvent::KeyPress, Qt::Key_T, Qt::ShiftModifier | Qt::ControlModifier, QStringLiteral("T"));
    QKeyEvent ctrlT(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier, QStringLiteral("t"));
    EXPECT_TRUE(matches(shiftCtrlT, reopen));
    EXPECT_FALSE(matches(ctrlT, reopen));

    // The event carries no text, so the match has to come from the key and modifiers: Ctrl+Alt
    // with 2 is the passwords section, and the notes section is on 1.
    QKeyEvent sections(QEvent::KeyPress, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(matches(sections, "window.sectionPasswords", Platform::Linux));
    EXPECT_FALSE(matches(sections, "window.sectionNotes", Platform::Linux));

    // Qt delivers Shift+Tab as Key_Backtab, so the matcher has to treat that event as Tab with
    // Shift.
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(matches(backtab, QKeySequence(QKeyCombination(Qt::ShiftModifier, Qt::Key_Tab))));

    EXPECT_EQ(hint("menu.save", Platform::Linux), QStringLiteral("Ctrl+S"));
    EXPECT_EQ(hint("window.sectionNotes", Platform::Linux), QStringLiteral("Ctrl+Alt+1"));
    // An unknown id gives an empty sequence, so a misspelt name shows up as a missing shortcut.
    EXPECT_TRUE(sequence("no.such", Platform::Linux).isEmpty());
}
