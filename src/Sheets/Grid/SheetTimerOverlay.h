#pragma once

// The pop-over of a timer cell: the cell's time, or the live time of the session's timer
// running on it (redrawn every second on the shared clock), Start or Stop, Reset, and a
// manual entry of hours, minutes and seconds with Confirm. Space starts or stops, Return
// confirms the manual entry when it reads, Escape cancels; these keys are taken from the whole
// application while it shows, also from its own fields.

#include "Platform/Clock.h"
#include "Sheets/Grid/SheetGridOverlayV.h"
#include "Sheets/SheetEditVM.h"

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class SheetTimerOverlayContent : public SheetGridPopover {
    Q_OBJECT
public:
    static constexpr double width = 220;

    SheetTimerOverlayContent(double currSeconds, std::optional<SheetRunningTimer> running, QWidget* parent = nullptr);
    ~SheetTimerOverlayContent() override;

    // The session's timer changed while the pop-over shows.
    void setRunningTimer(std::optional<SheetRunningTimer> running);
    bool isRunning() const { return m_running.has_value(); }

    QString displayText() const;
    QLineEdit* hoursField() const { return m_h; }
    QLineEdit* minutesField() const { return m_m; }
    QLineEdit* secondsField() const { return m_s; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* startStopButton() const { return m_startStop; }
    QPushButton* resetButton() const { return m_reset; }
    // The manual fields as seconds, or nothing while a field does not read.
    std::optional<double> manualSeconds() const;

    double fixedWidth() const override { return width; }
    double estimatedHeight() const override { return 240; }

Q_SIGNALS:
    void startRequested();
    void stopRequested();
    void setRequested(double seconds);
    void cancelled();

protected:
    bool handleKey(QKeyEvent* e) override;

private:
    void rebuildButtons();
    void refresh();
    void scheduleTick();

    double m_seconds;
    std::optional<SheetRunningTimer> m_running;
    QLabel* m_display = nullptr;
    QWidget* m_manual = nullptr;
    QLineEdit* m_h = nullptr;
    QLineEdit* m_m = nullptr;
    QLineEdit* m_s = nullptr;
    QPushButton* m_startStop = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_confirm = nullptr;
    Clock::TimerId m_tick = 0;
};
