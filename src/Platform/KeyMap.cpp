/*
 * Maps shortcut names to key sequences for macOS and Linux, and checks key events against them.
 * Each table row holds a chord in macOS glyphs; a lookup finds the row by id, parses the glyphs
 * into modifiers and a key, and translates the modifiers for the platform, unless the row names
 * its own Linux chord. The resulting QKeySequence feeds both the hint text and the event matching,
 * so what is shown and what is accepted come from the same row. An unknown id or unreadable chord
 * gives an empty sequence, which matches no event. There is no mutable state.
 */
#include "Platform/KeyMap.h"

#include <QKeyEvent>

#include <array>

namespace KeyMap {

namespace {

// Named shortcuts. The id's first component is the context the chord is live in: "window" chords
// are live everywhere, so no other chord may share their platform sequence; chords of one other
// context ("detail", "editor", "sheet", ...) must differ from each other.
//
// A Linux chord is given only where folding the designed modifiers would collide or would take a
// chord that means something else on Linux; `why` says which.
constexpr std::array kTable{
    // Window-wide.
    Entry{"window.reopenClosedTab", "⇧⌘T", nullptr, nullptr},
    Entry{"window.searchFocus", "⌘F", nullptr, nullptr},
    Entry{"window.searchNext", "⌘G", nullptr, nullptr},
    Entry{"window.searchPrevious", "⇧⌘G", nullptr, nullptr},
    Entry{"window.searchClear", "⎋", nullptr, nullptr},
    Entry{"window.sectionNotes", "⌃⌘1", nullptr, nullptr},
    Entry{"window.sectionPasswords", "⌃⌘2", nullptr, nullptr},
    Entry{"window.sectionTags", "⌃⌘3", nullptr, nullptr},
    Entry{"window.sectionSettings", "⌃⌘4", nullptr, nullptr},
    Entry{"window.tagFilter1", "⌃1", nullptr, nullptr},
    Entry{"window.tagFilter2", "⌃2", nullptr, nullptr},
    Entry{"window.tagFilter3", "⌃3", nullptr, nullptr},
    Entry{"window.tagFilter4", "⌃4", nullptr, nullptr},
    Entry{"window.tagFilter5", "⌃5", nullptr, nullptr},
    Entry{"window.tagFilter6", "⌃6", nullptr, nullptr},
    Entry{"window.tagFilter7", "⌃7", nullptr, nullptr},
    Entry{"window.tagFilter8", "⌃8", nullptr, nullptr},
    Entry{"window.tagFilter9", "⌃9", nullptr, nullptr},

    // Menu commands.
    Entry{"menu.save", "⌘S", nullptr, nullptr},
    Entry{"menu.quit", "⌘Q", nullptr, nullptr},
    Entry{"menu.settings", "⌘,", nullptr, nullptr},
    Entry{"menu.newPassword", "⌘T", nullptr, nullptr},

    // Detail area: tabs, panes and in-detail search. The tab commands act in the focused pane
    // only; the page keys only on a read-only view tab while no text field has the focus.
    Entry{"detail.selectTab1", "⌘1", nullptr, nullptr},
    Entry{"detail.selectTab2", "⌘2", nullptr, nullptr},
    Entry{"detail.selectTab3", "⌘3", nullptr, nullptr},
    Entry{"detail.selectTab4", "⌘4", nullptr, nullptr},
    Entry{"detail.selectTab5", "⌘5", nullptr, nullptr},
    Entry{"detail.selectTab6", "⌘6", nullptr, nullptr},
    Entry{"detail.selectTab7", "⌘7", nullptr, nullptr},
    Entry{"detail.selectTab8", "⌘8", nullptr, nullptr},
    Entry{"detail.selectTab9", "⌘9", nullptr, nullptr},
    Entry{"detail.closeTab", "⌘W", nullptr, nullptr},
    Entry{"detail.previousTab", "⇧⌘[", "Ctrl+PgUp",
          "Shift+[ arrives as \"{\" on most layouts, so the folded Ctrl+Shift+[ can never match; Ctrl+PgUp is "
          "the usual previous-tab chord on Linux"},
    Entry{"detail.nextTab", "⇧⌘]", "Ctrl+PgDown",
          "Shift+] arrives as \"}\" on most layouts, so the folded Ctrl+Shift+] can never match; Ctrl+PgDown is "
          "the usual next-tab chord on Linux"},
    Entry{"detail.previousTabAlt", "⌥⌘←", "Ctrl+Shift+Tab",
          "the folded Ctrl+Alt+Left switches workspaces on GNOME and never reaches the window"},
    Entry{"detail.nextTabAlt", "⌥⌘→", "Ctrl+Tab",
          "the folded Ctrl+Alt+Right switches workspaces on GNOME and never reaches the window"},
    Entry{"detail.pageDown", "␣", nullptr, nullptr},
    Entry{"detail.pageUp", "⇧␣", nullptr, nullptr},
    Entry{"detail.pageHome", "⌘↑", nullptr, nullptr},
    Entry{"detail.pageEnd", "⌘↓", nullptr, nullptr},
    Entry{"detail.moveTabToOtherPane", "⌘\\", nullptr, nullptr},
    // The loading card's Cancel and the error card's Close Tab (never shown together).
    Entry{"detail.placeholderClose", "⌘⎋", nullptr, nullptr},
    // The error card's Try Again.
    Entry{"detail.placeholderRetry", "↩", nullptr, nullptr},

    // The phone-authorisation waiting card (shown instead of a tab's content, never together
    // with the tab placeholders).
    Entry{"authCard.cancel", "⌘⎋", nullptr, nullptr},

    // Markdown editor and its toolbar.
    Entry{"editor.bold", "⌘B", nullptr, nullptr},
    Entry{"editor.italic", "⌘I", nullptr, nullptr},
    Entry{"editor.strikethrough", "⇧⌘X", nullptr, nullptr},
    Entry{"editor.underline", "⌘U", nullptr, nullptr},
    Entry{"editor.findReplace", "⌘H", nullptr, nullptr},
    Entry{"editor.findReplaceAlt", "⌥⌘F", nullptr, nullptr},
    Entry{"editor.close", "⌘E", nullptr, nullptr},
    // The editors' Save button names this chord in its hint.
    Entry{"editor.save", "⌘S", nullptr, nullptr},
    Entry{"editor.seedSearch", "⌘D", nullptr, nullptr},
    Entry{"editor.repeatLast", "⌘Y", "Ctrl+Shift+Y", "Ctrl+Y is redo on Linux"},

    // Spreadsheet editor.
    Entry{"sheet.selectAll", "⌘A", nullptr, nullptr},
    Entry{"sheet.copy", "⌘C", nullptr, nullptr},
    Entry{"sheet.cut", "⌘X", nullptr, nullptr},
    Entry{"sheet.paste", "⌘V", nullptr, nullptr},
    Entry{"sheet.fillDown", "⌘D", nullptr, nullptr},
    Entry{"sheet.fillRight", "⌘R", nullptr, nullptr},
    Entry{"sheet.undo", "⌘Z", nullptr, nullptr},
    Entry{"sheet.redo", "⇧⌘Z", nullptr, nullptr},
    Entry{"sheet.edgeUp", "⌘↑", nullptr, nullptr},
    Entry{"sheet.edgeDown", "⌘↓", nullptr, nullptr},
    Entry{"sheet.edgeLeft", "⌘←", nullptr, nullptr},
    Entry{"sheet.edgeRight", "⌘→", nullptr, nullptr},
    Entry{"sheet.extendEdgeUp", "⇧⌘↑", nullptr, nullptr},
    Entry{"sheet.extendEdgeDown", "⇧⌘↓", nullptr, nullptr},
    Entry{"sheet.extendEdgeLeft", "⇧⌘←", nullptr, nullptr},
    Entry{"sheet.extendEdgeRight", "⇧⌘→", nullptr, nullptr},
    Entry{"sheet.firstCell", "⌘Home", nullptr, nullptr},
    Entry{"sheet.lastCell", "⌘End", nullptr, nullptr},
    Entry{"sheet.extendFirstCell", "⇧⌘Home", nullptr, nullptr},
    Entry{"sheet.extendLastCell", "⇧⌘End", nullptr, nullptr},
    // The settings of the selected cell's column (the inspector's chord), as a click on its letter.
    Entry{"sheet.columnSettings", "⌥⌘I", nullptr, nullptr},

    // Lists and item screens.
};

// Each modifier glyph is a single UTF-16 unit, which lets parse() read the prefix one QChar at a
// time.
struct Glyph {
    char16_t ch;
    Mod mod;
};
constexpr std::array kModGlyphs{Glyph{u'⌘', Command}, Glyph{u'⇧', Shift}, Glyph{u'⌥', Option},
                                Glyph{u'⌃', Control}};

// A key written as a glyph or a word rather than as its own character. Several spellings may lead
// to the same key.
struct NamedKey {
    const char16_t* text;
    int key;
};
// Compared with the whole rest of the chord and case-sensitive, so "Tab" is found and "tab" is
// not. "↩" is the main Return key and "⌤" the separate Enter key, and matches() does not treat
// them as equal.
constexpr std::array kNamedKeys{
    NamedKey{u"←", Qt::Key_Left},      NamedKey{u"→", Qt::Key_Right},    NamedKey{u"↑", Qt::Key_Up},
    NamedKey{u"↓", Qt::Key_Down},      NamedKey{u"↩", Qt::Key_Return},   NamedKey{u"⏎", Qt::Key_Return},
    NamedKey{u"⌤", Qt::Key_Enter},     NamedKey{u"⌫", Qt::Key_Backspace}, NamedKey{u"⌦", Qt::Key_Delete},
    NamedKey{u"⎋", Qt::Key_Escape},    NamedKey{u"⇥", Qt::Key_Tab},      NamedKey{u"␣", Qt::Key_Space},
    NamedKey{u"Tab", Qt::Key_Tab},     NamedKey{u"Space", Qt::Key_Space}, NamedKey{u"Esc", Qt::Key_Escape},
    NamedKey{u"Return", Qt::Key_Return}, NamedKey{u"Delete", Qt::Key_Delete},
    NamedKey{u"PageUp", Qt::Key_PageUp}, NamedKey{u"PageDown", Qt::Key_PageDown},
    NamedKey{u"Home", Qt::Key_Home},   NamedKey{u"End", Qt::Key_End},
};

// A linear scan that returns the first row with this id, so a second row with the same id would
// never be reached.
const Entry* find(std::string_view id)
{
    for (const Entry& e : kTable) {
        if (id == e.id) return &e;
    }
    return nullptr;
}

// The modifiers that count in a comparison. Masking with it drops extras such as KeypadModifier,
// so Ctrl with a keypad 1 still equals Ctrl+1.
constexpr Qt::KeyboardModifiers kModMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

// Decided at compile time; every target other than macOS takes the Linux mapping.
Platform current()
{
#ifdef Q_OS_MACOS
    return Platform::MacOS;
#else
    return Platform::Linux;
#endif
}

// Reads leading modifier glyphs in any order, then takes all that is left as one key. "⇧⌘T" gives
// Shift and Command with key 'T'. Anything it can't read gives a default Chord, with the modifiers
// already read thrown away.
Chord parse(QStringView designed)
{
    Chord chord;
    qsizetype i = 0;
    for (; i < designed.size(); ++i) {
        bool isMod = false;
        for (const Glyph& g : kModGlyphs) {
            if (designed[i] == QChar(g.ch)) {
                chord.mods |= g.mod;
                isMod = true;
            }
        }
        // The first character that is no modifier starts the key, so glyphs after it are not read
        // as modifiers.
        if (!isMod) break;
    }
    const QStringView rest = designed.mid(i);
    // Modifiers alone, such as "⌘", make no chord.
    if (rest.isEmpty()) return {};
    for (const NamedKey& n : kNamedKeys) {
        if (rest == QStringView(n.text)) {
            chord.key = n.key;
            return chord;
        }
    }
    // Qt's key codes for printable ASCII equal the upper-case character codes, so 't' and 'T' both
    // become 0x54, which is Qt::Key_T. This test comes before the function keys and takes a lone
    // "F" as the letter.
    if (rest.size() == 1 && rest[0].unicode() < 0x80) {
        chord.key = rest[0].toUpper().unicode();
        return chord;
    }
    if (rest.size() >= 2 && rest[0] == u'F') {
        bool ok = false;
        const int n = rest.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= 35) {
            // Qt numbers F1 to F35 consecutively, so "F5" is Key_F1 + 4. "F36" fails the range
            // check and ends as no chord.
            chord.key = Qt::Key_F1 + n - 1;
            return chord;
        }
    }
    return {};
}

// Translates designed modifiers into Qt's. Shift is the same on both platforms; the rest depends
// on the branch below.
Qt::KeyboardModifiers platformModifiers(Mods mods, Platform platform)
{
    Qt::KeyboardModifiers out;
    if (mods & Shift) out |= Qt::ShiftModifier;
    if (platform == Platform::MacOS) {
        // On macOS Qt reports the Command key as ControlModifier and the Control key as
        // MetaModifier, so these two look swapped but are right.
        if (mods & Command) out |= Qt::ControlModifier;
        if (mods & Control) out |= Qt::MetaModifier;
        if (mods & Option) out |= Qt::AltModifier;
    } else {
        if (mods & Command) out |= Qt::ControlModifier;
        // Control and Option both fold into Alt, so on Linux "⌃1" becomes Alt+1 and "⌃⌘1" becomes
        // Ctrl+Alt+1. Two chords that differ only in Control versus Option would therefore collide
        // there, and one of them needs its own Linux chord.
        if (mods & (Control | Option)) out |= Qt::AltModifier;
    }
    return out;
}

// True only for an exact set of modifiers: an extra Shift in the event makes it false, not just a
// missing one.
bool modsAre(Qt::KeyboardModifiers eventMods, Mods designed, Platform platform)
{
    return (eventMods & kModMask) == platformModifiers(designed, platform);
}

// The purely mechanical translation, which knows nothing of a row's own Linux chord; sequence() is
// where that is applied.
QKeySequence foldedSequence(Chord chord, Platform platform)
{
    if (!chord.isValid()) return {};
    return QKeySequence(QKeyCombination(platformModifiers(chord.mods, platform), Qt::Key(chord.key)));
}

// The span points at a constant array with static storage, so it stays valid for the whole run.
std::span<const Entry> table()
{
    return kTable;
}

// Gives the chord as designed, before any platform mapping. For "editor.repeatLast" that is
// Command+Y, even on Linux.
Chord designedChord(std::string_view id)
{
    const Entry* e = find(id);
    return e ? parse(QString::fromUtf8(e->designed)) : Chord{};
}

// The one place where the row's Linux chord and the folding rule meet; hints and matching by id
// both go through it. On Linux "editor.repeatLast" gives Ctrl+Shift+Y from its row, while
// "menu.save" folds to Ctrl+S.
QKeySequence sequence(std::string_view id, Platform platform)
{
    const Entry* e = find(id);
    if (!e) return {};
    if (platform == Platform::Linux && e->linuxChord) {
        // Linux chords are written in Qt's portable, untranslated notation, so they must use names
        // such as "Ctrl" and "PgUp" and not glyphs.
        return QKeySequence::fromString(QString::fromLatin1(e->linuxChord), QKeySequence::PortableText);
    }
    return foldedSequence(parse(QString::fromUtf8(e->designed)), platform);
}

QString hint(const QKeySequence& seq)
{
    return seq.toString(QKeySequence::NativeText);
}

// The platform argument only picks the chord. Its spelling is Qt's native text for the system the
// program runs on.
QString hint(std::string_view id, Platform platform)
{
    return hint(sequence(id, platform));
}

bool matches(const QKeyEvent& event, const QKeySequence& seq)
{
    // Without this test an unknown id would go on to read a combination that the sequence does not
    // have.
    if (seq.isEmpty()) return false;
    // Only the first combination is compared, so a multi-step sequence would match on its first
    // step alone.
    const QKeyCombination want = seq[0];
    Qt::KeyboardModifiers mods = event.modifiers() & kModMask;
    int key = event.key();
    // Qt usually reports Shift+Tab as Key_Backtab, while the chords here are spelled with Tab.
    // Rewriting the event lets Ctrl+Shift+Tab match "detail.previousTabAlt" on Linux.
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        mods |= Qt::ShiftModifier;
    }
    // parse() stores letters in upper case, so a lower-case code is shifted by 32 to agree: 'a'
    // (97) becomes 'A' (65).
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    return key == want.key() && mods == (want.keyboardModifiers() & kModMask);
}

// Builds the sequence anew from the table on each call. A caller that tests many events against
// one id can keep the result of sequence() and use the other overload.
bool matches(const QKeyEvent& event, std::string_view id, Platform platform)
{
    return matches(event, sequence(id, platform));
}

}  // namespace KeyMap
