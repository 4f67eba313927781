#pragma once

// The tabs of the detail area: what one tab shows, its string id, and the record kept when a tab
// closes so that it can be reopened. Plain values; the tab lists live in the view models.

#include "Tabs/TabItems.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>
#include <variant>

// The two panes of the detail area: `left` is the primary pane, `right` the split pane.
enum class PaneId { left, right };
Q_DECLARE_METATYPE(PaneId)

// "left" or "right": how viewport keys and saved state name a pane.
QString paneName(PaneId pane);
inline PaneId otherPane(PaneId pane) { return pane == PaneId::left ? PaneId::right : PaneId::left; }

// The payload of a tab of an item being created.
struct NewTabState {
    QString uuid;  // fixed at creation
    QString title;
    bool hasUnsavedChanges = false;
    bool isSheet = false;  // newNote only
    QString prefillTitle;
    QString prefillUrl;

    // A fresh tab state with a new UUID.
    static NewTabState fresh(bool isSheet = false, const QString& prefillTitle = {}, const QString& prefillUrl = {});
    friend bool operator==(const NewTabState&, const NewTabState&) = default;
};
size_t qHash(const NewTabState& s, size_t seed = 0);

// The side of a hovered tab where a dragged tab lands.
enum class DetailTabDropEdge { leading, trailing };

// The colour a tab's marker takes.
enum class TabTint { blue, green, orange, purple, red, pink, indigo, teal, accent, secondary, clear };
TabTint tintOf(ItemColor c);

class DetailTabType {
public:
    // In case-index order (hashing uses the index).
    enum class Kind {
        pswd,
        note,
        editPswd,
        editNote,
        loadingPswd,
        loadingNote,
        loadingRevisionPswd,
        loadingRevisionNote,
        errorPswd,
        errorNote,
        newPswd,
        newNote,
        revisionNote,
        revisionPswd,
        pswdGroup,
    };

    static DetailTabType pswd(PswdData d);
    static DetailTabType note(NoteData d);
    static DetailTabType editPswd(PswdData d);
    static DetailTabType editNote(NoteData d);
    static DetailTabType loadingPswd(PswdItem i);
    static DetailTabType loadingNote(NoteItem i);
    static DetailTabType loadingRevisionPswd(PswdItem i);
    static DetailTabType loadingRevisionNote(NoteItem i);
    static DetailTabType errorPswd(PswdItem i, QString message);
    static DetailTabType errorNote(NoteItem i, QString message);
    static DetailTabType newPswd(NewTabState s);
    static DetailTabType newNote(NewTabState s);
    static DetailTabType revisionNote(NoteData d);
    static DetailTabType revisionPswd(PswdData d);
    static DetailTabType pswdGroup(QString rootDomain);

    Kind kind() const { return m_kind; }

    // Payload access; nullptr when the tab carries another shape.
    const PswdData* pswdData() const { return std::get_if<PswdData>(&m_payload); }
    const NoteData* noteData() const { return std::get_if<NoteData>(&m_payload); }
    // The password item of any password-bound kind (from the data when the tab holds data).
    const PswdItem* pswdItem() const;
    // The note item of any note-bound kind.
    const NoteItem* noteItem() const;
    const NewTabState* newTab() const { return std::get_if<NewTabState>(&m_payload); }
    // The root domain of a group tab; empty otherwise.
    QString rootDomain() const;
    // The message of an error tab; empty otherwise.
    const QString& errorMessage() const { return m_error; }

    // The tab id: view, edit, loading and error tabs of one item share it.
    QString id() const;
    // The item id for item-bound kinds, the uuid of a new-item tab, the domain of a group tab.
    QString itemId() const;
    // The text shown on the tab.
    QString title() const;
    TabTint tabColor() const;
    // A Markdown note shown or edited (not a spreadsheet), or a new Markdown note.
    bool isMarkdownNote() const;

    bool isPasswordKind() const;  // bound to a password (including new and group tabs)
    bool isNoteKind() const;      // bound to a note (including new-note tabs)
    // View, edit, loading and error tabs: the tabs that stand for the item itself.
    bool isPrimary() const;
    bool isLoading() const;          // any of the four loading kinds
    bool isLoadingRevision() const;  // loadingRevisionPswd or loadingRevisionNote
    // A read-only view tab whose page keys scroll: a password, or a note that is not a sheet.
    bool isViewTab() const;

    // True when the list holds a loading-revision tab whose item id equals `itemId`.
    static bool isRevisionLoading(const QList<DetailTabType>& tabs, const QString& itemId);
    // Overwrites the first loading-revision tab with that id; false when there is none.
    static bool replaceLoadingRevision(QList<DetailTabType>& tabs, const QString& tabId, const DetailTabType& with);
    // Removes the first loading-revision tab with that id, moving the selection off it when it
    // was selected; false when there is none.
    static bool removeLoadingRevision(QList<DetailTabType>& tabs, const QString& tabId,
                                      std::optional<QString>& selectedTabId);

    friend bool operator==(const DetailTabType&, const DetailTabType&);
    // The item's sharing state (owner, permission, recipients), which equality leaves out, is the
    // same in both tabs.
    bool sameSharing(const DetailTabType& other) const;
    friend size_t qHash(const DetailTabType& t, size_t seed);

private:
    // The payload is built in place (moving a whole variant trips a false uninitialized-use
    // warning of GCC 12 under the sanitizers).
    template <typename Payload>
    DetailTabType(Kind k, Payload p, QString error = {})
        : m_kind(k), m_payload(std::in_place_type<Payload>, std::move(p)), m_error(std::move(error))
    {
    }

    Kind m_kind;
    std::variant<PswdData, NoteData, PswdItem, NoteItem, NewTabState, QString> m_payload;
    QString m_error;
};
size_t qHash(const DetailTabType& t, size_t seed = 0);

using DetailTabList = QList<DetailTabType>;

// The position of the first tab with that id, or -1.
qsizetype indexOfTab(const DetailTabList& tabs, const QString& tabId);

// The tabs that go when their file goes: every kind but new-item and domain-group tabs.
bool isClosableKind(const DetailTabType& t);
// The list holds a tab of that kind bound to the file.
bool tabsContainFile(const DetailTabList& tabs, const QString& fileId);

// What a closed tab reopens.
struct ClosedDetailTabTarget {
    enum class Kind { primary, newPswd, newNote, revisionPswd, revisionNote, pswdGroup };
    Kind kind = Kind::primary;
    QString fileId;         // primary, revisionPswd, revisionNote
    bool isNote = false;    // primary
    NewTabState newTab;     // newPswd, newNote
    QString rootDomain;     // pswdGroup

    // The id of the tab the target reopens to (equal to the id of the tab it was made from).
    QString tabId() const;
    friend bool operator==(const ClosedDetailTabTarget&, const ClosedDetailTabTarget&) = default;
};

struct ClosedDetailTab {
    ClosedDetailTabTarget target;
    PaneId paneId = PaneId::left;
    int index = 0;
    bool restoreAsEditing = false;

    // Without a flag, edit and new-item tabs reopen in edit mode and every other kind does not.
    static ClosedDetailTab make(const DetailTabType& tab, PaneId pane, int index,
                                std::optional<bool> restoreAsEditing = std::nullopt);
    friend bool operator==(const ClosedDetailTab&, const ClosedDetailTab&) = default;
};
