#pragma once

// The scroll offsets of one grid as the pinned strips and the fill handle read them (0 at rest,
// negative as the content moves left or up), whether the grid is scrolled down, and today's
// date text for the auto-date marker. Offsets move only by 0.25 points or more, and the flag is
// written only when it flips, so sub-pixel scrolling notifies nobody. "Now" comes from the
// shared clock. Each grid creates its own and keeps it for its lifetime; main thread only.

#include <QDate>
#include <QObject>
#include <QString>

class SheetGridScrollState : public QObject {
    Q_OBJECT
    Q_PROPERTY(double horizontalOffset READ horizontalOffset NOTIFY offsetsChanged)
    Q_PROPERTY(double verticalOffset READ verticalOffset NOTIFY offsetsChanged)
    Q_PROPERTY(bool isScrolledDown READ isScrolledDown NOTIFY isScrolledDownChanged)
    Q_PROPERTY(QString todayDateText READ todayDateText NOTIFY todayDateTextChanged)
public:
    static constexpr double minOffsetChange = 0.25;

    explicit SheetGridScrollState(QObject* parent = nullptr);

    double horizontalOffset() const { return m_h; }
    double verticalOffset() const { return m_v; }
    bool isScrolledDown() const { return m_scrolledDown; }
    QString todayDateText() const { return m_todayText; }

    // A vertical scroll report: refreshes today first, then stores the offset when it moved by
    // 0.25 or more and updates the scrolled-down flag (offset below -1). True when stored.
    bool setVerticalOffset(double v);
    // A horizontal scroll report with the same 0.25-point rule. True when stored.
    bool setHorizontalOffset(double h);
    // Recomputes today's text when the calendar day of now differs from the last one.
    void refreshToday();

Q_SIGNALS:
    void offsetsChanged();
    void isScrolledDownChanged();
    void todayDateTextChanged();

private:
    double m_h = 0;
    double m_v = 0;
    bool m_scrolledDown = false;
    QDate m_todayDate;
    QString m_todayText;
};
