/*
 * Filters the scroll reports of one grid: each setter compares with the stored offset, and a
 * vertical report also checks whether the day has changed.
 */
#include "Sheets/Grid/SheetGridScrollState.h"

#include "Platform/Clock.h"
#include "Sheets/SheetModel.h"

#include <cmath>

SheetGridScrollState::SheetGridScrollState(QObject* parent) : QObject(parent)
{
    m_todayDate = Clock::shared().now().date();
    m_todayText = SheetData::dayText(m_todayDate);
}

bool SheetGridScrollState::setVerticalOffset(double v)
{
    refreshToday();
    // Measured from the stored offset, small steps add up: from 0, reports of 0.1 and 0.2 are
    // dropped and 0.3 is stored.
    if (!std::isfinite(v) || std::abs(m_v - v) < minOffsetChange) return false;
    m_v = v;
    Q_EMIT offsetsChanged();
    // Updated after the offset; exactly -1 still counts as not scrolled.
    const bool down = v < -1;
    if (down != m_scrolledDown) {
        m_scrolledDown = down;
        Q_EMIT isScrolledDownChanged();
    }
    return true;
}

bool SheetGridScrollState::setHorizontalOffset(double h)
{
    if (!std::isfinite(h) || std::abs(m_h - h) < minOffsetChange) return false;
    m_h = h;
    Q_EMIT offsetsChanged();
    return true;
}

void SheetGridScrollState::refreshToday()
{
    const QDate today = Clock::shared().now().date();
    if (today == m_todayDate) return;
    m_todayDate = today;
    m_todayText = SheetData::dayText(today);
    Q_EMIT todayDateTextChanged();
}

#include "moc_SheetGridScrollState.cpp"
