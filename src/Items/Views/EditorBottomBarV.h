#pragma once

// The bottom bar of every item editor (note, sheet, password): Back (Close in a new item's
// editor) with its chord, the version the editor opened, and Save with its chord. The editor's
// model decides what each shows; the bar only lays them out and shows that state. In a bar too
// narrow for the chords beside the buttons' words (a pane of a split in a small window), the
// chords are left to the buttons' tooltips and the bar draws in closer to its buttons, so that
// every word it shows is whole.

#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

class EditorBottomBarV : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString objectName;          // the bar's object name
        QString versionName;         // the version label's object name (may be empty)
        bool centredVersion = false; // the version stands midway between Back and Save, else by Save
        QString closeHint;           // the close chord's text, shown on Back while the pane has the focus
        QString saveHint;            // the save chord's text, shown on Save likewise
        std::function<void()> onBack;
        std::function<void()> onSave;
    };
    struct State {
        bool existing = false;      // an existing item's editor: Back; a new item's: Close
        bool paneFocused = false;   // the chords show while the editor's pane has the focus
        bool saving = false;
        std::optional<qint64> version;
        bool canSave = false;
        bool hasChanges = false;    // Save is the default button
        bool saveFailed = false;    // the last save did not save: the failure strip shows
    };

    explicit EditorBottomBarV(Config config, QWidget* parent);

    void setState(const State& state);
    // Adds a control right after the version.
    void addAfterVersion(QWidget* w);
    // The strip that shows while the last save failed.
    void setFailureStrip(QWidget* strip) { m_failureStrip = strip; }

    QSize minimumSizeHint() const override;

    QToolButton* backButton() const { return m_back; }
    QLabel* versionLabel() const { return m_version; }
    QPushButton* saveButton() const { return m_save; }

private:
    Config m_config;
    QHBoxLayout* m_row = nullptr;
    QToolButton* m_back = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_failureStrip = nullptr;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Shows the state's faces, with the chords and the designed room when the bar has the width.
    void showFaces();
    // What the bar's texts other than its buttons take (the version, a word count).
    int othersWidth() const;

    State m_state;
    bool m_stateSet = false;
    int m_leastWidth = 0;   // what the narrowest form takes
    int m_othersWidth = 0;  // othersWidth() at the last fit
};
