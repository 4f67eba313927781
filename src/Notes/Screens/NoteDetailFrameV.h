#pragma once

// What the read-only views of a note (Markdown or spreadsheet) share around their bodies: the
// header with title and tag chips, creation and change dates, the version (which opens the
// history), the sharing state with its share form and the copy of the item's link; the footer
// with Delete (or Exit Share) and Edit, its ⌘E key and the delete or exit-share question. Each
// kind gives the note it shows, whether its body may be edited, and the body itself.

#include "Items/Views/ElidedLineV.h"
#include "Tabs/DetailTabContentV.h"

class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ScreenKeys;
class ShareBadgeView;
class TagChipsRow;

class NoteDetailFrameV : public DetailTabContentV {
    Q_OBJECT
public:
    ~NoteDetailFrameV() override;
    bool startEditAskedEarly() override;

    bool isPaneFocused() const { return m_isPaneFocused; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* datesLabel() const { return m_dates; }
    QToolButton* versionButton() const { return m_version; }
    QToolButton* copyLinkButton() const { return m_copyLink; }
    QToolButton* shareButton() const { return m_share; }
    QPushButton* destructiveButton() const { return m_destructive; }
    QPushButton* editButton() const { return m_edit; }
    ShareBadgeView* ownerBadge() const { return m_ownerBadge; }
    TagChipsRow* chips() const { return m_chips; }
    // The delete or exit-share question while it is shown.
    QMessageBox* confirmation() const { return m_confirm; }
    ScreenKeys* keys() const { return m_keys; }

protected:
    // Where one kind's frame differs from another's.
    struct Look {
        // Names the title, dates and footer: "<prefix>Title", "<prefix>Dates", "<prefix>DetailFooter".
        QString namePrefix;
        // The title's text can be selected with the mouse.
        bool selectableTitle = false;
    };

    NoteDetailFrameV(const DetailContentContext& context, const Look& look, QWidget* parent);

    // The note shown now.
    virtual const NoteData& shownNote() const = 0;
    // The kind's body allows an edit to start from it (the pane's edit action aside).
    virtual bool bodyEditable() const = 0;
    // Shows the current state: the kind calls fillFrame() and fills its body.
    virtual void fill() = 0;

    bool canEdit() const;
    // A flat text button of the header, named by its tooltip.
    static QToolButton* headerButton(const QString& face, const QString& tip, QWidget* parent);
    // Places the kind's body between the header's and the footer's dividers.
    void setBody(QWidget* body);
    // The header's row of dates, sharing state and buttons, to which a kind adds buttons of its own.
    QHBoxLayout* headerRow() const { return m_headerRow; }
    // Fills the header and the footer from the shown note.
    void fillFrame();
    void resizeEvent(QResizeEvent* e) override;

    DetailContentContext m_ctx;

private:
    void build(const Look& look);
    // Shows the dates, each whole where the pane has the width for it.
    void fitDates();
    void askDestructive();
    void copyLink();
    void openShare();

    bool m_isPaneFocused = true;
    QVBoxLayout* m_column = nullptr;
    QHBoxLayout* m_headerRow = nullptr;
    ElidedLineV* m_title = nullptr;
    TagChipsRow* m_chips = nullptr;
    QLabel* m_dates = nullptr;
    QToolButton* m_version = nullptr;
    ShareBadgeView* m_ownerBadge = nullptr;
    QWidget* m_recipientsSlot = nullptr;
    QToolButton* m_share = nullptr;
    QToolButton* m_copyLink = nullptr;
    QWidget* m_footer = nullptr;
    QPushButton* m_destructive = nullptr;
    QPushButton* m_edit = nullptr;
    QLabel* m_editHint = nullptr;
    QMessageBox* m_confirm = nullptr;
    ScreenKeys* m_keys = nullptr;
};
