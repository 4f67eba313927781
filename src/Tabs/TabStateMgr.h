#pragma once

// The saved open tabs of the current Safe: both panes of the notes and passwords sections, their
// selections and the last section that showed tabs, kept as JSON under the user-defaults key
// "TabState". One state is stored at a time; it names the Safe it belongs to and a state of
// another Safe restores nothing. An unreadable stored value restores nothing, silently.

#include "Tabs/DetailTabType.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class UserDefaults;

class TabStateMgr {
public:
    struct SavedTab {
        QString fileId;    // empty for a domain-group tab
        QString fileType;  // "pswd", "note" or "pswdgroup"
        bool isEditing = false;
        std::optional<QString> rootDomain;  // "pswdgroup" only
        friend bool operator==(const SavedTab&, const SavedTab&) = default;
    };

    struct TabState {
        std::optional<QString> safeId;
        QList<SavedTab> pswdTabs;
        QList<SavedTab> noteTabs;
        std::optional<QString> selectedPswdTabId;
        std::optional<QString> selectedNoteTabId;
        std::optional<QString> lastActiveType;  // "pswd" or "note"
        QList<SavedTab> splitPswdTabs;
        QList<SavedTab> splitNoteTabs;
        std::optional<QString> splitSelectedPswdTabId;
        std::optional<QString> splitSelectedNoteTabId;

        // A copy without the note tabs whose file id satisfies the predicate, and without a note
        // selection ("note_" + id) of such a file.
        TabState removingNoteTabs(const std::function<bool(const QString& fileId)>& drop) const;
        friend bool operator==(const TabState&, const TabState&) = default;
    };

    static inline const QString stateKey = QStringLiteral("TabState");

    static TabStateMgr& shared();
    // A manager over another store (tests); nullptr: the shared user defaults.
    explicit TabStateMgr(UserDefaults* defaults = nullptr);

    // The state saved for this Safe, or nothing (no value, unreadable, or another Safe's).
    std::optional<TabState> load(const QString& safeId) const;
    // Replaces the stored state.
    void save(const TabState& state);
    // Forgets the stored state (logout, deletion of local data).
    void clear();

    // The stored form and its reader; decode gives nothing for anything unreadable.
    static QByteArray encode(const TabState& state);
    static std::optional<TabState> decode(const QByteArray& json);

    // The saved form of one tab, or nothing for kinds that are not saved (new items, revisions).
    // `restoringEdit` tells whether a loading or error tab's item is being reopened in edit mode.
    static std::optional<SavedTab> savedTab(const DetailTabType& tab, bool restoringEdit);
    // The saved forms of a pane's tabs, in order, keeping only one family (passwords or notes).
    static QList<SavedTab> savedTabs(const DetailTabList& tabs, bool passwords,
                                     const QSet<QString>& restoringEditFileIds);

private:
    UserDefaults& defaults() const;
    UserDefaults* m_defaults;
};
