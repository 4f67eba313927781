/*
 * Works out what to show for a chosen version of a note or spreadsheet. Selecting one first uses
 * what is at hand, the content the pane already holds and the diff stored with the version, and
 * fetches just the bodies still needed. The fetched bodies then fill the remaining fields, and the
 * content and comparison states are derived from those fields on request. Restoring hands the
 * selected text to the callback given at construction.
 */
#include "History/NoteRevisionVM.h"

#include "Core/MapLookup.h"
#include "Revisions/LineDiff.h"
#include "Tabs/DetailTabServices.h"

namespace {

RevisionPaneVM::Inputs inputsOf(const NoteData& d, bool canRestore)
{
    return {d.item.id, d.item.title, d.item.version, d.item.updatedAt, d.fileKeyData, canRestore};
}

// A version's full content: its "note" text, else its "c" text.
std::optional<QString> contentOf(const PlainMap& body)
{
    if (std::optional<QString> note = mapString(QStringLiteral("note"), QStringLiteral("n"), body)) return note;
    return plainText(body, QStringLiteral("c"));
}

}  // namespace

NoteRevisionVM::NoteRevisionVM(NoteData data, std::function<void(const QString&)> onRestore, API* api,
                               QObject* parent)
    : RevisionPaneVM(inputsOf(data, bool(onRestore)), api, parent), m_data(std::move(data)),
      m_onRestore(std::move(onRestore))
{
}

void NoteRevisionVM::selectRevision(const RevisionItem& r)
{
    beginSelection(r);
    // Cleared first so that nothing of the previous selection shows while the new one loads.
    m_selectedContent.reset();
    m_diffChanges.reset();
    m_oldSheet.reset();
    m_newSheet.reset();
    // The content the pane holds is its own version's; a newer current version is fetched.
    const bool current = isHeldVersion(r);
    if (current) {
        m_selectedContent = m_data.content;
        if (isSheet()) m_newSheet = SheetData::fromJSON(m_data.content);
    }
    // A readable stored diff spares fetching the previous version; if it cannot be decoded, the
    // field stays empty and the previous body is requested below.
    if (!isSheet() && r.encDiff) m_diffChanges = decodeStoredDiff(*r.encDiff);
    const std::optional<RevisionItem> prev = previousRevisionOf(r);
    QStringList ids;
    if (!current) ids << r.id;
    std::optional<QString> prevId;
    // A spreadsheet compares whole sheets, so it needs the previous body whenever there is one.
    // The held version of a note with a usable diff fetches nothing; an older version without one
    // fetches two bodies.
    if ((isSheet() || !m_diffChanges) && prev) {
        ids << prev->id;
        prevId = prev->id;
    }
    if (!ids.isEmpty()) {
        // Copied because the callback may run after the reference r has ended.
        const QString revisionId = r.id;
        startFetch(r, ids, QStringLiteral("[NoteRevisionV] 載入版本內容失敗: "),
                   [this, revisionId, prevId](const QList<FetchedBody>& bodies) { applyFetched(bodies, revisionId, prevId); });
    }
    Q_EMIT changed();
}

void NoteRevisionVM::applyFetched(const QList<FetchedBody>& bodies, const QString& revisionId,
                                  const std::optional<QString>& prevId)
{
    std::optional<QString> prevContent;
    // Bodies are matched by id, so their order does not matter. One without readable text is
    // skipped and leaves its field as it was.
    for (const FetchedBody& b : bodies) {
        std::optional<QString> content = contentOf(b.body);
        if (!content) continue;
        if (b.revisionId == revisionId) {
            m_selectedContent = std::move(content);
        } else if (prevId && b.revisionId == *prevId) {
            prevContent = std::move(content);
        }
    }
    const QString& newText = m_selectedContent ? *m_selectedContent : m_data.content;
    if (!isSheet()) {
        if (!m_diffChanges && prevContent) m_diffChanges = lineDiff(*prevContent, newText);
        return;
    }
    // Already set when the held version is selected.
    if (!m_newSheet) m_newSheet = SheetData::fromJSON(newText);
    if (prevContent) m_oldSheet = SheetData::fromJSON(*prevContent);
}

std::optional<QList<DiffChange>> NoteRevisionVM::decodeStoredDiff(const QByteArray& encDiff) const
{
    const std::optional<PlainMap> map = openSealedMap(encDiff);
    if (!map) return std::nullopt;
    const std::optional<QString> patch = mapString(QStringLiteral("diff"), QStringLiteral("d"), *map);
    if (!patch) return std::nullopt;
    return diffChangesFromPatch(*patch);
}

NoteRevisionVM::ContentState NoteRevisionVM::contentState() const
{
    if (!selectedRevision()) return ContentState::noSelection;
    // Tested before the text, so the held version also shows as loading while its predecessor is
    // being fetched.
    if (isLoadingContent()) return ContentState::loading;
    if (m_selectedContent) return ContentState::text;
    return ContentState::failed;
}

NoteRevisionVM::CompareState NoteRevisionVM::compareState() const
{
    if (isSheet() && m_newSheet && !isLoadingContent()) return CompareState::sheetDiff;
    if (isSheet() && isLoadingContent()) return CompareState::loading;
    // Notes do not wait for loading here: a stored diff appears while the full text is still on
    // its way. Without a previous version the diff is passed over in favour of the text.
    if (m_diffChanges && previousRevision()) return CompareState::diff;
    if (m_selectedContent) return CompareState::text;
    return CompareState::placeholder;
}

QString NoteRevisionVM::sheetVersionsText() const
{
    const std::optional<RevisionItem>& sel = selectedRevision();
    const std::optional<RevisionItem> prev = previousRevision();
    if (!sel || !prev) return {};
    // Previous version 3 and selected version 4 give "(v3 → v4)".
    return revisionText("(v%1 → v%2)").arg(prev->ver).arg(sel->ver);
}

void NoteRevisionVM::handOverRestore()
{
    // Does nothing until the selected version's content has arrived.
    if (m_onRestore && m_selectedContent) m_onRestore(*m_selectedContent);
}

void NoteRevisionVM::follow(NotesTabsVM* notes)
{
    // Gives no version once the tabs model is gone or the note is no longer listed.
    RevisionPaneVM::follow(notes, [notes = QPointer<NotesTabsVM>(notes), id = m_data.item.id]() -> std::optional<qint64> {
        const std::optional<NoteItem> listed = notes ? notes->listedNote(id) : std::nullopt;
        return listed ? std::optional<qint64>(listed->version) : std::nullopt;
    });
}

#include "moc_NoteRevisionVM.cpp"
