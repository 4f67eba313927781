#pragma once

// The read-only card of one decrypted password, drawn by the password pane and once per password
// by the domain-group pane: the site tile, title, tags and link; the user name and the password
// (masked until revealed) with their copy controls; the notes with theirs; the dates and the
// version button that opens the revision history. The owner of the card puts its own actions
// into the header.
//
// Secrets stay on the screen and the clipboard: the copy controls hand them to the clipboard
// hook as sensitive copies, and neither the shown values nor the accessibility texts of the
// password and notes carry them (assistive technology reads "Password" and "Notes").

#include "Items/Views/ElidedLineV.h"
#include "Platform/Clock.h"
#include "Records/ItemRecords.h"
#include "Tabs/SecretText.h"

#include <QFrame>

class FaviconView;
class FlowLayout;
class QHBoxLayout;
class QLayout;
class QLabel;
#include <QToolButton>
class QVBoxLayout;
class ShareInfoRow;
class TagChipsRow;

namespace PswdCardFormat {
// The password as the masked row shows it: one bullet per character, at most 16.
QString masked(const QString& password);
// Medium date with the short time; empty for an unknown date.
QString date(PointInTime at);
// The item link a share link copies: the owner's Safe id for a password shared in, the given
// current one for an own password (empty when unknown).
QString itemLink(const PswdItem& item, const std::optional<QString>& currSafeId);
}  // namespace PswdCardFormat

// A copy control: copies through the password hooks and shows a check mark for 1.5 s (on the
// shared clock).
class PswdCopyButton : public QToolButton {
    Q_OBJECT
public:
    PswdCopyButton(QString tip, QWidget* parent = nullptr);
    void setValue(const QString& value, bool sensitive);
    bool showsCopied() const { return m_copied; }

private:
    void copyNow();

    QString m_value;
    bool m_sensitive = true;
    bool m_copied = false;
    ClockTimer m_reset;
};

class PswdCardV : public QFrame {
    Q_OBJECT
public:
    // `withShareInfo`: the "Shared by" row of a password shared with the user (the pane's card).
    PswdCardV(const PswdData& data, bool withShareInfo, QWidget* parent = nullptr);
    ~PswdCardV() override;

    void setData(const PswdData& data);
    const PswdData& data() const { return m_data; }
    // Where the owner puts its header actions (after the flexible space).
    QLayout* actionsRow() const;
    QSize minimumSizeHint() const override;

    bool showsPassword() const { return m_showPswd; }
    void setShowsPassword(bool show);

    QLabel* titleLabel() const { return m_title; }
    QLabel* urlLabel() const { return m_url; }
    QWidget* userRow() const { return m_userRow; }
    QLabel* userValue() const { return m_userValue; }
    PswdCopyButton* copyUserButton() const { return m_copyUser; }
    QWidget* pswdRow() const { return m_pswdRow; }
    SecretLabel* pswdValue() const { return m_pswdValue; }
    QToolButton* revealButton() const { return m_reveal; }
    PswdCopyButton* copyPswdButton() const { return m_copyPswd; }
    QWidget* notesBlock() const { return m_notesBlock; }
    SecretLabel* notesValue() const { return m_notesValue; }
    PswdCopyButton* copyNotesButton() const { return m_copyNotes; }
    QToolButton* revisionButton() const { return m_revision; }
    ShareInfoRow* shareInfoRow() const { return m_shareInfo; }
    FaviconView* tile() const { return m_tile; }

Q_SIGNALS:
    void revisionsRequested();

protected:
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void fill();
    // Puts the header's actions beside the title when the card has the width, else under it.
    void placeActions();
    void restyle();

    PswdData m_data;
    bool m_withShareInfo;
    bool m_showPswd = false;
    FaviconView* m_tile = nullptr;
    ElidedLineV* m_title = nullptr;
    TagChipsRow* m_chips = nullptr;
    ElidedLineV* m_url = nullptr;
    QHBoxLayout* m_header = nullptr;
    QWidget* m_actionsBox = nullptr;
    FlowLayout* m_actions = nullptr;
    ShareInfoRow* m_shareInfo = nullptr;
    QWidget* m_userRow = nullptr;
    ElidedLineV* m_userValue = nullptr;
    PswdCopyButton* m_copyUser = nullptr;
    QWidget* m_pswdRow = nullptr;
    SecretLabel* m_pswdValue = nullptr;
    QToolButton* m_reveal = nullptr;
    PswdCopyButton* m_copyPswd = nullptr;
    QWidget* m_notesBlock = nullptr;
    SecretLabel* m_notesValue = nullptr;
    PswdCopyButton* m_copyNotes = nullptr;
    QLabel* m_created = nullptr;
    QLabel* m_updated = nullptr;
    QToolButton* m_revision = nullptr;
};

// A 28-by-28 header action with a symbol face and a tooltip (also its accessible name).
QToolButton* pswdHeaderButton(const QString& face, const QString& tip, bool destructive, QWidget* parent);
// Sets a header action's face: a drawn icon for the symbols fonts often lack, else the text.
void setPswdButtonFace(QToolButton* b, const QString& face);
