#pragma once

// The history of one password, without widgets: the note history's list and selection with a
// password's three fields (username, password, notes) in place of one text. The predecessor is
// always fetched (a password's stored diffs are not shown); the changed fields and their line
// diffs are derived from the state whenever they are read. Both reveal flags start masked again
// on every selection.

#include "Records/ItemRecords.h"
#include "Revisions/Diff.h"
#include "History/RevisionPaneVM.h"

#include <functional>
#include <optional>

class PswdsTabsVM;

class PswdRevisionVM : public RevisionPaneVM {
    Q_OBJECT
    Q_PROPERTY(bool showSelPswd READ showSelPswd WRITE setShowSelPswd NOTIFY changed)
    Q_PROPERTY(bool showOrigPswd READ showOrigPswd WRITE setShowOrigPswd NOTIFY changed)
public:
    using RestoreAction = std::function<void(const QString& username, const QString& password, const QString& notes)>;

    enum class ContentState { noSelection, loading, failed, fields };
    enum class CompareState { fieldCompare, fullFields, placeholder };
    enum class Field { username, password, notes };

    struct Fields {
        std::optional<QString> username;
        std::optional<QString> password;
        std::optional<QString> notes;
    };
    struct ChangedFields {
        bool username = false;
        bool password = false;
        bool notes = false;
        bool any() const { return username || password || notes; }
        bool operator==(const ChangedFields&) const = default;
    };
    struct FieldDiff {
        Field field;
        QString symbol;
        QString label;
        QList<DiffChange> changes;
    };

    // `onRestore` empty: the password may not be written and no version can be restored.
    PswdRevisionVM(PswdData data, RestoreAction onRestore, API* api = nullptr, QObject* parent = nullptr);

    const PswdData& pswdData() const { return m_data; }
    const Fields& selected() const { return m_selected; }
    const Fields& previous() const { return m_prev; }
    bool showSelPswd() const { return m_showSelPswd; }
    bool showOrigPswd() const { return m_showOrigPswd; }
    void setShowSelPswd(bool on);
    void setShowOrigPswd(bool on);

    void selectRevision(const RevisionItem& r) override;

    ContentState contentState() const;
    CompareState compareState() const;
    ChangedFields changedFields() const;
    // The differing fields, in field order, each with its line diff from the previous text.
    QList<FieldDiff> fieldDiffs() const;
    // Follows the versions the passwords list holds for this password.
    void follow(PswdsTabsVM* pswds);

protected:
    bool hasSelectedContent() const override { return m_selected.notes.has_value(); }
    void handOverRestore() override;

private:
    PswdData m_data;
    RestoreAction m_onRestore;
    Fields m_selected;
    Fields m_prev;
    bool m_showSelPswd = false;
    bool m_showOrigPswd = false;
};
