/*
 * Implements the tab value: a kind, a payload that fits it and an error text, from which id,
 * title, tint and classification are derived. Ids join a family prefix to the item id, so a tab
 * keeps its id while it goes from loading to shown, edited or failed. The list helpers find tabs
 * by that id, and revision loads are replaced or removed through it. Closing a tab condenses it
 * into a ClosedDetailTab, whose target builds the same id again without the payload.
 */
#include "Tabs/DetailTabType.h"

#include <QCoreApplication>
#include <QHashFunctions>
#include <QUuid>

#include <algorithm>

namespace {

using TabKind = DetailTabType::Kind;

QString tabText(const char* text)
{
    return QCoreApplication::translate("DetailTab", text);
}

}  // namespace

QString paneName(PaneId pane)
{
    return pane == PaneId::left ? QStringLiteral("left") : QStringLiteral("right");
}

NewTabState NewTabState::fresh(bool isSheet, const QString& prefillTitle, const QString& prefillUrl)
{
    NewTabState s;
    // The uuid stands in for a file id until the item is saved: itemId() and the tab's id are
    // built from it. Ids are compared case-sensitively, so the upper-case form has to be kept
    // wherever the uuid is copied.
    s.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    s.isSheet = isSheet;
    s.prefillTitle = prefillTitle;
    s.prefillUrl = prefillUrl;
    return s;
}

// The typed title and the unsaved mark take part in the hash, so a state used as a hash key must
// not be edited in place.
size_t qHash(const NewTabState& s, size_t seed)
{
    return qHashMulti(seed, s.uuid, s.title, s.hasUnsavedChanges, s.isSheet, s.prefillTitle, s.prefillUrl);
}

TabTint tintOf(ItemColor c)
{
    // The cast goes by number, so the enumerators of ItemColor and TabTint must keep matching
    // values; reordering one of them alone would silently change the tints.
    return static_cast<TabTint>(static_cast<int>(c));
}

// These factories pair each kind with its payload type. title(), isMarkdownNote() and the hash
// dereference the payload by kind without a null check, so a kind with the wrong payload would
// crash there.
DetailTabType DetailTabType::pswd(PswdData d) { return {TabKind::pswd, std::move(d)}; }
DetailTabType DetailTabType::note(NoteData d) { return {TabKind::note, std::move(d)}; }
DetailTabType DetailTabType::editPswd(PswdData d) { return {TabKind::editPswd, std::move(d)}; }
DetailTabType DetailTabType::editNote(NoteData d) { return {TabKind::editNote, std::move(d)}; }
DetailTabType DetailTabType::loadingPswd(PswdItem i) { return {TabKind::loadingPswd, std::move(i)}; }
DetailTabType DetailTabType::loadingNote(NoteItem i) { return {TabKind::loadingNote, std::move(i)}; }
DetailTabType DetailTabType::loadingRevisionPswd(PswdItem i) { return {TabKind::loadingRevisionPswd, std::move(i)}; }
DetailTabType DetailTabType::loadingRevisionNote(NoteItem i) { return {TabKind::loadingRevisionNote, std::move(i)}; }
DetailTabType DetailTabType::errorPswd(PswdItem i, QString m) { return {TabKind::errorPswd, std::move(i), std::move(m)}; }
DetailTabType DetailTabType::errorNote(NoteItem i, QString m) { return {TabKind::errorNote, std::move(i), std::move(m)}; }
DetailTabType DetailTabType::newPswd(NewTabState s) { return {TabKind::newPswd, std::move(s)}; }
DetailTabType DetailTabType::newNote(NewTabState s) { return {TabKind::newNote, std::move(s)}; }
DetailTabType DetailTabType::revisionNote(NoteData d) { return {TabKind::revisionNote, std::move(d)}; }
DetailTabType DetailTabType::revisionPswd(PswdData d) { return {TabKind::revisionPswd, std::move(d)}; }
DetailTabType DetailTabType::pswdGroup(QString domain) { return {TabKind::pswdGroup, std::move(domain)}; }

const PswdItem* DetailTabType::pswdItem() const
{
    // Loaded kinds carry the item inside their data, loading and error kinds carry it bare; both
    // are tried here so callers need not care. The pointer leads into this tab's payload and is
    // invalid once the tab is reassigned or destroyed.
    if (const PswdData* d = pswdData()) return &d->item;
    return std::get_if<PswdItem>(&m_payload);
}

const NoteItem* DetailTabType::noteItem() const
{
    if (const NoteData* d = noteData()) return &d->item;
    return std::get_if<NoteItem>(&m_payload);
}

QString DetailTabType::rootDomain() const
{
    // The kind is checked first because std::get throws when the payload holds another type.
    if (m_kind != TabKind::pswdGroup) return {};
    return std::get<QString>(m_payload);
}

// The bare id without a prefix: the file id for items, the uuid for new tabs, the domain for
// groups. A password and a note tab are told apart only by id().
QString DetailTabType::itemId() const
{
    if (const PswdItem* p = pswdItem()) return p->id;
    if (const NoteItem* n = noteItem()) return n->id;
    if (const NewTabState* s = newTab()) return s->uuid;
    return rootDomain();
}

QString DetailTabType::id() const
{
    // Kinds that replace one another in place share a prefix: an item "a1" is "password_a1" while
    // loading, shown, edited or failed, so a selection held by id survives the change. Revisions
    // have their own prefix and can therefore stand beside the item's primary tab.
    // ClosedDetailTabTarget::tabId() repeats these prefixes and must change with them.
    switch (m_kind) {
    case TabKind::pswd:
    case TabKind::editPswd:
    case TabKind::loadingPswd:
    case TabKind::errorPswd:
        return QStringLiteral("password_") + itemId();
    case TabKind::note:
    case TabKind::editNote:
    case TabKind::loadingNote:
    case TabKind::errorNote:
        return QStringLiteral("note_") + itemId();
    case TabKind::loadingRevisionPswd:
    case TabKind::revisionPswd:
        return QStringLiteral("revision_password_") + itemId();
    case TabKind::loadingRevisionNote:
    case TabKind::revisionNote:
        return QStringLiteral("revision_note_") + itemId();
    case TabKind::newPswd:
        return QStringLiteral("new_password_") + itemId();
    case TabKind::newNote:
        return QStringLiteral("new_note_") + itemId();
    case TabKind::pswdGroup:
        return QStringLiteral("pswdgroup_") + itemId();
    }
    return {};
}

QString DetailTabType::title() const
{
    switch (m_kind) {
    case TabKind::loadingRevisionPswd:
    case TabKind::revisionPswd:
        return pswdItem()->title + QStringLiteral(" - ") + tabText("History");
    case TabKind::loadingRevisionNote:
    case TabKind::revisionNote:
        return noteItem()->title + QStringLiteral(" - ") + tabText("History");
    case TabKind::newPswd:
        return newTab()->title.isEmpty() ? tabText("New Password") : newTab()->title;
    case TabKind::newNote:
        if (!newTab()->title.isEmpty()) return newTab()->title;
        return newTab()->isSheet ? tabText("New Sheet") : tabText("New Note");
    case TabKind::pswdGroup:
        return rootDomain();
    default:
        break;
    }
    if (const PswdItem* p = pswdItem()) return p->title;
    if (const NoteItem* n = noteItem()) return n->title;
    return {};
}

TabTint DetailTabType::tabColor() const
{
    switch (m_kind) {
    case TabKind::newPswd:
        return TabTint::accent;
    case TabKind::pswdGroup:
        return TabTint::secondary;
    default:
        break;
    }
    // Only password items are tinted by their title; note tabs of every kind, new ones included,
    // end up clear.
    if (const PswdItem* p = pswdItem()) return tintOf(titleColor(p->title));
    return TabTint::clear;
}

// Loading, error and revision tabs answer false even for a markdown note, since only shown, edited
// and new notes are considered.
bool DetailTabType::isMarkdownNote() const
{
    switch (m_kind) {
    case TabKind::note:
    case TabKind::editNote:
        return !noteItem()->isSheet();
    case TabKind::newNote:
        return !newTab()->isSheet;
    default:
        return false;
    }
}

bool DetailTabType::isPasswordKind() const
{
    switch (m_kind) {
    case TabKind::pswd:
    case TabKind::editPswd:
    case TabKind::loadingPswd:
    case TabKind::loadingRevisionPswd:
    case TabKind::errorPswd:
    case TabKind::newPswd:
    case TabKind::revisionPswd:
    case TabKind::pswdGroup:
        return true;
    default:
        return false;
    }
}

bool DetailTabType::isNoteKind() const
{
    // Defined as the complement, so a kind added to the enum counts as a note until
    // isPasswordKind() lists it.
    return !isPasswordKind();
}

bool DetailTabType::isPrimary() const
{
    switch (m_kind) {
    case TabKind::pswd:
    case TabKind::note:
    case TabKind::editPswd:
    case TabKind::editNote:
    case TabKind::loadingPswd:
    case TabKind::loadingNote:
    case TabKind::errorPswd:
    case TabKind::errorNote:
        return true;
    default:
        return false;
    }
}

bool DetailTabType::isLoading() const
{
    return m_kind == TabKind::loadingPswd || m_kind == TabKind::loadingNote || isLoadingRevision();
}

bool DetailTabType::isLoadingRevision() const
{
    return m_kind == TabKind::loadingRevisionPswd || m_kind == TabKind::loadingRevisionNote;
}

bool DetailTabType::isViewTab() const
{
    // A sheet is left out although its kind is note, while its edit tab is excluded by kind like
    // the others.
    return m_kind == TabKind::pswd || (m_kind == TabKind::note && !noteItem()->isSheet());
}

bool DetailTabType::isRevisionLoading(const QList<DetailTabType>& tabs, const QString& itemId)
{
    for (const DetailTabType& t : tabs) {
        // Compares the bare item id, not the tab id, so callers pass the file id without a prefix.
        if (t.isLoadingRevision() && t.itemId() == itemId) return true;
    }
    return false;
}

bool DetailTabType::replaceLoadingRevision(QList<DetailTabType>& tabs, const QString& tabId, const DetailTabType& with)
{
    for (DetailTabType& t : tabs) {
        // A finished revision tab has the same id as its loading one, so the loading check keeps a
        // late result from overwriting a revision already shown. False tells the caller that no
        // loading tab was left to fill.
        if (t.isLoadingRevision() && t.id() == tabId) {
            t = with;
            return true;
        }
    }
    return false;
}

bool DetailTabType::removeLoadingRevision(QList<DetailTabType>& tabs, const QString& tabId,
                                          std::optional<QString>& selectedTabId)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        if (tabs[i].isLoadingRevision() && tabs[i].id() == tabId) {
            at = i;
            break;
        }
    }
    if (at < 0) return false;
    tabs.removeAt(at);
    // Removing a tab that was not selected leaves the selection alone, also when nothing was
    // selected.
    if (!selectedTabId || *selectedTabId != tabId) return true;
    if (tabs.isEmpty()) {
        selectedTabId.reset();
    } else {
        // After the removal, index `at` holds the tab that followed, which takes the selection;
        // the clamp covers removal of the last tab. With three tabs, removing index 0 selects the
        // new index 0, and removing index 2 leaves two tabs and selects min(2, 1) = 1.
        selectedTabId = tabs[std::min(at, tabs.size() - 1)].id();
    }
    return true;
}

bool operator==(const DetailTabType& a, const DetailTabType& b)
{
    return a.m_kind == b.m_kind && a.m_payload == b.m_payload && a.m_error == b.m_error;
}

bool DetailTabType::sameSharing(const DetailTabType& other) const
{
    if (const NoteItem* a = noteItem(); a && other.noteItem()) return a->shareFields() == other.noteItem()->shareFields();
    if (const PswdItem* a = pswdItem(); a && other.pswdItem()) return a->shareFields() == other.pswdItem()->shareFields();
    // Reached when the tabs do not both hold a note or both hold a password. A note against a
    // password is then false, while two tabs without an item, such as a new tab and a group, count
    // as equal in sharing.
    return (noteItem() == nullptr) == (other.noteItem() == nullptr) && (pswdItem() == nullptr) == (other.pswdItem() == nullptr);
}

size_t qHash(const DetailTabType& t, size_t seed)
{
    const int kindIndex = static_cast<int>(t.m_kind);
    // New tabs and groups must return before the version is read below, because they have neither
    // a password nor a note item to take it from.
    if (const NewTabState* s = t.newTab()) return qHashMulti(seed, kindIndex, *s);
    if (t.m_kind == TabKind::pswdGroup) return qHashMulti(seed, kindIndex, t.rootDomain());
    const qint64 version = t.pswdItem() ? t.pswdItem()->version : t.noteItem()->version;
    // The version stands in for the item's full contents. Tabs that differ only in other fields
    // collide, which operator== resolves, and equal tabs still hash alike as a hash container
    // requires.
    size_t h = qHashMulti(seed, kindIndex, t.itemId(), version);
    if (t.m_kind == TabKind::errorPswd || t.m_kind == TabKind::errorNote) h = qHashMulti(h, t.m_error);
    return h;
}

qsizetype indexOfTab(const DetailTabList& tabs, const QString& tabId)
{
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        if (tabs[i].id() == tabId) return i;
    }
    return -1;
}

// Must give exactly what DetailTabType::id() gave for the closed tab, so that indexOfTab() can
// tell whether it is open again. isNote is consulted for primary targets only; the other kinds
// name their family themselves.
QString ClosedDetailTabTarget::tabId() const
{
    switch (kind) {
    case Kind::primary:
        return (isNote ? QStringLiteral("note_") : QStringLiteral("password_")) + fileId;
    case Kind::newPswd:
        return QStringLiteral("new_password_") + newTab.uuid;
    case Kind::newNote:
        return QStringLiteral("new_note_") + newTab.uuid;
    case Kind::revisionPswd:
        return QStringLiteral("revision_password_") + fileId;
    case Kind::revisionNote:
        return QStringLiteral("revision_note_") + fileId;
    case Kind::pswdGroup:
        return QStringLiteral("pswdgroup_") + rootDomain;
    }
    return {};
}

// Loading, shown, edited and failed tabs all collapse into one primary target, so only the file id
// and family are kept and the item's contents are not. New tabs are the exception: their whole
// state is copied, as no stored file could supply it.
ClosedDetailTab ClosedDetailTab::make(const DetailTabType& tab, PaneId pane, int index,
                                      std::optional<bool> restoreAsEditing)
{
    ClosedDetailTab c;
    c.paneId = pane;
    c.index = index;
    using TK = ClosedDetailTabTarget::Kind;
    switch (tab.kind()) {
    case TabKind::pswd:
    case TabKind::editPswd:
    case TabKind::loadingPswd:
    case TabKind::errorPswd:
        c.target = {TK::primary, tab.itemId(), false, {}, {}};
        break;
    case TabKind::note:
    case TabKind::editNote:
    case TabKind::loadingNote:
    case TabKind::errorNote:
        c.target = {TK::primary, tab.itemId(), true, {}, {}};
        break;
    case TabKind::loadingRevisionPswd:
    case TabKind::revisionPswd:
        c.target = {TK::revisionPswd, tab.itemId(), false, {}, {}};
        break;
    case TabKind::loadingRevisionNote:
    case TabKind::revisionNote:
        c.target = {TK::revisionNote, tab.itemId(), false, {}, {}};
        break;
    case TabKind::newPswd:
        c.target = {TK::newPswd, {}, false, *tab.newTab(), {}};
        break;
    case TabKind::newNote:
        c.target = {TK::newNote, {}, false, *tab.newTab(), {}};
        break;
    case TabKind::pswdGroup:
        c.target = {TK::pswdGroup, {}, false, {}, tab.rootDomain()};
        break;
    }
    const TabKind k = tab.kind();
    // An explicit argument wins, even false for an edit tab. Without one the kind decides: an
    // editNote tab gives true, a loadingNote tab false.
    c.restoreAsEditing = restoreAsEditing.value_or(k == TabKind::editPswd || k == TabKind::editNote || k == TabKind::newPswd ||
                                                   k == TabKind::newNote);
    return c;
}

bool isClosableKind(const DetailTabType& t)
{
    using TabKind = DetailTabType::Kind;
    // The kinds left out are those whose itemId() is a uuid or a domain; for the rest it is a file
    // id, which is what tabsContainFile() relies on.
    return t.kind() != TabKind::newPswd && t.kind() != TabKind::newNote && t.kind() != TabKind::pswdGroup;
}

bool tabsContainFile(const DetailTabList& tabs, const QString& fileId)
{
    // Any tab on the file counts, including its revision, loading and error tabs. The kind test
    // runs first so that a group's domain or a new tab's uuid is never compared with a file id.
    return std::any_of(tabs.begin(), tabs.end(),
                       [&](const DetailTabType& t) { return isClosableKind(t) && t.itemId() == fileId; });
}
