/*
 * Turns a pane layout into compact JSON and back, and keeps it as a single value in a key-value
 * store. Saving runs through encode and then a comparison with the stored bytes; loading runs
 * through decode and then a check of the Safe id. Decoding shares one Reader across all fields, so
 * a wrong type anywhere makes the whole result empty. savedTabs and savedTab supply the other
 * input, reducing live tabs to the few fields that are stored.
 */
#include "Tabs/TabStateMgr.h"

#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

using SavedTab = TabStateMgr::SavedTab;
using TabState = TabStateMgr::TabState;

// A read that can fail; the whole state is unreadable as soon as one field is.
struct Reader {
    // Starts true and is only ever cleared. A failed read returns an empty value that looks just
    // like a missing field, so decode has to test this flag after its last read.
    bool ok = true;

    // Missing and null both mean "not set" and leave ok alone; another type clears it, so
    // "safeId": 5 rejects the whole state while "safeId": null does not.
    std::optional<QString> optString(const QJsonObject& o, const QString& key)
    {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isString()) {
            ok = false;
            return std::nullopt;
        }
        return v.toString();
    }

    // Failure is reported by the empty result and not through ok, because tabs() may still read
    // the same array in its older form. fileId and fileType are required strings, though their
    // values are not checked; isEditing and rootDomain may be missing or null and then keep their
    // defaults.
    std::optional<SavedTab> tab(const QJsonValue& v)
    {
        if (!v.isObject()) return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue fileId = o.value(QStringLiteral("fileId"));
        const QJsonValue fileType = o.value(QStringLiteral("fileType"));
        if (!fileId.isString() || !fileType.isString()) return std::nullopt;
        SavedTab t;
        t.fileId = fileId.toString();
        t.fileType = fileType.toString();
        const QJsonValue editing = o.value(QStringLiteral("isEditing"));
        if (editing.isBool()) {
            t.isEditing = editing.toBool();
        } else if (!editing.isUndefined() && !editing.isNull()) {
            return std::nullopt;
        }
        const QJsonValue domain = o.value(QStringLiteral("rootDomain"));
        if (domain.isString()) {
            t.rootDomain = domain.toString();
        } else if (!domain.isUndefined() && !domain.isNull()) {
            return std::nullopt;
        }
        return t;
    }

    // An array of tab objects, or (older form) an array of plain ids of the given type.
    QList<SavedTab> tabs(const QJsonObject& o, const QString& key, const QString& legacyType)
    {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isArray()) {
            ok = false;
            return {};
        }
        const QJsonArray a = v.toArray();
        QList<SavedTab> out;
        // One element that is not a valid tab object ends this reading for the whole array. With
        // legacyType "note", ["12","15"] fails at "12" and is read again below as two note tabs
        // that are not being edited. An array mixing objects and strings fails both passes and
        // clears ok. An empty array never enters the loop, so it stays true and gives an empty
        // list.
        bool asObjects = true;
        for (const QJsonValue& e : a) {
            std::optional<SavedTab> t = tab(e);
            if (!t) {
                asObjects = false;
                break;
            }
            out << *t;
        }
        if (asObjects) return out;
        out.clear();
        for (const QJsonValue& e : a) {
            if (!e.isString()) {
                ok = false;
                return {};
            }
            out << SavedTab{e.toString(), legacyType, false, std::nullopt};
        }
        return out;
    }
};

QJsonArray tabsJson(const QList<SavedTab>& tabs)
{
    QJsonArray a;
    for (const SavedTab& t : tabs) {
        QJsonObject o;
        o.insert(QStringLiteral("fileId"), t.fileId);
        o.insert(QStringLiteral("fileType"), t.fileType);
        o.insert(QStringLiteral("isEditing"), t.isEditing);
        // Written only when set; tab() reads the missing key back as no domain, so the value
        // survives a round trip.
        if (t.rootDomain) o.insert(QStringLiteral("rootDomain"), *t.rootDomain);
        a.append(o);
    }
    return a;
}

// Leaves the key out instead of writing null. optString reads both alike, and an empty but set
// string is still written.
void putOptional(QJsonObject& o, const QString& key, const std::optional<QString>& v)
{
    if (v) o.insert(key, *v);
}

// The predicate expects a bare file id, so the prefix is cut off first: "note_42" asks drop("42").
// A selection without the prefix is kept without asking.
std::optional<QString> keptSelection(const std::optional<QString>& sel,
                                     const std::function<bool(const QString&)>& drop)
{
    static const QString prefix = QStringLiteral("note_");
    if (sel && sel->startsWith(prefix) && drop(sel->mid(prefix.size()))) return std::nullopt;
    return sel;
}

}  // namespace

TabState TabState::removingNoteTabs(const std::function<bool(const QString&)>& drop) const
{
    // Starting from a full copy carries over the password lists, safeId and lastActiveType
    // unchanged. A dropped selection becomes empty; no neighbouring tab is chosen in its place.
    TabState out = *this;
    const auto keep = [&](const QList<SavedTab>& tabs) {
        QList<SavedTab> kept;
        for (const SavedTab& t : tabs) {
            if (!drop(t.fileId)) kept << t;
        }
        return kept;
    };
    out.noteTabs = keep(noteTabs);
    out.splitNoteTabs = keep(splitNoteTabs);
    out.selectedNoteTabId = keptSelection(selectedNoteTabId, drop);
    out.splitSelectedNoteTabId = keptSelection(splitSelectedNoteTabId, drop);
    return out;
}

TabStateMgr& TabStateMgr::shared()
{
    // Built on the first call with a null store, so defaults() resolves to the shared user
    // defaults each time it is used.
    static TabStateMgr mgr;
    return mgr;
}

TabStateMgr::TabStateMgr(UserDefaults* defaults) : m_defaults(defaults) {}

// The store is borrowed, not owned: one passed to the constructor must outlive this manager.
UserDefaults& TabStateMgr::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

// QJsonObject keeps its keys sorted, so equal states give equal bytes whatever the insertion
// order, and save() relies on that for its comparison. The key names must stay the same as those
// in decode().
QByteArray TabStateMgr::encode(const TabState& s)
{
    QJsonObject o;
    putOptional(o, QStringLiteral("safeId"), s.safeId);
    o.insert(QStringLiteral("pswdTabs"), tabsJson(s.pswdTabs));
    o.insert(QStringLiteral("noteTabs"), tabsJson(s.noteTabs));
    putOptional(o, QStringLiteral("selectedPswdTabId"), s.selectedPswdTabId);
    putOptional(o, QStringLiteral("selectedNoteTabId"), s.selectedNoteTabId);
    putOptional(o, QStringLiteral("lastActiveType"), s.lastActiveType);
    o.insert(QStringLiteral("splitPswdTabs"), tabsJson(s.splitPswdTabs));
    o.insert(QStringLiteral("splitNoteTabs"), tabsJson(s.splitNoteTabs));
    putOptional(o, QStringLiteral("splitSelectedPswdTabId"), s.splitSelectedPswdTabId);
    putOptional(o, QStringLiteral("splitSelectedNoteTabId"), s.splitSelectedNoteTabId);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<TabState> TabStateMgr::decode(const QByteArray& json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // A valid document whose top level is an array is refused too. An empty object passes and
    // decodes to a state with no tabs and no selections.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    Reader r;
    TabState s;
    s.safeId = r.optString(o, QStringLiteral("safeId"));
    s.pswdTabs = r.tabs(o, QStringLiteral("pswdTabs"), QStringLiteral("pswd"));
    s.noteTabs = r.tabs(o, QStringLiteral("noteTabs"), QStringLiteral("note"));
    s.selectedPswdTabId = r.optString(o, QStringLiteral("selectedPswdTabId"));
    s.selectedNoteTabId = r.optString(o, QStringLiteral("selectedNoteTabId"));
    s.lastActiveType = r.optString(o, QStringLiteral("lastActiveType"));
    s.splitPswdTabs = r.tabs(o, QStringLiteral("splitPswdTabs"), QStringLiteral("pswd"));
    s.splitNoteTabs = r.tabs(o, QStringLiteral("splitNoteTabs"), QStringLiteral("note"));
    s.splitSelectedPswdTabId = r.optString(o, QStringLiteral("splitSelectedPswdTabId"));
    s.splitSelectedNoteTabId = r.optString(o, QStringLiteral("splitSelectedNoteTabId"));
    // Tested only after every field has been read, since any of the reads above may have cleared
    // it.
    if (!r.ok) return std::nullopt;
    return s;
}

std::optional<TabState> TabStateMgr::load(const QString& safeId) const
{
    const std::optional<QByteArray> data = defaults().data(stateKey);
    if (!data) return std::nullopt;
    std::optional<TabState> s = decode(*data);
    if (!s) return std::nullopt;
    // A state that carries no safeId passes this check for whichever Safe asks. On a mismatch the
    // stored value is left in place, until a later save or clear replaces or removes it.
    if (s->safeId && *s->safeId != safeId) {
        logWarning(QStringLiteral("[TabStateMgr] 略過其他 Safe 的分頁狀態"));
        return std::nullopt;
    }
    return s;
}

void TabStateMgr::save(const TabState& state)
{
    // The layout is saved on every change of a tab list, most of which leave its saved form as
    // it was (a new item's title typed): the same value is not written to disk again.
    const QByteArray json = encode(state);
    // With nothing stored the optional is empty and compares unequal to any bytes, so the first
    // save does write.
    if (defaults().data(stateKey) == json) return;
    defaults().set(stateKey, json);
}

void TabStateMgr::clear()
{
    defaults().remove(stateKey);
    logInfo(QStringLiteral("[TabStateMgr] 已清除狀態"));
}

// For plain and edit kinds the kind itself decides isEditing and restoringEdit is ignored.
std::optional<SavedTab> TabStateMgr::savedTab(const DetailTabType& tab, bool restoringEdit)
{
    using K = DetailTabType::Kind;
    const QString pswd = QStringLiteral("pswd");
    const QString note = QStringLiteral("note");
    switch (tab.kind()) {
    case K::pswd:
        return SavedTab{tab.itemId(), pswd, false, std::nullopt};
    case K::editPswd:
        return SavedTab{tab.itemId(), pswd, true, std::nullopt};
    // These kinds do not tell whether the item was open for editing, so the caller's flag fills it
    // in: item "42" loading with restoringEdit true is saved as "42", "pswd", editing. Without it,
    // a save made during loading would lose the edit mode.
    case K::loadingPswd:
    case K::errorPswd:
        return SavedTab{tab.itemId(), pswd, restoringEdit, std::nullopt};
    // A group tab has no item of its own, so rootDomain is what identifies it.
    case K::pswdGroup:
        return SavedTab{QString(), QStringLiteral("pswdgroup"), false, tab.rootDomain()};
    case K::note:
        return SavedTab{tab.itemId(), note, false, std::nullopt};
    case K::editNote:
        return SavedTab{tab.itemId(), note, true, std::nullopt};
    case K::loadingNote:
    case K::errorNote:
        return SavedTab{tab.itemId(), note, restoringEdit, std::nullopt};
    default:
        return std::nullopt;
    }
}

// Tabs without a saved form are skipped, so the result can be shorter than the pane's list and
// positions in the two need not match.
QList<SavedTab> TabStateMgr::savedTabs(const DetailTabList& tabs, bool passwords, const QSet<QString>& restoring)
{
    QList<SavedTab> out;
    for (const DetailTabType& t : tabs) {
        if (t.isPasswordKind() != passwords) continue;
        if (std::optional<SavedTab> s = savedTab(t, restoring.contains(t.itemId()))) out << *s;
    }
    return out;
}
