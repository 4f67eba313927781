/*
 * Declares the panel widget, which owns its view model and hands out its inner controls through
 * getters. Control starts with showEvent(), which loads the view model once; from then on
 * changed() leads to refresh(), which writes the state into the controls. eventFilter() closes the
 * loop for the calendar popup, whose window can disappear without any call from here.
 */
#pragma once

// The tab settings panel beside the sheet grid: name, row height, font size, freezes, the
// new-column default, the auto-date column and auto archiving, with cancel and confirm. A thin
// view over SheetTabCfgVM.

#include "Sheets/Config/SheetTabCfgVM.h"

#include <QWidget>

// Enough for the pointers kept here; code that calls into a control returned by a getter has to
// include that control's header itself.
class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

namespace SheetCfgWidgets {
class TypeFmtGroup;
}

class SheetTabCfgView : public QWidget {
    Q_OBJECT
public:
    SheetTabCfgView(const SheetTabCfgInputs& inputs, QWidget* parent = nullptr);
    // Written out because the popups have to be shut quietly before Qt deletes the children.
    ~SheetTabCfgView() override;

    SheetTabCfgVM* vm() const { return m_vm; }
    void refresh();

    // The getters lend the controls; the panel's object tree keeps ownership, so callers must not
    // delete them. Setting a value from code acts differently by type: setText() on a field does
    // not reach the view model, while setChecked() on a switch does, since that emits toggled.
    QLineEdit* nameField() const { return m_name; }
    QLabel* rowHeightLabel() const { return m_rowHeightLabel; }
    QToolButton* rowHeightDown() const { return m_rowHeightDown; }
    QToolButton* rowHeightUp() const { return m_rowHeightUp; }
    QLabel* fontSizeLabel() const { return m_fontSizeLabel; }
    QToolButton* fontSizeDown() const { return m_fontDown; }
    QToolButton* fontSizeUp() const { return m_fontUp; }
    QCheckBox* freezeRowSwitch() const { return m_freezeRow; }
    QCheckBox* freezeColSwitch() const { return m_freezeCol; }
    SheetCfgWidgets::TypeFmtGroup* newColumnDefault() const { return m_group; }
    QCheckBox* autoDateSwitch() const { return m_autoDate; }
    QWidget* autoDateDetails() const { return m_autoDateDetails; }
    QComboBox* dateColumnPicker() const { return m_dateCol; }
    QCheckBox* fillGapsSwitch() const { return m_fillGaps; }
    QLabel* autoDateStartRowLabel() const { return m_adStartLabel; }
    QToolButton* autoDateStartRowDown() const { return m_adStartDown; }
    QToolButton* autoDateStartRowUp() const { return m_adStartUp; }
    QLineEdit* anchorField() const { return m_anchor; }
    QToolButton* calendarButton() const { return m_calendarButton; }
    QFrame* calendarPopover() const { return m_calendarPop; }
    QCalendarWidget* calendar() const { return m_calendar; }
    QCheckBox* autoArchiveSwitch() const { return m_autoArchive; }
    QWidget* autoArchiveDetails() const { return m_archiveDetails; }
    QComboBox* monitorColumnPicker() const { return m_archiveCol; }
    QComboBox* conditionPicker() const { return m_condType; }
    QLineEdit* thresholdField() const { return m_threshold; }
    QToolButton* cancelButton() const { return m_cancel; }
    QToolButton* confirmButton() const { return m_confirm; }

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Without a default because the constructor always sets it, ahead of the widgets that connect
    // to it.
    SheetTabCfgVM* m_vm;
    // Turns true at the first show and is never reset, so one panel object serves one opening.
    bool m_opened = false;
    QLineEdit* m_name = nullptr;
    QLabel* m_rowHeightLabel = nullptr;
    QToolButton* m_rowHeightDown = nullptr;
    QToolButton* m_rowHeightUp = nullptr;
    QLabel* m_fontSizeLabel = nullptr;
    QToolButton* m_fontDown = nullptr;
    QToolButton* m_fontUp = nullptr;
    QCheckBox* m_freezeRow = nullptr;
    QCheckBox* m_freezeCol = nullptr;
    SheetCfgWidgets::TypeFmtGroup* m_group = nullptr;
    QCheckBox* m_autoDate = nullptr;
    QWidget* m_autoDateDetails = nullptr;
    QComboBox* m_dateCol = nullptr;
    QCheckBox* m_fillGaps = nullptr;
    QLabel* m_adStartLabel = nullptr;
    QToolButton* m_adStartDown = nullptr;
    QToolButton* m_adStartUp = nullptr;
    QLineEdit* m_anchor = nullptr;
    QToolButton* m_calendarButton = nullptr;
    // A child of the panel for ownership, but a separate popup window on screen.
    QFrame* m_calendarPop = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    QCheckBox* m_autoArchive = nullptr;
    QWidget* m_archiveDetails = nullptr;
    QComboBox* m_archiveCol = nullptr;
    QComboBox* m_condType = nullptr;
    QLineEdit* m_threshold = nullptr;
    QToolButton* m_cancel = nullptr;
    QToolButton* m_confirm = nullptr;
};
