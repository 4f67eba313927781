#pragma once

// The history of one note or spreadsheet, without widgets: selecting a version shows its full
// text and what changed against the version before it. A Markdown note's change comes from the
// version's stored diff when that opens, else from a line diff against the fetched predecessor;
// a spreadsheet is compared as two sheets. The current version's own text is never fetched.

#include "Records/ItemRecords.h"
#include "Revisions/Diff.h"
#include "History/RevisionPaneVM.h"
#include "Sheets/SheetModel.h"

#include <functional>
#include <optional>

class NotesTabsVM;

class NoteRevisionVM : public RevisionPaneVM {
    Q_OBJECT
public:
    enum class ContentState { noSelection, loading, text, failed };
    enum class CompareState { sheetDiff, loading, diff, text, placeholder };

    // `onRestore` empty: the note may not be written and no version can be restored.
    NoteRevisionVM(NoteData data, std::function<void(const QString&)> onRestore, API* api = nullptr,
                   QObject* parent = nullptr);

    const NoteData& noteData() const { return m_data; }
    bool isSheet() const { return m_data.item.isSheet(); }
    const std::optional<QString>& selectedContent() const { return m_selectedContent; }
    const std::optional<QList<DiffChange>>& diffChanges() const { return m_diffChanges; }
    const std::optional<SheetData>& oldSheetData() const { return m_oldSheet; }
    const std::optional<SheetData>& newSheetData() const { return m_newSheet; }

    void selectRevision(const RevisionItem& r) override;
    // A stored diff to its changes, or nothing when it does not open or read.
    std::optional<QList<DiffChange>> decodeStoredDiff(const QByteArray& encDiff) const;

    ContentState contentState() const;
    CompareState compareState() const;
    // A spreadsheet's comparison header: "(vA → vB)" after "Version n"; empty without predecessor.
    QString sheetVersionsText() const;
    // Follows the versions the notes list holds for this note.
    void follow(NotesTabsVM* notes);

protected:
    bool hasSelectedContent() const override { return m_selectedContent.has_value(); }
    void handOverRestore() override;

private:
    void applyFetched(const QList<FetchedBody>& bodies, const QString& revisionId, const std::optional<QString>& prevId);

    NoteData m_data;
    std::function<void(const QString&)> m_onRestore;
    std::optional<QString> m_selectedContent;
    std::optional<QList<DiffChange>> m_diffChanges;
    std::optional<SheetData> m_oldSheet;
    std::optional<SheetData> m_newSheet;
};
