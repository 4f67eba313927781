/*
 * Shows the view model's current selection in one or two columns. The columns are chosen once by
 * document kind, and each refresh rebuilds their headers and bodies from the state the view model
 * reports, so nothing about the selected version is stored here. A spreadsheet gets the comparison
 * column alone, which then also carries the header and restore control that a note has in its
 * content column.
 */
#include "History/NoteRevisionV.h"

#include "History/RevisionDiffV.h"
#include "History/RevisionStateViews.h"
#include "Sheets/Grid/SheetRevisionDiffV.h"

#include <QHBoxLayout>
#include <QLabel>

NoteRevisionV::NoteRevisionV(NoteRevisionVM* vm, PaneId paneId, QString detailTabId, std::function<void()> onClose,
                             QWidget* parent)
    : RevisionPaneV(vm, paneId, std::move(detailTabId), std::move(onClose), parent), m_vm(vm)
{
}

QList<RevisionColumn*> NoteRevisionV::makeColumns()
{
    QList<RevisionColumn*> out;
    // Stays null for a spreadsheet, which is how refreshColumns() knows to skip the content part.
    m_content = nullptr;
    if (!m_vm->isSheet()) out << (m_content = new RevisionColumn);
    out << (m_compare = new RevisionColumn);
    return out;
}

void NoteRevisionV::refreshColumns()
{
    // The guarded pointer turns a restore triggered after the view model is gone into a no-op.
    const auto restore = [vm = QPointer<NoteRevisionVM>(m_vm)] {
        if (vm) vm->restoreSelected();
    };
    if (m_content) {
        QHBoxLayout* h = m_content->resetHeader();
        h->addWidget(headerLabel(m_vm->contentHeaderText()));
        h->addStretch(1);
        if (m_vm->selectedRevision())
            if (QWidget* area = restoreArea(restore)) h->addWidget(area);
        switch (m_vm->contentState()) {
        case NoteRevisionVM::ContentState::noSelection:
            m_content->setBody(new RevisionPlaceholderView(revisionText("Select a version from the left")));
            break;
        case NoteRevisionVM::ContentState::loading: m_content->setBody(new RevisionLoadingView); break;
        case NoteRevisionVM::ContentState::text:
            // The text state is reported only while selected content is present, which is what
            // allows the dereference.
            m_content->setBody(textView(*m_vm->selectedContent(), QStringLiteral("revision-selected")));
            break;
        case NoteRevisionVM::ContentState::failed:
            m_content->setBody(new RevisionPlaceholderView(revisionText("Failed to load content")));
            break;
        }
    }
    // Null until makeColumns() has run, and again once the column widget is destroyed.
    if (!m_compare) return;
    QHBoxLayout* h = m_compare->resetHeader();
    if (m_vm->isSheet() && m_vm->selectedRevision()) {
        h->addWidget(headerLabel(m_vm->contentHeaderText()));
        const QString versions = m_vm->sheetVersionsText();
        if (!versions.isEmpty()) h->addWidget(headerLabel(versions, 11, false, 0.7));
        h->addStretch(1);
        if (QWidget* area = restoreArea(restore)) h->addWidget(area);
    } else {
        h->addWidget(headerLabel(m_vm->compareHeaderText()));
        h->addStretch(1);
    }
    m_compare->setBody(compareBody());
}

QWidget* NoteRevisionV::compareBody()
{
    switch (m_vm->compareState()) {
    case NoteRevisionVM::CompareState::sheetDiff: return sheetDiffView();
    case NoteRevisionVM::CompareState::loading: return new RevisionLoadingView;
    case NoteRevisionVM::CompareState::diff:
        return new RevisionDiffV({*m_vm->diffChanges(), true, false, m_paneId, m_detailTabId,
                                  QStringLiteral("revision-current"), 40});
    case NoteRevisionVM::CompareState::text:
        // Reached when there is no diff to show, for example for the first version, which has no
        // predecessor.
        return textView(*m_vm->selectedContent(), QStringLiteral("revision-current"));
    case NoteRevisionVM::CompareState::placeholder: break;
    }
    return new RevisionPlaceholderView(revisionText("Select a version from the left"));
}

QWidget* NoteRevisionV::sheetDiffView()
{
    // The old sheet is passed on unchecked because the first version has none; the new one is
    // certain in the sheetDiff state.
    return new SheetRevisionDiffV(m_vm->oldSheetData(), *m_vm->newSheetData(), m_paneId, m_detailTabId);
}

#include "moc_NoteRevisionV.cpp"
