#pragma once

// The pages of the settings screen: the device page with the update controls and the
// changelog, the shortcut reference, the Logs page and the Feedback page.

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class ChangelogTextView;
class NearbyModeVM;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class SettingsVM;
class SymbolLabel;
class TixVM;

namespace SettingsWidgets {
class SettingsEditableField;
class InfoRow;
class Segments;
}  // namespace SettingsWidgets

class SettingsDevicePage final : public QWidget {
    Q_OBJECT
public:
    SettingsDevicePage(SettingsVM& vm, NearbyModeVM* nearby, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return m_version; }
    QLabel* devBadge() const { return m_badge; }
    SymbolLabel* updateStatus() const { return m_updateStatus; }
    // The warning that the last installed update did not take effect; hidden when there is none.
    SymbolLabel* updateNotice() const { return m_updateNotice; }
    QPushButton* updateButton() const { return m_updateButton; }
    QCheckBox* autoUpdates() const { return m_autoUpdates; }
    ChangelogTextView* changelog() const { return m_changelog; }
    SettingsWidgets::Segments* appearance() const { return m_appearance; }
    SettingsWidgets::Segments* cacheTtl() const { return m_cacheTtl; }
    SettingsWidgets::SettingsEditableField* nameRow() const { return m_name; }
    SettingsWidgets::InfoRow* apKeyRow() const { return m_apKey; }
    QPushButton* signOutButton() const { return m_signOut; }
    // The open sign-out confirmation, if any.
    QMessageBox* signOutAlert() const { return m_alert; }

    // The update button is the prominent one (accent filled) in its state now.
    bool updateButtonIsProminent() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    SettingsVM& m_vm;
    QLabel* m_version;
    QLabel* m_badge;
    SymbolLabel* m_updateStatus;
    SymbolLabel* m_updateNotice;
    QProgressBar* m_progress;
    QPushButton* m_updateButton;
    QCheckBox* m_autoUpdates;
    ChangelogTextView* m_changelog = nullptr;
    SettingsWidgets::Segments* m_appearance;
    SettingsWidgets::Segments* m_cacheTtl;
    SettingsWidgets::InfoRow* m_appId;
    SettingsWidgets::InfoRow* m_dataFile;
    SettingsWidgets::SettingsEditableField* m_name;
    SettingsWidgets::InfoRow* m_apKey;
    QPushButton* m_signOut;
    QPointer<QMessageBox> m_alert;  // cleared by Qt when the question goes
};

class SettingsShortcutsPage final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsShortcutsPage(QWidget* parent = nullptr);
};

class SettingsLogsPage final : public QWidget {
    Q_OBJECT
public:
    SettingsLogsPage(SettingsVM& vm, QWidget* parent = nullptr);
    QPushButton* sendButton() const { return m_send; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* clearButton() const { return m_clear; }
    SymbolLabel* result() const { return m_result; }
    QLabel* count() const { return m_count; }
    QLabel* emptyNote() const { return m_empty; }
    QPlainTextEdit* text() const { return m_text; }
    QMessageBox* confirmation() const { return m_confirm; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // Brings the text up to the logger's list: new entries go in at the top and dropped ones come
    // off the bottom; the whole text is rebuilt only when the list changed otherwise (cleared).
    void syncText();
    // The header's buttons keep their places whatever the send button and the result show.
    void fixHeaderWidths();
    // The send button ready to send (an empty `state`: its symbol and "Send") or showing `state`.
    void showSend(const QString& state);
    static constexpr int resultSymbolSize = 12;
    SettingsVM& m_vm;
    QList<QUuid> m_shownIds;     // the entries in the text, oldest first
    QList<qsizetype> m_shownLengths;  // their lengths in the text
    QLabel* m_count;
    QPushButton* m_copy;
    QPushButton* m_send;
    SymbolLabel* m_result;
    QPushButton* m_clear;
    QPlainTextEdit* m_text;
    QLabel* m_empty;
    QPointer<QMessageBox> m_confirm;  // cleared by Qt when the question goes
};
