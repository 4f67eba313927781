#pragma once

// The one place where the client's keyboard chords become platform key sequences.
//
// Chords are designed with four modifiers: Command, Shift, Option and Control. On macOS they
// map one to one (Qt reports Command as ControlModifier and Control as MetaModifier). On Linux
// Command becomes Ctrl, and Option and Control both become Alt, so Control+Command is Ctrl+Alt.
// Where that folding makes two chords of the same screen collide, or takes a chord Linux users
// know for something else, the named table in KeyMap.cpp gives the Linux chord explicitly.
//
// Every shortcut hint shown to the user is rendered from the same map with the platform's native
// text, so a Linux user reads "Ctrl+S" where the design says "⌘S".

#include <QKeySequence>
#include <QString>
#include <QStringView>

#include <span>
#include <string_view>

class QKeyEvent;

namespace KeyMap {

// Designed modifiers, as bits.
enum Mod : unsigned {
    NoMod = 0,
    Command = 1,
    Shift = 2,
    Option = 4,
    Control = 8,
};
using Mods = unsigned;

enum class Platform { MacOS, Linux };

// The platform this build runs on.
Platform current();

// A designed chord: modifiers and one Qt::Key.
struct Chord {
    Mods mods = NoMod;
    int key = 0;
    bool isValid() const { return key != 0; }
    friend bool operator==(const Chord&, const Chord&) = default;
};

// Reads the designed notation: modifier glyphs (⌘ ⇧ ⌥ ⌃) followed by one key, e.g. "⇧⌘T",
// "⌃⌘1", "⌘[", "⌥⌘←", "⎋". Letters may be given in either case. An unreadable text gives an
// invalid chord.
Chord parse(QStringView designed);

// The platform modifiers of a designed modifier set.
Qt::KeyboardModifiers platformModifiers(Mods mods, Platform platform = current());

// True when an event's modifiers are exactly the designed set on the platform. Keypad and
// group-switch flags are ignored.
bool modsAre(Qt::KeyboardModifiers eventMods, Mods designed, Platform platform = current());

// The platform sequence of a chord by folding its modifiers (no table lookup).
QKeySequence foldedSequence(Chord chord, Platform platform = current());

// One named shortcut of the client.
struct Entry {
    const char* id;        // "window.reopenClosedTab"
    const char* designed;  // designed notation, as parse() reads it
    const char* linuxChord;   // explicit Linux chord in Qt's portable text, or nullptr to fold
    const char* why;       // why the Linux chord differs, or nullptr
};

// Every named shortcut.
std::span<const Entry> table();

// The designed chord of a named shortcut; invalid when the id is unknown.
Chord designedChord(std::string_view id);

// The platform sequence of a named shortcut (the table's Linux chord where it names one);
// empty when the id is unknown.
QKeySequence sequence(std::string_view id, Platform platform = current());

// The hint text of a named shortcut in the platform's native notation ("Ctrl+Shift+T").
QString hint(std::string_view id, Platform platform = current());
QString hint(const QKeySequence& sequence);

// True when a key press is the sequence's (single) chord. Letter keys match whatever the
// Shift state did to the text; Backtab counts as Shift+Tab.
bool matches(const QKeyEvent& event, const QKeySequence& sequence);
bool matches(const QKeyEvent& event, std::string_view id, Platform platform = current());

}  // namespace KeyMap
