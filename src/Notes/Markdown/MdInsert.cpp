/*
 * Builds editing commands for Markdown notes and carries them to one editor tab through the shared
 * notification hub. A command is either text to put around the selection or a flag or colour name
 * that leaves the edit to whoever receives it. The posting functions pack a command or an action
 * name with the tab id, and the matching readers unpack it again only when the tab and the payload
 * type both agree. The toolbar table supplies the ready-made text commands, and the symbol of one
 * entry is kept in the user defaults so that it can be looked up and posted again.
 */
#include "Notes/Markdown/MdInsert.h"

#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>

#include <array>

MdInsert MdInsert::text(const QString& prefix, const QString& suffix, qint64 cursorOffset)
{
    MdInsert m;
    m.prefix = prefix;
    m.suffix = suffix;
    m.cursorOffset = cursorOffset;
    return m;
}

namespace {

// A command whose one payload is a flag.
MdInsert withFlag(bool MdInsert::*flag)
{
    // Only the flag passed in is raised; prefix, suffix and the other fields keep the defaults of
    // MdInsert.
    MdInsert m;
    m.*flag = true;
    return m;
}

}  // namespace

MdInsert MdInsert::tableRow()
{
    MdInsert m = withFlag(&MdInsert::isTableRow);
    m.moveToNextLine = true;
    return m;
}

MdInsert MdInsert::tableColumn()
{
    return withFlag(&MdInsert::isTableColumn);
}

MdInsert MdInsert::deleteTableRow()
{
    return withFlag(&MdInsert::isDeleteTableRow);
}

MdInsert MdInsert::deleteTableColumn()
{
    return withFlag(&MdInsert::isDeleteTableColumn);
}

MdInsert MdInsert::textColor(const QString& name)
{
    return text(QStringLiteral("[c:") + name + u']', QStringLiteral("[/c]"), name.size() + 3);
}

MdInsert MdInsert::backgroundColor(const QString& name)
{
    // Only the name travels here, with no markers in prefix or suffix, unlike textColor, so a
    // receiver has to look at bgColorName.
    MdInsert m;
    m.bgColorName = name;
    return m;
}

MdInsert MdInsert::removeTextColor()
{
    return withFlag(&MdInsert::removeColor);
}

MdInsert MdInsert::removeBackgroundColor()
{
    return withFlag(&MdInsert::removeBgColor);
}

MdInsert MdToolbarAction::command() const
{
    return MdInsert::text(QString::fromUtf16(prefix), QString::fromUtf16(suffix), cursorOffset);
}

std::span<const MdToolbarAction> mdToolbarActions()
{
    // Static storage keeps the returned span, and the entry pointers findMdToolbarAction hands
    // out, valid for the whole run. The last number counts UTF-16 units from the start of the
    // prefix and normally equals its length: 6 for "[hide]" puts it between the markers. The table
    // template uses 2 instead, just past "| ", at the start of "Header 1".
    static constexpr std::array kActions{
        MdToolbarAction{"bold", false, u"**", u"**", 2},
        MdToolbarAction{"italic", false, u"*", u"*", 1},
        MdToolbarAction{"strikethrough", false, u"~~", u"~~", 2},
        MdToolbarAction{"underline", false, u"[u]", u"[/u]", 3},
        MdToolbarAction{"H1", true, u"# ", u"", 2},
        MdToolbarAction{"H2", true, u"## ", u"", 3},
        MdToolbarAction{"H3", true, u"### ", u"", 4},
        MdToolbarAction{"list.bullet", false, u"- ", u"", 2},
        MdToolbarAction{"list.number", false, u"1. ", u"", 3},
        MdToolbarAction{"checklist", false, u"- [ ] ", u"", 6},
        MdToolbarAction{"chevron.left.forwardslash.chevron.right", false, u"`", u"`", 1},
        MdToolbarAction{"curlybraces", false, u"```\n", u"\n```\n", 4},
        MdToolbarAction{"tablecells", false,
                        u"| Header 1 | Header 2 |\n|----------|----------|\n| Cell 1   | Cell 2   |\n", u"", 2},
        MdToolbarAction{"quote.opening", false, u"> ", u"", 2},
        MdToolbarAction{"minus", false, u"\n---\n", u"", 5},
        MdToolbarAction{"link", false, u"[", u"](url)", 1},
        MdToolbarAction{"highlighter", false, u"==", u"==", 2},
        MdToolbarAction{"key.fill", false, u"[hide]", u"[/hide]", 6},
        MdToolbarAction{"number", false, u"[#]", u"", 3},
    };
    return kActions;
}

const MdToolbarAction* findMdToolbarAction(const QString& id)
{
    // The symbol is the key, compared exactly and with case, so "H1" is found and "h1" gives null.
    // Symbols must stay unique, as the first match wins.
    for (const MdToolbarAction& a : mdToolbarActions()) {
        if (id == QLatin1String(a.symbol)) return &a;
    }
    return nullptr;
}

namespace {

struct MdColorEntry {
    const char* name;
    const char* label;
};
// The labels are only marked for translation here; mdColorLabel translates them on each call, in
// the "MdToolbar" context that must match this one.
constexpr std::array<MdColorEntry, 8> kMdColors{{{"red", QT_TRANSLATE_NOOP("MdToolbar", "Red")},
                                                 {"orange", QT_TRANSLATE_NOOP("MdToolbar", "Orange")},
                                                 {"yellow", QT_TRANSLATE_NOOP("MdToolbar", "Yellow")},
                                                 {"green", QT_TRANSLATE_NOOP("MdToolbar", "Green")},
                                                 {"blue", QT_TRANSLATE_NOOP("MdToolbar", "Blue")},
                                                 {"purple", QT_TRANSLATE_NOOP("MdToolbar", "Purple")},
                                                 {"pink", QT_TRANSLATE_NOOP("MdToolbar", "Pink")},
                                                 {"gray", QT_TRANSLATE_NOOP("MdToolbar", "Gray")}}};

}  // namespace

std::span<const char* const> mdColorNames()
{
    // Filled once, on the first call, from kMdColors, so a colour added there appears here in the
    // same order.
    static const std::array<const char*, kMdColors.size()> kNames = [] {
        std::array<const char*, kMdColors.size()> names{};
        for (size_t i = 0; i < kMdColors.size(); ++i) names[i] = kMdColors[i].name;
        return names;
    }();
    return kNames;
}

QString mdColorLabel(const QString& name)
{
    for (const MdColorEntry& e : kMdColors) {
        if (name == QLatin1String(e.name)) return QCoreApplication::translate("MdToolbar", e.label);
    }
    // An unknown name comes back as it is, untranslated.
    return name;
}

QVariant mdTabObject(const std::optional<QString>& tabId)
{
    // No tab becomes an invalid QVariant, which mdIsAddressedTo tells apart from a valid one
    // holding an empty string.
    return tabId ? QVariant(*tabId) : QVariant();
}

bool mdIsAddressedTo(const Notification& n, const std::optional<QString>& tabId)
{
    // A notification without a tab is no broadcast: it matches only a caller that has no tab
    // either. One posted for "a" matches "a", but neither "b" nor a caller without a tab.
    if (!n.object.isValid()) return !tabId;
    if (n.object.typeId() != QMetaType::QString) return false;
    return tabId && n.object.toString() == *tabId;
}

void postMdInsert(const MdInsert& insert, const std::optional<QString>& tabId)
{
    NotificationHub::shared().post(MdNotification::insertRequested, mdTabObject(tabId),
                                   {{QStringLiteral("insert"), QVariant::fromValue(insert)}});
}

std::optional<MdInsert> mdInsert(const Notification& n, const std::optional<QString>& tabId)
{
    if (!mdIsAddressedTo(n, tabId)) return std::nullopt;
    const QVariant v = n.userInfo.value(QStringLiteral("insert"));
    // The type must be exactly MdInsert. A missing key yields an invalid QVariant and fails here
    // too, instead of giving a default command.
    if (v.metaType() != QMetaType::fromType<MdInsert>()) return std::nullopt;
    return v.value<MdInsert>();
}

void postMdShortcutAction(const QString& action, const std::optional<QString>& tabId)
{
    NotificationHub::shared().post(MdNotification::shortcutAction, mdTabObject(tabId),
                                   {{QStringLiteral("action"), action}});
}

std::optional<QString> mdShortcutAction(const Notification& n, const std::optional<QString>& tabId)
{
    if (!mdIsAddressedTo(n, tabId)) return std::nullopt;
    const QVariant v = n.userInfo.value(QStringLiteral("action"));
    // Checked before toString, which would also turn a number into text.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

const MdToolbarAction* loadLastMdToolbarAction()
{
    const std::optional<QString> id = UserDefaults::shared().string(kMdToolbarLastActionKey);
    if (!id || id->isEmpty()) return nullptr;
    // A stored id that no longer matches a table entry gives null, the same as nothing stored.
    return findMdToolbarAction(*id);
}

void storeLastMdToolbarAction(const QString& id)
{
    UserDefaults::shared().set(kMdToolbarLastActionKey, id);
}

void repeatLastMdToolbarAction(const QString& source, const std::optional<QString>& tabId)
{
    // The "nil" text is for the log only; the post below passes on the original optional.
    const QString tab = tabId ? *tabId : QStringLiteral("nil");
    const MdToolbarAction* action = loadLastMdToolbarAction();
    if (!action) {
        logInfo(QStringLiteral("[MdToolbar] 沒有可重複的動作 source=%1 tabId=%2").arg(source, tab));
        return;
    }
    logInfo(QStringLiteral("[MdToolbar] 重複上次動作 source=%1 action=%2 tabId=%3")
                .arg(source, QLatin1String(action->symbol), tab));
    // The command is rebuilt from the table entry, since only the symbol was stored.
    postMdInsert(action->command(), tabId);
}
