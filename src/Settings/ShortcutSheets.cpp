/*
 * Builds the shortcut reference from the key map's table and, separately, cuts a chord's text into
 * keycap tokens. For each table entry, sheets() takes the first context whose prefix starts the
 * entry's id; that context decides the sheet and the group. KeyMap::hint gives the chord's text
 * and describe() the words beside it, from a fixed table or from the id itself. keyTokens() works
 * on such a chord text alone and needs nothing from sheets().
 */
#include "Settings/ShortcutSheets.h"

#include <QCoreApplication>

#include <map>
#include <string_view>

namespace ShortcutSheets {

namespace {

// Translates at the time of the call, so the static tables below can hold plain source texts and
// still follow the language in force when a sheet is built.
QString tr(const char* text)
{
    return QCoreApplication::translate("ShortcutSheets", text);
}

// What each named chord does, in the user's words. A chord the key map gains without a line
// here is shown with its name.
const std::map<std::string_view, const char*>& descriptions()
{
    // The keys are views of string literals, which live as long as the program, so the map can
    // keep them without copying.
    static const std::map<std::string_view, const char*> d{
        {"window.reopenClosedTab", "Reopen closed tab"},
        {"window.searchFocus", "Find"},
        {"window.searchNext", "Next match"},
        {"window.searchPrevious", "Previous match"},
        {"window.searchClear", "Clear search"},
        {"window.sectionNotes", "Show notes"},
        {"window.sectionPasswords", "Show passwords"},
        {"window.sectionTags", "Show tags"},
        {"window.sectionSettings", "Show settings"},
        {"menu.save", "Save"},
        {"menu.quit", "Quit"},
        {"menu.settings", "Settings"},
        {"menu.newPassword", "New note in Notes, new password elsewhere"},
        {"detail.closeTab", "Close tab"},
        {"detail.previousTab", "Previous tab"},
        {"detail.nextTab", "Next tab"},
        {"detail.previousTabAlt", "Previous tab"},
        {"detail.nextTabAlt", "Next tab"},
        {"detail.pageDown", "Page down"},
        {"detail.pageUp", "Page up"},
        {"detail.pageHome", "Top of page"},
        {"detail.pageEnd", "End of page"},
        {"detail.moveTabToOtherPane", "Move tab to other pane"},
        {"detail.placeholderClose", "Cancel loading / close tab"},
        {"detail.placeholderRetry", "Try again"},
        {"authCard.cancel", "Cancel phone authorisation"},
        {"editor.bold", "Bold"},
        {"editor.italic", "Italic"},
        {"editor.strikethrough", "Strikethrough"},
        {"editor.underline", "Underline"},
        {"editor.findReplace", "Replace"},
        {"editor.findReplaceAlt", "Replace"},
        {"editor.close", "Close editor"},
        {"editor.save", "Save"},
        {"editor.seedSearch", "Select next match"},
        {"editor.repeatLast", "Repeat last command"},
        {"sheet.selectAll", "Select used range"},
        {"sheet.copy", "Copy"},
        {"sheet.cut", "Cut"},
        {"sheet.paste", "Paste"},
        {"sheet.fillDown", "Fill down"},
        {"sheet.fillRight", "Fill right"},
        {"sheet.undo", "Undo"},
        {"sheet.redo", "Redo"},
        {"sheet.edgeUp", "Jump to data edge"},
        {"sheet.edgeDown", "Jump to data edge"},
        {"sheet.edgeLeft", "Jump to data edge"},
        {"sheet.edgeRight", "Jump to data edge"},
        {"sheet.extendEdgeUp", "Extend to data edge"},
        {"sheet.extendEdgeDown", "Extend to data edge"},
        {"sheet.extendEdgeLeft", "Extend to data edge"},
        {"sheet.extendEdgeRight", "Extend to data edge"},
        {"sheet.firstCell", "First cell"},
        {"sheet.lastCell", "Last cell"},
        {"sheet.extendFirstCell", "Extend to first cell"},
        {"sheet.extendLastCell", "Extend to last cell"},
        {"sheet.columnSettings", "Column settings"},
    };
    return d;
}

// Ties an id prefix to its place in the reference. The first matching prefix wins, so a longer
// prefix has to stand before a shorter one that it begins with: were "window." listed ahead of
// "window.search", the id "window.searchNext" would land under "Tabs" instead of "Search".
struct Context {
    std::string_view prefix;
    const char* sheet;
    const char* group;
};

// Which sheet and group a context's chords land in, in display order.
constexpr Context kContexts[] = {
    {"window.section", "Window Shortcuts", "Sections"},
    {"window.tagFilter", "Window Shortcuts", "Tag filters"},
    {"window.search", "Window Shortcuts", "Search"},
    {"window.", "Window Shortcuts", "Tabs"},
    {"menu.", "Window Shortcuts", "Commands"},
    {"detail.selectTab", "Tab Shortcuts", "Select tab"},
    {"detail.", "Tab Shortcuts", "Tabs and pages"},
    {"authCard.", "Tab Shortcuts", "Tabs and pages"},
    {"editor.", "Editor Shortcuts", "Markdown editor"},
    {"sheet.", "Spreadsheet Shortcuts", "Spreadsheet"},
};

QString describe(std::string_view id)
{
    const auto& d = descriptions();
    if (auto it = d.find(id); it != d.end()) return tr(it->second);
    // "window.tagFilter" and "detail.selectTab" are both 16 characters long, so substr(16) is
    // whatever follows them: "detail.selectTab3" reads "Select tab 3". A change to either prefix
    // has to change its offset too. The length is passed along because a string_view need not end
    // in a zero byte.
    if (id.starts_with("window.tagFilter")) return tr("Toggle tag filter %1").arg(QString::fromLatin1(id.substr(16).data(), qsizetype(id.size() - 16)));
    if (id.starts_with("detail.selectTab")) return tr("Select tab %1").arg(QString::fromLatin1(id.substr(16).data(), qsizetype(id.size() - 16)));
    // The fallback shows the id after its first dot, untranslated. Without a dot, find() returns
    // npos, and npos + 1 wraps to 0, so the whole id is shown.
    const auto dot = id.find('.');
    return QString::fromLatin1(id.substr(dot + 1).data(), qsizetype(id.size() - dot - 1));
}

bool isKeySymbol(QChar c)
{
    // Each of these symbols fits one UTF-16 unit, which lets keyTokens() test a single QChar at a
    // time; a symbol that needs a surrogate pair would not work here.
    static const QString symbols = QStringLiteral("⌘⌥⇧⌃↑↓←→↵⇱⇲⇞⇟⌫[]⇥⎋↩␣");
    return symbols.contains(c);
}

}  // namespace

QList<ShortcutSheet> sheets(KeyMap::Platform platform)
{
    QList<ShortcutSheet> out;
    // Finds a sheet by its translated heading or appends it. The returned reference points into
    // `out`, so it holds only until the next append.
    const auto sheetFor = [&out](const QString& heading) -> ShortcutSheet& {
        for (ShortcutSheet& s : out)
            if (s.heading == heading) return s;
        out.append({heading, {}});
        return out.last();
    };
    // Creating the sheets up front fixes their order by kContexts, whatever order the key map has.
    // It also means that sheetFor() appends nothing in the loop below, so its references stay
    // valid there. Groups, in contrast, appear in the order in which their first chord comes up in
    // the key map.
    for (const Context& ctx : kContexts) sheetFor(tr(ctx.sheet));
    for (const KeyMap::Entry& e : KeyMap::table()) {
        const std::string_view id(e.id);
        for (const Context& ctx : kContexts) {
            if (!id.starts_with(ctx.prefix)) continue;
            const QString keys = KeyMap::hint(id, platform);
            // An entry without a key text on this platform gets no row. The test comes before the
            // group is looked up or created, so no group is left without rows.
            if (keys.isEmpty()) break;
            ShortcutSheet& sheet = sheetFor(tr(ctx.sheet));
            ShortcutGroup* group = nullptr;
            for (ShortcutGroup& g : sheet.groups)
                if (g.title == tr(ctx.group)) group = &g;
            if (!group) {
                sheet.groups.append({tr(ctx.group), {}});
                group = &sheet.groups.last();
            }
            // One row per chord: the same chord named twice in one group is listed once.
            const bool seen = std::any_of(group->rows.begin(), group->rows.end(),
                                          [&keys](const ShortcutRow& r) { return r.keys == keys; });
            // Of several entries with the same key text in a group, the first in the key map's
            // order keeps its description.
            if (!seen) group->rows.append({keys, describe(id)});
            break;
        }
    }
    // Drops the sheets created up front that no chord reached.
    out.removeIf([](const ShortcutSheet& s) { return s.groups.isEmpty(); });
    return out;
}

// "Ctrl+Shift+T" gives "CTRL", "SHIFT", "T", and "⇧⌘T" gives "⇧", "⌘", "T".
QStringList keyTokens(const QString& keys)
{
    QStringList tokens;
    QString word;
    // Closes the word collected so far. An empty word adds nothing, so separators in a row make no
    // empty tokens.
    const auto flush = [&] {
        if (!word.isEmpty()) tokens.append(word.toUpper());
        word.clear();
    };
    for (QChar c : keys) {
        if (isKeySymbol(c)) {
            flush();
            tokens.append(QString(c));
        } else if (c == u'/') {
            flush();
            tokens.append(QStringLiteral("/"));
        } else if (c.isLetterOrNumber()) {
            word.append(c);
        } else {
            flush();
            // Joiners and spaces only separate; any other mark is a key of its own (",", "\\").
            if (!c.isSpace() && c != u'-' && c != u'+') tokens.append(QString(c));
        }
    }
    // A word is otherwise closed only by the character after it, so without this call the "T" of
    // "Ctrl+T" would be lost.
    flush();
    return tokens;
}

}  // namespace ShortcutSheets
