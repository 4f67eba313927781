#pragma once

// The "Generate Password" sheet: the result with copy and regenerate, its strength, the length
// slider and the four character classes, and "Use This Password", which hands the shown
// password to `onGenerate` once and closes the sheet. The close button closes it without a
// password. The options start afresh with every sheet.

#include "Passwords/Editor/PswdGeneratorVM.h"
#include "Tabs/SecretText.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class PswdStrengthIndicator;

class PswdGeneratorView : public QDialog {
    Q_OBJECT
public:
    // `generate` replaces the system generator (tests).
    explicit PswdGeneratorView(std::function<void(const QString&)> onGenerate, QWidget* parent = nullptr,
                               PswdGeneratorVM::GenerateFn generate = {});

    PswdGeneratorVM* vm() const { return m_vm; }
    SecretLabel* result() const { return m_result; }
    QToolButton* copyButton() const { return m_copy; }
    QToolButton* regenerateButton() const { return m_regenerate; }
    QToolButton* closeButton() const { return m_close; }
    QSlider* lengthSlider() const { return m_slider; }
    QLabel* lengthLabel() const { return m_lengthValue; }
    QCheckBox* option(int index) const { return m_options[index]; }
    QPushButton* useButton() const { return m_use; }
    PswdStrengthIndicator* strength() const { return m_strength; }

private:
    void refresh();
    void use();

    std::function<void(const QString&)> m_onGenerate;
    PswdGeneratorVM* m_vm;
    SecretLabel* m_result = nullptr;
    QToolButton* m_copy = nullptr;
    QToolButton* m_regenerate = nullptr;
    QToolButton* m_close = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_lengthValue = nullptr;
    QCheckBox* m_options[4] = {};
    QPushButton* m_use = nullptr;
    PswdStrengthIndicator* m_strength = nullptr;
    bool m_used = false;
};
