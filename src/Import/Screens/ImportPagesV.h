#pragma once

// The pages of the import screen before and after the preview: the source choice, the KeePass
// master password, the duplicate check, the upload's progress and the error. Each reads the
// screen's view model and acts only through it or the screen.

#include "Import/Screens/ImportTypes.h"

#include <QList>
#include <QPushButton>
#include <QWidget>

class ImportSheetV;
class ImportVM;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;

// One source of the source list: its name, and a check mark while it is the chosen one.
class ImportSourceButton : public QPushButton {
    Q_OBJECT
public:
    ImportSourceButton(ImportSource source, QWidget* parent = nullptr);
    ImportSource source() const { return m_source; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // The source's drawn symbol (a name of TabLook::paintSymbol) and where it is drawn.
    QString symbol() const;
    QRectF symbolRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImportSource m_source;
    bool m_selected = false;
};

class ImportSourcePage : public QWidget {
    Q_OBJECT
public:
    ImportSourcePage(ImportSheetV& sheet, ImportVM& vm, QWidget* parent = nullptr);
    void refresh();
    ImportSourceButton* sourceButton(ImportSource source) const;
    QPushButton* chooseButton() const { return m_choose; }

private:
    ImportVM& m_vm;
    QList<ImportSourceButton*> m_buttons;
    QLabel* m_instructions = nullptr;
    QPushButton* m_choose = nullptr;
};

class ImportPasswordPage : public QWidget {
    Q_OBJECT
public:
    ImportPasswordPage(ImportSheetV& sheet, ImportVM& vm, QWidget* parent = nullptr);
    void refresh();
    QLineEdit* field() const { return m_field; }
    QCheckBox* consent() const { return m_consent; }
    QPushButton* unlockButton() const { return m_unlock; }
    QPushButton* backButton() const { return m_back; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ImportSheetV& m_sheet;
    ImportVM& m_vm;
    QCheckBox* m_consent = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_unlock = nullptr;
};

class ImportCheckingPage : public QWidget {
    Q_OBJECT
public:
    ImportCheckingPage(ImportVM& vm, QWidget* parent = nullptr);
    QPushButton* skipButton() const { return m_skip; }
    // Shown while the check's request waits for a server that does not answer.
    QLabel* notAnsweringNote() const { return m_notAnswering; }

private:
    QLabel* m_notAnswering = nullptr;
    QPushButton* m_skip = nullptr;
};

class ImportProgressPage : public QWidget {
    Q_OBJECT
public:
    ImportProgressPage(ImportVM& vm, QWidget* parent = nullptr);
    void refresh();
    // "46%" for 0.456.
    static QString percentText(double progress);
    // Shown while a request of the upload waits for a server that does not answer.
    QLabel* notAnsweringNote() const { return m_notAnswering; }

private:
    ImportVM& m_vm;
    QLabel* m_notAnswering = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_batch = nullptr;
    QLabel* m_percent = nullptr;
};

class ImportErrorPage : public QWidget {
    Q_OBJECT
public:
    ImportErrorPage(ImportVM& vm, QWidget* parent = nullptr);
    void refresh();
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* backButton() const { return m_back; }

private:
    ImportVM& m_vm;
    QLabel* m_text = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_retry = nullptr;
};
