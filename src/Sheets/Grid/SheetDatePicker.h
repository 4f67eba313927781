#pragma once

// The pop-over of a date, time or date-time cell: a month calendar driven by mouse and keys
// (arrows move the focused day or step the month, Space picks the focused day, eight typed
// digits pick a date), with hour and minute fields for time and date-time columns. It reports
// values through confirmed() (possibly several times) and asks to close through
// dismissRequested(); it never closes itself. Hour and minute are normalised before every
// report, and every delayed step (closing after a pick, forgetting typed digits) belongs to
// this pop-over and dies with it. Weeks start on the day the user's locale names. Timers run
// on the shared clock.

#include "Platform/Clock.h"
#include "Sheets/Grid/SheetGridOverlayV.h"
#include "Sheets/SheetModel.h"

#include <QDate>

class QLabel;
class QLineEdit;
class QPushButton;

class SheetCustomDatePicker : public SheetGridPopover {
    Q_OBJECT
public:
    static constexpr double cellW = 38;
    static constexpr double cellH = 34;
    static constexpr qint64 inputResetDelayMs = 2000;
    static constexpr qint64 fullInputClearMs = 500;
    static constexpr qint64 dismissDelayMs = 150;

    enum class FocusMode { month, day };

    SheetCustomDatePicker(QString currText, SheetFmtCat fmtCat, QWidget* parent = nullptr);
    ~SheetCustomDatePicker() override;

    static int daysInMonth(int year, int month);
    // Empty places before the 1st in the first week row, with weeks starting per the locale.
    static int leadingBlanks(int year, int month, const QLocale& locale = QLocale());
    static QString maskedInput(const QString& buf);
    // The locale's first weekday as 1 = Sunday ... 7 = Saturday.
    static int firstWeekday(const QLocale& locale = QLocale());

    // State, for the screen's tests and the accessibility names.
    int dispYear() const { return m_dispYear; }
    int dispMonth() const { return m_dispMonth; }
    QDate selection() const;
    int focusedDay() const { return m_focusedDay; }
    FocusMode focusMode() const { return m_focusMode; }
    QString inputBuffer() const { return m_inputBuf; }
    QString hourText() const;
    QString minuteText() const;
    QLineEdit* hourField() const { return m_hour; }
    QLineEdit* minuteField() const { return m_minute; }
    QPushButton* okButton() const { return m_ok; }
    // Where day d of the shown month is drawn, in the pop-over's coordinates.
    QRectF dayRect(int day) const;
    int weekRows() const;

    void stepMonth(int step);
    void selectDay(int day);

    int accessibleItemCount() const override { return daysInMonth(m_dispYear, m_dispMonth); }
    QString accessibleItemName(int index) const override;
    QRectF accessibleItemRect(int index) const override { return dayRect(index + 1); }
    bool accessibleItemSelected(int index) const override;
    void accessibleItemChoose(int index) override { selectDay(index + 1); }

    double fixedWidth() const override { return 7 * cellW + 24; }
    double estimatedHeight() const override { return 320; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void confirmed(const QString& text);
    void dismissRequested();

protected:
    bool handleKey(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool hasCalendar() const { return m_cat != SheetFmtCat::time; }
    bool hasTime() const { return m_cat == SheetFmtCat::time || m_cat == SheetFmtCat::dateTime; }
    void parseInitial(const QString& text);
    void normalizeTime();
    void confirm();
    void typeDigit(QChar c);
    void restartInputTimer();
    void scheduleDismiss();
    void schedule(Clock::TimerId& slot, qint64 ms, std::function<void()> fn);
    void relayoutChildren();
    bool fieldIsEdited() const;
    double calendarTop() const;
    QRectF titleRect() const;
    QRectF prevRect() const;
    QRectF nextRect() const;

    QString m_initial;
    SheetFmtCat m_cat;
    int m_dispYear = 2026;
    int m_dispMonth = 1;
    int m_selYear = 0;
    int m_selMonth = 0;
    int m_selDay = 0;
    FocusMode m_focusMode = FocusMode::day;
    int m_focusedDay = 0;
    QString m_inputBuf;
    QLineEdit* m_hour = nullptr;
    QLineEdit* m_minute = nullptr;
    QPushButton* m_ok = nullptr;
    QWidget* m_timeRow = nullptr;
    Clock::TimerId m_inputTimer = 0;
    Clock::TimerId m_clearTimer = 0;
    Clock::TimerId m_dismissTimer = 0;
};
