#pragma once

// The read-only view of one open Markdown note in a detail tab: title and tag chips, creation and
// change dates, the version (which opens the history), the sharing state, copy buttons, the
// rendered body with the detail search and clickable checkboxes, and a footer with Delete (or
// Exit Share) and Edit. Every effect goes through the actions of the pane, except copying and
// the share form.

#include "Tabs/DetailTabContentV.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class ScreenKeys;
class SearchableTextView;
class ShareBadgeView;
class TagChipsRow;

class NoteDetailView : public DetailTabContentV {
    Q_OBJECT
public:
    explicit NoteDetailView(const DetailContentContext& context, QWidget* parent = nullptr);
    ~NoteDetailView() override;

    void setSearchInputs(const DetailSearchInputs& inputs) override;
    bool updateTab(const DetailTabType& tab) override;

    bool isPaneFocused() const { return m_isPaneFocused; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* datesLabel() const { return m_dates; }
    QToolButton* versionButton() const { return m_version; }
    QToolButton* copyLinkButton() const { return m_copyLink; }
    QToolButton* copyContentButton() const { return m_copyContent; }
    // How long a copy of the content is confirmed in place.
    static constexpr qint64 kCopiedMs = 1500;
    QToolButton* shareButton() const { return m_share; }
    QPushButton* destructiveButton() const { return m_destructive; }
    QPushButton* editButton() const { return m_edit; }
    ShareBadgeView* ownerBadge() const { return m_ownerBadge; }
    TagChipsRow* chips() const { return m_chips; }
    SearchableTextView* body() const { return m_body; }
    // The delete or exit-share question while it is shown.
    QMessageBox* confirmation() const { return m_confirm; }
    ScreenKeys* keys() const { return m_keys; }

protected:
    void changeEvent(QEvent* e) override;

private:
    void build();
    void fill();
    void askDestructive();
    void copyLink();
    void showCopied();
    void openShare();
    bool canEdit() const;

    DetailContentContext m_ctx;
    NoteData m_data;
    bool m_isPaneFocused = true;
    DetailSearchInputs m_search;
    QLabel* m_title = nullptr;
    TagChipsRow* m_chips = nullptr;
    QLabel* m_dates = nullptr;
    QToolButton* m_version = nullptr;
    ShareBadgeView* m_ownerBadge = nullptr;
    QWidget* m_recipientsSlot = nullptr;
    QToolButton* m_share = nullptr;
    QToolButton* m_copyLink = nullptr;
    QToolButton* m_copyContent = nullptr;
    SearchableTextView* m_body = nullptr;
    QWidget* m_footer = nullptr;
    QPushButton* m_destructive = nullptr;
    QPushButton* m_edit = nullptr;
    QLabel* m_editHint = nullptr;
    QMessageBox* m_confirm = nullptr;
    ScreenKeys* m_keys = nullptr;
};
