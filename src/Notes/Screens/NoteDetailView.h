#pragma once

// The read-only view of one open Markdown note in a detail tab: title and tag chips, creation and
// change dates, the version (which opens the history), the sharing state, copy buttons, the
// rendered body with the detail search and clickable checkboxes, and a footer with Delete (or
// Exit Share) and Edit. Every effect goes through the actions of the pane, except copying and
// the share form.

#include "Notes/Screens/NoteDetailFrameV.h"

class SearchableTextView;

class NoteDetailView : public NoteDetailFrameV {
    Q_OBJECT
public:
    explicit NoteDetailView(const DetailContentContext& context, QWidget* parent = nullptr);
    ~NoteDetailView() override;

    void setSearchInputs(const DetailSearchInputs& inputs) override;
    bool updateTab(const DetailTabType& tab) override;

    QToolButton* copyContentButton() const { return m_copyContent; }
    // How long a copy of the content is confirmed in place.
    static constexpr qint64 kCopiedMs = 1500;
    SearchableTextView* body() const { return m_body; }

protected:
    void changeEvent(QEvent* e) override;
    const NoteData& shownNote() const override { return m_data; }
    bool bodyEditable() const override;
    void fill() override;

private:
    void showCopied();

    NoteData m_data;
    DetailSearchInputs m_search;
    QToolButton* m_copyContent = nullptr;
    SearchableTextView* m_body = nullptr;
};
