#pragma once

// Formatting commands for the web editor of one tab, the table of the 19 text actions that the
// toolbar, the editor's shortcuts and repeat-last share, and the notifications that carry them.
// A toolbar never holds its editor: both are addressed by the tab id.

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>
#include <span>

struct Notification;

struct MdInsert {
    QString prefix;
    QString suffix;
    qint64 cursorOffset = 0;
    bool moveToNextLine = false;
    bool isTableRow = false;
    bool isTableColumn = false;
    bool isDeleteTableRow = false;
    bool isDeleteTableColumn = false;
    std::optional<QString> bgColorName;
    bool removeColor = false;
    bool removeBgColor = false;
    QUuid id = QUuid::createUuid();

    // Two commands are equal only when one is a copy of the other.
    friend bool operator==(const MdInsert& a, const MdInsert& b) { return a.id == b.id; }

    static MdInsert text(const QString& prefix, const QString& suffix, qint64 cursorOffset);
    static MdInsert tableRow();
    static MdInsert tableColumn();
    static MdInsert deleteTableRow();
    static MdInsert deleteTableColumn();
    static MdInsert textColor(const QString& name);
    static MdInsert backgroundColor(const QString& name);
    static MdInsert removeTextColor();
    static MdInsert removeBackgroundColor();
};
Q_DECLARE_METATYPE(MdInsert)

struct MdToolbarAction {
    const char* symbol;  // the action id
    bool isText;         // shown as a short text (the headings)
    const char16_t* prefix;
    const char16_t* suffix;
    qint64 cursorOffset;

    MdInsert command() const;
};

// The 19 text actions, in toolbar order.
std::span<const MdToolbarAction> mdToolbarActions();
const MdToolbarAction* findMdToolbarAction(const QString& id);

// The eight colours of the pickers, by the names the commands carry.
std::span<const char* const> mdColorNames();
// The colour `name` as the picker names it to the user (its swatch's accessible name and tip).
QString mdColorLabel(const QString& name);

namespace MdNotification {
inline const QString insertRequested = QStringLiteral("mdInsertRequested");
inline const QString shortcutAction = QStringLiteral("mdShortcutAction");
inline const QString openSearch = QStringLiteral("mdOpenSearch");
inline const QString blurRequested = QStringLiteral("codeMirrorBlurRequested");
inline const QString wordCountChanged = QStringLiteral("mdWordCountChanged");
inline const QString detailSearchShortcut = QStringLiteral("detailSearchShortcut");
}  // namespace MdNotification

// The notification object of a tab id: the text, or nothing.
QVariant mdTabObject(const std::optional<QString>& tabId);
// Whether a notification is addressed to the receiver of `tabId`: its object is that text, or
// both are absent.
bool mdIsAddressedTo(const Notification& n, const std::optional<QString>& tabId);

void postMdInsert(const MdInsert& insert, const std::optional<QString>& tabId);
std::optional<MdInsert> mdInsert(const Notification& n, const std::optional<QString>& tabId);
void postMdShortcutAction(const QString& action, const std::optional<QString>& tabId);
std::optional<QString> mdShortcutAction(const Notification& n, const std::optional<QString>& tabId);

// The last text action used, remembered for the whole application.
inline const QString kMdToolbarLastActionKey = QStringLiteral("mdToolbarLastAction");
const MdToolbarAction* loadLastMdToolbarAction();
void storeLastMdToolbarAction(const QString& id);
// Runs the stored last action for a tab; `source` ("historyButton" or "keyMonitor") is logged.
void repeatLastMdToolbarAction(const QString& source, const std::optional<QString>& tabId);
