/*
 * Keeps the state behind a password's history pane: the fields of the selected version, those of
 * its predecessor, and two reveal flags. selectRevision clears all of it and then fills it from
 * the held data, from a fetch, or from both. The states, changed fields and diffs are computed
 * from it on demand. Whether a version is loaded is judged by its notes being set, so code that
 * stores a loaded version must set them, even to an empty string.
 */
#include "History/PswdRevisionVM.h"

#include "Core/MapLookup.h"
#include "Tabs/DetailTabServices.h"

namespace {

RevisionPaneVM::Inputs inputsOf(const PswdData& d, bool canRestore)
{
    return {d.item.id, d.item.title, d.item.version, d.item.updatedAt, d.fileKeyData, canRestore};
}

// A missing entry becomes an empty string, not an absent value. A fetched version without notes
// therefore still counts as loaded.
PswdRevisionVM::Fields fieldsOf(const PlainMap& body)
{
    return {mapString(QStringLiteral("username"), QStringLiteral("u"), body).value_or(QString()),
            mapString(QStringLiteral("password"), QStringLiteral("p"), body).value_or(QString()),
            mapString(QStringLiteral("note"), QStringLiteral("n"), body).value_or(QString())};
}

// Makes an absent value and an empty one compare as equal.
QString textOf(const std::optional<QString>& t)
{
    return t.value_or(QString());
}

}  // namespace

// The base is initialised before the members, so data and onRestore are read for its inputs before
// they are moved from.
PswdRevisionVM::PswdRevisionVM(PswdData data, RestoreAction onRestore, API* api, QObject* parent)
    : RevisionPaneVM(inputsOf(data, bool(onRestore)), api, parent), m_data(std::move(data)),
      m_onRestore(std::move(onRestore))
{
}

void PswdRevisionVM::setShowSelPswd(bool on)
{
    if (m_showSelPswd == on) return;
    m_showSelPswd = on;
    Q_EMIT changed();
}

void PswdRevisionVM::setShowOrigPswd(bool on)
{
    if (m_showOrigPswd == on) return;
    m_showOrigPswd = on;
    Q_EMIT changed();
}

void PswdRevisionVM::selectRevision(const RevisionItem& r)
{
    beginSelection(r);
    // Cleared before anything is loaded: if the fetch brings nothing, contentState finds no notes
    // and reports a failure instead of showing the version selected before.
    m_selected = {};
    m_prev = {};
    m_showSelPswd = false;
    m_showOrigPswd = false;
    // The content the pane holds is its own version's; a newer current version is fetched.
    const bool current = isHeldVersion(r);
    if (current) m_selected = {m_data.item.username, m_data.password, m_data.notes};
    const std::optional<RevisionItem> prev = previousRevisionOf(r);
    // Only what is not at hand is fetched. With version 5 held, selecting 5 asks for 4 alone, and
    // selecting 3 asks for 3 and 2. A held version without a predecessor needs no fetch.
    QStringList ids;
    if (!current) ids << r.id;
    if (prev) ids << prev->id;
    if (!ids.isEmpty()) {
        // The ids are copied because the callback may run after r is gone. Bodies are matched by
        // id, so their order does not matter.
        const QString revisionId = r.id;
        const std::optional<QString> prevId = prev ? std::optional<QString>(prev->id) : std::nullopt;
        startFetch(r, ids, QStringLiteral("[PswdRevisionV] 載入版本內容失敗: "),
                   [this, revisionId, prevId](const QList<FetchedBody>& bodies) {
                       for (const FetchedBody& b : bodies) {
                           if (b.revisionId == revisionId) {
                               m_selected = fieldsOf(b.body);
                           } else if (prevId && b.revisionId == *prevId) {
                               m_prev = fieldsOf(b.body);
                           }
                       }
                   });
    }
    Q_EMIT changed();
}

PswdRevisionVM::ContentState PswdRevisionVM::contentState() const
{
    if (!selectedRevision()) return ContentState::noSelection;
    // Tested before the missing notes, which are also missing while the fetch is running.
    if (isLoadingContent()) return ContentState::loading;
    if (!m_selected.notes) return ContentState::failed;
    return ContentState::fields;
}

// A comparison needs both versions loaded. With only the selected one its fields are shown in
// full, which covers the oldest version and a predecessor that did not arrive.
PswdRevisionVM::CompareState PswdRevisionVM::compareState() const
{
    if (m_selected.notes && m_prev.notes && previousRevision()) return CompareState::fieldCompare;
    if (m_selected.notes) return CompareState::fullFields;
    return CompareState::placeholder;
}

PswdRevisionVM::ChangedFields PswdRevisionVM::changedFields() const
{
    if (!m_prev.notes) return {true, true, true};
    return {textOf(m_selected.username) != textOf(m_prev.username),
            textOf(m_selected.password) != textOf(m_prev.password), textOf(m_selected.notes) != textOf(m_prev.notes)};
}

QList<PswdRevisionVM::FieldDiff> PswdRevisionVM::fieldDiffs() const
{
    struct Row {
        Field field;
        const char* symbol;
        const char* label;
        std::optional<QString> Fields::*member;
    };
    // The order of this table is the order of the sections. Fields with equal texts are skipped,
    // so a version that changed only the password yields a single entry.
    static constexpr Row rows[] = {{Field::username, "person", "Username", &Fields::username},
                                   {Field::password, "key", "Password", &Fields::password},
                                   {Field::notes, "note.text", "Notes Field", &Fields::notes}};
    QList<FieldDiff> out;
    for (const Row& row : rows) {
        const QString before = textOf(m_prev.*row.member);
        const QString after = textOf(m_selected.*row.member);
        if (before == after) continue;
        out << FieldDiff{row.field, QString::fromLatin1(row.symbol), revisionText(row.label), lineDiff(before, after)};
    }
    return out;
}

// The lookup copies the id and holds the list weakly. It gives no version when the list is gone or
// no longer has this password.
void PswdRevisionVM::follow(PswdsTabsVM* pswds)
{
    RevisionPaneVM::follow(pswds, [pswds = QPointer<PswdsTabsVM>(pswds), id = m_data.item.id]() -> std::optional<qint64> {
        const std::optional<PswdItem> listed = pswds ? pswds->listedPswd(id) : std::nullopt;
        return listed ? std::optional<qint64>(listed->version) : std::nullopt;
    });
}

// Hands over all three fields of the selected version, not only those that changed.
void PswdRevisionVM::handOverRestore()
{
    if (!m_onRestore) return;
    m_onRestore(textOf(m_selected.username), textOf(m_selected.password), textOf(m_selected.notes));
}

#include "moc_PswdRevisionVM.cpp"
