/*
 * A popover for picking a date, a time or both, by mouse, arrow keys or typed digits. Its state is
 * the selected date, the month on display, the focused day and the digits typed so far; browsing
 * months changes the display but not the selection. Input handlers update that state and then call
 * confirm(), which reports the value as text, while closing is requested by a separate signal,
 * often after a delay. Painting and hit testing share the same rectangle functions, which depend
 * on the displayed month and on whether digits are pending, so a change to either needs
 * relayoutChildren().
 */
#include "Sheets/Grid/SheetDatePicker.h"

#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetGridLook.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

using namespace SheetGridLook;

namespace {
constexpr double typedRowH = 28;
constexpr double headerH = 36;
constexpr double weekdayRowH = 22;
constexpr double weekGap = 2;
constexpr double gridBottom = 8;
constexpr double timeRowH = 44;

// A whole text as a base-10 integer with an optional sign; nothing for anything else.
std::optional<int> wholeInt(const QString& s)
{
    if (s.isEmpty()) return std::nullopt;
    bool ok = false;
    const int v = s.toInt(&ok, 10);
    return ok ? std::optional<int>(v) : std::nullopt;
}

struct Ymd {
    int y = 0;
    int m = 0;
    int d = 0;
};

// Three whole base-10 pieces that name a calendar date in years 1 ... 9999.
std::optional<Ymd> readYmd(const QString& y, const QString& m, const QString& d)
{
    bool okY = false, okM = false, okD = false;
    Ymd out;
    out.y = y.isEmpty() ? 0 : y.toInt(&okY, 10);
    out.m = m.isEmpty() ? 0 : m.toInt(&okM, 10);
    out.d = d.isEmpty() ? 0 : d.toInt(&okD, 10);
    // daysInMonth() is 0 for a year or month out of range, so the day test rejects those too:
    // 2023-02-29 fails against 28, and 2024-13-01 against 0.
    if (!okY || !okM || !okD || out.d < 1 || out.d > SheetCustomDatePicker::daysInMonth(out.y, out.m)) return std::nullopt;
    return out;
}

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QDate today()
{
    return Clock::shared().now().date();
}
}  // namespace

// Returns 0 for an impossible year or month, which callers use as their validity test.
int SheetCustomDatePicker::daysInMonth(int year, int month)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap years only when divisible by 400: February has 28 days in 1900 but 29
    // in 2000.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

int SheetCustomDatePicker::firstWeekday(const QLocale& locale)
{
    // Qt counts Monday as 1 to Sunday as 7; this turns it into Sunday as 1 to Saturday as 7, so
    // Sunday gives 7 % 7 + 1 = 1 and Monday gives 2.
    return int(locale.firstDayOfWeek()) % 7 + 1;
}

int SheetCustomDatePicker::leadingBlanks(int year, int month, const QLocale& locale)
{
    if (daysInMonth(year, month) == 0) return 0;
    // Same numbering as firstWeekday(). January 2024 starts on a Monday, so w is 2: one blank when
    // weeks start on Sunday, (2 - 1 + 7) % 7, and none when they start on Monday. Adding 7 keeps
    // the remainder from going negative.
    const int w = QDate(year, month, 1).dayOfWeek() % 7 + 1;
    return (w - firstWeekday(locale) + 7) % 7;
}

QString SheetCustomDatePicker::maskedInput(const QString& buf)
{
    const QString digits = buf.left(8);
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        if (i == 4 || i == 6) out += QLatin1Char('-');
        out += digits[i];
    }
    static const QString pattern = QStringLiteral("____-__-__");
    // The missing characters are taken from the right end of the pattern, so the dashes stay in
    // place: "20240" becomes "2024-0" and then "2024-0_-__".
    if (out.size() < 10) out += pattern.right(10 - out.size());
    return out;
}

SheetCustomDatePicker::SheetCustomDatePicker(QString currText, SheetFmtCat fmtCat, QWidget* parent)
    : SheetGridPopover(parent), m_initial(std::move(currText)), m_cat(fmtCat)
{
    setAccessibleName(tr("Date picker"));
    setFocusPolicy(Qt::NoFocus);
    if (hasTime()) {
        m_timeRow = new QWidget(this);
        auto* row = new QHBoxLayout(m_timeRow);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(6);
        auto* clock = new QLabel(QStringLiteral("\u23F1"), m_timeRow);
        row->addWidget(clock);
        row->addStretch();
        const auto field = [&](const QString& name) {
            auto* f = new QLineEdit(m_timeRow);
            f->setAccessibleName(name);
            f->setAlignment(Qt::AlignCenter);
            f->setFont(SheetGridLook::font(16, QFont::Normal, true));
            f->setFixedWidth(40);
            f->setFrame(false);
            f->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(142,142,147,26); border-radius: 4px; padding: 5px 0; }"));
            // Return in a field reports the time without asking for dismissal, unlike the OK
            // button below.
            connect(f, &QLineEdit::returnPressed, this, [this] {
                normalizeTime();
                confirm();
            });
            return f;
        };
        m_hour = field(tr("Hour"));
        m_minute = field(tr("Minute"));
        auto* colon = new QLabel(QStringLiteral(":"), m_timeRow);
        colon->setFont(SheetGridLook::font(16, QFont::Bold, true));
        row->addWidget(m_hour);
        row->addWidget(colon);
        row->addWidget(m_minute);
        m_ok = new QPushButton(tr("OK"), m_timeRow);
        m_ok->setCursor(Qt::PointingHandCursor);
        m_ok->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px; "
                                           "padding: 5px 10px; font-weight: 500; }")
                                .arg(accent(palette()).name()));
        connect(m_ok, &QPushButton::clicked, this, [this] {
            normalizeTime();
            confirm();
            Q_EMIT dismissRequested();
        });
        row->addWidget(m_ok);
        m_hour->setText(QStringLiteral("00"));
        m_minute->setText(QStringLiteral("00"));
    }
    // Must follow the creation of the fields, because it writes hour and minute into them. The
    // layout comes last, since its height depends on the month chosen here.
    parseInitial(m_initial);
    relayoutChildren();
}

SheetCustomDatePicker::~SheetCustomDatePicker()
{
    // Pending timers belong to the shared clock and would outlive this widget; an id of 0 means
    // none is pending.
    for (Clock::TimerId id : {m_inputTimer, m_clearTimer, m_dismissTimer}) {
        if (id) Clock::shared().cancel(id);
    }
}

QDate SheetCustomDatePicker::selection() const
{
    // Without a selection the day is 0, which gives an invalid date.
    if (m_selDay < 1 || m_selDay > daysInMonth(m_selYear, m_selMonth)) return {};
    return QDate(m_selYear, m_selMonth, m_selDay);
}

QString SheetCustomDatePicker::hourText() const
{
    return m_hour ? m_hour->text() : QStringLiteral("00");
}

QString SheetCustomDatePicker::minuteText() const
{
    return m_minute ? m_minute->text() : QStringLiteral("00");
}

void SheetCustomDatePicker::parseInitial(const QString& text)
{
    QString datePart = text;
    QString timePart;
    if (m_cat == SheetFmtCat::dateTime) {
        // A missing piece reads as an empty string, so a date without a time is accepted and gets
        // 00:00.
        const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        datePart = pieces.value(0);
        timePart = pieces.value(1);
    } else if (m_cat == SheetFmtCat::time) {
        datePart.clear();
        timePart = text;
    }
    if (hasCalendar()) {
        const QStringList p = datePart.split(QLatin1Char('-'));
        const std::optional<Ymd> v = p.size() == 3 ? readYmd(p[0], p[1], p[2]) : std::nullopt;
        if (v) {
            m_selYear = v->y;
            m_selMonth = v->m;
            m_selDay = v->d;
            m_dispYear = v->y;
            m_dispMonth = v->m;
        } else {
            const QDate t = today();
            // Unreadable text leaves nothing selected but still opens on the current month, so
            // confirm() reports no date until one is picked.
            m_selYear = m_selMonth = m_selDay = 0;
            m_dispYear = t.isValid() ? t.year() : 2026;
            m_dispMonth = t.isValid() ? t.month() : 1;
        }
        // The day of an invalid date is 0, hence the lower bound of 1.
        m_focusedDay = m_selDay >= 1 ? m_selDay : std::max(today().day(), 1);
    }
    if (hasTime()) {
        QList<int> numbers;
        for (const QString& piece : timePart.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (const std::optional<int> v = wholeInt(piece)) numbers << *v;
        }
        // A missing number counts as 0 and the rest is clamped: "25:7" becomes 23 and 07, "9"
        // becomes 09 and 00.
        m_hour->setText(twoDigits(std::clamp(numbers.value(0, 0), 0, 23)));
        m_minute->setText(twoDigits(std::clamp(numbers.value(1, 0), 0, 59)));
    }
}

// Text that is not a whole number becomes 00 and numbers are clamped to their range, so "7" and
// "75" turn into 07 and 59. The result is written back, so the fields show what gets reported.
// Without time fields it does nothing.
void SheetCustomDatePicker::normalizeTime()
{
    if (!m_hour || !m_minute) return;
    m_hour->setText(twoDigits(std::clamp(wholeInt(m_hour->text()).value_or(0), 0, 23)));
    m_minute->setText(twoDigits(std::clamp(wholeInt(m_minute->text()).value_or(0), 0, 59)));
}

void SheetCustomDatePicker::confirm()
{
    // A report never carries hour or minute as typed: "7:x" must not reach a cell.
    normalizeTime();
    if (m_cat == SheetFmtCat::time) {
        Q_EMIT confirmed(hourText() + QLatin1Char(':') + minuteText());
        return;
    }
    // With no valid selection nothing is reported; the time-only case has already returned because
    // it needs no date.
    if (m_selDay < 1 || m_selDay > daysInMonth(m_selYear, m_selMonth)) return;
    // The year is padded to four digits, so the text reads back through parseInitial().
    const QString date = QStringLiteral("%1-%2-%3")
                             .arg(m_selYear, 4, 10, QLatin1Char('0'))
                             .arg(m_selMonth, 2, 10, QLatin1Char('0'))
                             .arg(m_selDay, 2, 10, QLatin1Char('0'));
    if (m_cat == SheetFmtCat::dateTime) Q_EMIT confirmed(date + QLatin1Char(' ') + hourText() + QLatin1Char(':') + minuteText());
    else Q_EMIT confirmed(date);
}

// Keeps at most one pending timer per slot: scheduling again cancels the earlier one, which is how
// a delay is restarted.
void SheetCustomDatePicker::schedule(Clock::TimerId& slot, qint64 ms, std::function<void()> fn)
{
    if (slot) Clock::shared().cancel(slot);
    QPointer<SheetCustomDatePicker> self(this);
    Clock::TimerId* where = &slot;
    slot = Clock::shared().schedule(ms, [self, where, fn = std::move(fn)] {
        // Tested first because `where` points into this widget and is valid only while the widget
        // lives. The slot is then zeroed before fn runs, so that fn may schedule into it again.
        if (!self) return;
        *where = 0;
        fn();
    });
}

void SheetCustomDatePicker::scheduleDismiss()
{
    schedule(m_dismissTimer, dismissDelayMs, [this] { Q_EMIT dismissRequested(); });
}

void SheetCustomDatePicker::stepMonth(int step)
{
    if (step != 1 && step != -1) return;
    if (daysInMonth(m_dispYear, m_dispMonth) == 0) return;
    int m = m_dispMonth + step;
    int y = m_dispYear;
    if (m > 12) m = 1, ++y;
    if (m < 1) m = 12, --y;
    const int days = daysInMonth(y, m);
    // Stepping past year 1 or year 9999 leaves the display as it was.
    if (days == 0) return;
    m_dispYear = y;
    m_dispMonth = m;
    // From 31 January the focus moves to 28 or 29 February. The selected date is not touched.
    if (m_focusedDay > days) m_focusedDay = days;
    // The new month may need a different number of week rows, and so a different height.
    relayoutChildren();
    update();
}

void SheetCustomDatePicker::selectDay(int day)
{
    m_focusMode = FocusMode::day;
    m_focusedDay = day;
    // The day is one of the displayed month, so year and month are taken from there. They must be
    // set before confirm(), which reads the selection.
    m_selYear = m_dispYear;
    m_selMonth = m_dispMonth;
    m_selDay = day;
    update();
    confirm();
    // With a time row the popover stays open, so that hour and minute can still be set.
    if (m_cat == SheetFmtCat::date) scheduleDismiss();
}

// Called for each digit typed or removed, so the entry is dropped only after a pause.
void SheetCustomDatePicker::restartInputTimer()
{
    schedule(m_inputTimer, inputResetDelayMs, [this] {
        m_inputBuf.clear();
        relayoutChildren();
        update();
    });
}

void SheetCustomDatePicker::typeDigit(QChar c)
{
    m_inputBuf += c;
    restartInputTimer();
    // The first eight digits are read as year, month and day: 20240229 selects 29 February 2024,
    // while 20230229 leaves selection and display unchanged. Either way the digits stay visible
    // for a moment before the timer clears them.
    if (m_inputBuf.size() >= 8) {
        const QString d = m_inputBuf.left(8);
        if (const std::optional<Ymd> v = readYmd(d.mid(0, 4), d.mid(4, 2), d.mid(6, 2))) {
            m_dispYear = v->y;
            m_dispMonth = v->m;
            m_selYear = v->y;
            m_selMonth = v->m;
            m_selDay = v->d;
            m_focusedDay = v->d;
            m_focusMode = FocusMode::day;
            confirm();
        }
        schedule(m_clearTimer, fullInputClearMs, [this] {
            m_inputBuf.clear();
            relayoutChildren();
            update();
        });
    }
    // The first digit makes the typed row appear, which moves the calendar down.
    relayoutChildren();
    update();
}

bool SheetCustomDatePicker::fieldIsEdited() const
{
    QWidget* f = QApplication::focusWidget();
    // The null test matters: a picker without a time row has null fields, which would otherwise
    // equal a missing focus widget.
    return f && (f == m_hour || f == m_minute);
}

// Returns true when the key was used up here and false to leave it to others, such as the time
// field being edited. The order counts: Return and Escape work everywhere, while the keys after
// the field test belong to the calendar alone.
bool SheetCustomDatePicker::handleKey(QKeyEvent* e)
{
    if (e->modifiers() & KeyMap::platformModifiers(KeyMap::Command | KeyMap::Option | KeyMap::Control)) return false;
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Return takes the focused day as the selection unless a time field has the focus or the
        // month title is focused; in those cases the existing selection is reported again.
        if (m_cat != SheetFmtCat::time && !fieldIsEdited() && m_focusMode == FocusMode::day && m_focusedDay >= 1) {
            m_selYear = m_dispYear;
            m_selMonth = m_dispMonth;
            m_selDay = m_focusedDay;
        }
        if (hasTime()) normalizeTime();
        confirm();
        scheduleDismiss();
        update();
        return true;
    }
    if (key == Qt::Key_Escape) {
        Q_EMIT dismissRequested();
        return true;
    }
    // Digits and arrows must reach a time field that is being edited, and a time-only picker has
    // no calendar to steer.
    if (m_cat == SheetFmtCat::time || fieldIsEdited()) return false;
    if (key == Qt::Key_Space && m_focusMode == FocusMode::day && m_focusedDay >= 1) {
        selectDay(m_focusedDay);
        return true;
    }
    const QString text = e->text();
    if (text.size() == 1 && text[0].isNumber()) {
        typeDigit(text[0]);
        return true;
    }
    const int days = daysInMonth(m_dispYear, m_dispMonth);
    switch (key) {
    case Qt::Key_Left:
        if (m_focusMode == FocusMode::month) stepMonth(-1);
        else if (m_focusedDay <= 1) {
            // Step first, because the last day is that of the new month: Left on 1 March 2024
            // lands on 29 February.
            stepMonth(-1);
            m_focusedDay = daysInMonth(m_dispYear, m_dispMonth);
        } else {
            --m_focusedDay;
        }
        break;
    case Qt::Key_Right:
        if (m_focusMode == FocusMode::month) {
            stepMonth(1);
        } else {
            const int d = std::max(m_focusedDay, 1);
            // `days` was read before any step, so it still describes the month being left.
            if (d < days) {
                m_focusedDay = d + 1;
            } else {
                stepMonth(1);
                m_focusedDay = 1;
            }
        }
        break;
    case Qt::Key_Up:
        if (m_focusMode == FocusMode::day) {
            // Up from the first week moves the focus to the month title: day 8 goes to 1, but day
            // 7 would give 0. With no focused day, -6 leads there too.
            const int t = m_focusedDay < 1 ? -6 : m_focusedDay - 7;
            if (t < 1) m_focusMode = FocusMode::month;
            else m_focusedDay = t;
        }
        break;
    case Qt::Key_Down:
        if (m_focusMode == FocusMode::month) {
            m_focusMode = FocusMode::day;
            if (m_focusedDay < 1) m_focusedDay = 1;
        } else {
            // Down stops at the end of the month instead of entering the next one: in a month of
            // 31 days, 28 + 7 = 35 becomes 31.
            m_focusedDay = std::min(m_focusedDay < 1 ? 8 : m_focusedDay + 7, days);
        }
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // The key is used up even when no digits are pending. Removing the last digit hides the
        // typed row, hence the new layout.
        if (!m_inputBuf.isEmpty()) {
            m_inputBuf.chop(1);
            restartInputTimer();
            relayoutChildren();
        }
        break;
    default:
        return false;
    }
    update();
    return true;
}

QString SheetCustomDatePicker::accessibleItemName(int index) const
{
    // Items count from 0 and days from 1; an index past the end of the month gives an invalid date
    // and an empty name.
    const QDate d(m_dispYear, m_dispMonth, index + 1);
    return d.isValid() ? QLocale().toString(d, QLocale::LongFormat) : QString();
}

bool SheetCustomDatePicker::accessibleItemSelected(int index) const
{
    return m_dispYear == m_selYear && m_dispMonth == m_selMonth && index + 1 == m_selDay;
}

int SheetCustomDatePicker::weekRows() const
{
    const int days = daysInMonth(m_dispYear, m_dispMonth);
    // Rounds up to whole weeks: 31 days after 6 blanks are 37 cells, and (37 + 6) / 7 = 6 rows; 28
    // days without blanks fill exactly 4.
    return (days + leadingBlanks(m_dispYear, m_dispMonth) + 6) / 7;
}

// Everything in the calendar is placed from this offset, so pending digits shift painting and
// click areas together.
double SheetCustomDatePicker::calendarTop() const
{
    return m_inputBuf.isEmpty() ? 0 : typedRowH;
}

QRectF SheetCustomDatePicker::prevRect() const
{
    return QRectF(4, calendarTop(), 36, 36);
}

QRectF SheetCustomDatePicker::nextRect() const
{
    return QRectF(fixedWidth() - 40, calendarTop(), 36, 36);
}

QRectF SheetCustomDatePicker::titleRect() const
{
    return QRectF(44, calendarTop() + 4, fixedWidth() - 88, 28);
}

QRectF SheetCustomDatePicker::dayRect(int day) const
{
    // Cells count from 0, blanks included: with 3 blanks, day 1 is cell 3 in the first row and day
    // 5 is cell 7, which starts the second.
    const int idx = day - 1 + leadingBlanks(m_dispYear, m_dispMonth);
    const double top = calendarTop() + headerH + weekdayRowH;
    return QRectF(12 + (idx % 7) * cellW, top + (idx / 7) * (cellH + weekGap), cellW, cellH);
}

QSize SheetCustomDatePicker::sizeHint() const
{
    double h = 0;
    // There is one gap fewer than there are week rows, so the last one is taken off again.
    if (hasCalendar()) h += calendarTop() + headerH + weekdayRowH + weekRows() * (cellH + weekGap) - weekGap + gridBottom;
    // Room for the dividing line that paintEvent() draws above the time row.
    if (m_cat == SheetFmtCat::dateTime) h += 1;
    if (hasTime()) h += timeRowH;
    return QSize(int(fixedWidth()), int(std::ceil(h)));
}

void SheetCustomDatePicker::relayoutChildren()
{
    const QSize s = sizeHint();
    // The time row is pinned to the bottom edge, so it moves whenever the calendar grows or
    // shrinks.
    if (m_timeRow) m_timeRow->setGeometry(0, int(s.height() - timeRowH), s.width(), int(timeRowH));
    if (size() != s) resize(s);
}

void SheetCustomDatePicker::mouseReleaseEvent(QMouseEvent* e)
{
    if (!hasCalendar()) return;
    const QPointF p = e->position();
    if (prevRect().contains(p)) return stepMonth(-1);
    if (nextRect().contains(p)) return stepMonth(1);
    const int days = daysInMonth(m_dispYear, m_dispMonth);
    // Blank cells before the first day match no rectangle, so a click there does nothing.
    for (int d = 1; d <= days; ++d) {
        if (dayRect(d).contains(p)) return selectDay(d);
    }
}

void SheetCustomDatePicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), surface(pal));
    const QColor text = cellText(pal);
    const QColor secondary = withAlpha(text, 0.55);
    const QColor acc = accent(pal);
    if (hasCalendar()) {
        if (!m_inputBuf.isEmpty()) {
            p.fillRect(QRectF(0, 0, width(), typedRowH), withAlpha(acc, 0.08));
            p.setFont(SheetGridLook::font(14, QFont::Medium, true));
            p.setPen(text);
            p.drawText(QRectF(12, 0, width() - 24, typedRowH), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("\u2328  ") + maskedInput(m_inputBuf));
        }
        p.setRenderHint(QPainter::Antialiasing);
        QPen chevron(text, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(chevron);
        const QPointF pc = prevRect().center(), nc = nextRect().center();
        const QPointF lp[3] = {pc + QPointF(3, -5), pc + QPointF(-2, 0), pc + QPointF(3, 5)};
        const QPointF rp[3] = {nc + QPointF(-3, -5), nc + QPointF(2, 0), nc + QPointF(-3, 5)};
        p.drawPolyline(lp, 3);
        p.drawPolyline(rp, 3);
        const QString title = QStringLiteral("%1 / %2").arg(m_dispYear).arg(m_dispMonth, 2, 10, QLatin1Char('0'));
        p.setFont(SheetGridLook::font(14, QFont::DemiBold));
        // The highlight is as wide as the text plus 8 on each side, not the full title area.
        const double tw = QFontMetricsF(p.font()).horizontalAdvance(title) + 16;
        const QRectF tr(titleRect().center().x() - tw / 2, titleRect().top(), tw, titleRect().height());
        if (m_focusMode == FocusMode::month) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(acc, 0.7));
            p.drawRoundedRect(tr, 6, 6);
            p.setPen(Qt::white);
        } else {
            p.setPen(text);
        }
        p.drawText(tr, Qt::AlignCenter, title);

        const QLocale locale;
        const int first = firstWeekday(locale);
        p.setFont(SheetGridLook::font(11));
        p.setPen(secondary);
        const double wy = calendarTop() + headerH + 4;
        for (int i = 0; i < 7; ++i) {
            // With weeks starting on Monday, `first` is 2 and column 0 gives (0 + 2 - 1) % 7 = 1,
            // Monday. Sunday comes out as 0, but QLocale calls it 7, hence the swap below.
            const int sym = (i + first - 1) % 7;  // 0 = Sunday
            const QString name = locale.standaloneDayName(sym == 0 ? 7 : sym, QLocale::NarrowFormat);
            p.drawText(QRectF(12 + i * cellW, wy, cellW, 16), Qt::AlignCenter, name);
        }
        const QDate now = today();
        const int days = daysInMonth(m_dispYear, m_dispMonth);
        for (int d = 1; d <= days; ++d) {
            const QRectF r = dayRect(d);
            const QRectF circle(r.center().x() - std::min(cellW, cellH) / 2, r.top(), std::min(cellW, cellH), std::min(cellW, cellH));
            // Year and month are compared too, so the same day number in another month is not
            // shown as selected.
            const bool selected = m_dispYear == m_selYear && m_dispMonth == m_selMonth && d == m_selDay;
            const bool isToday = now.isValid() && m_dispYear == now.year() && m_dispMonth == now.month() && d == now.day();
            const bool focused = d == m_focusedDay && m_focusMode == FocusMode::day;
            if (selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(acc);
                p.drawEllipse(circle);
            }
            p.setBrush(Qt::NoBrush);
            // One ring at most is drawn: focus wins over today, and a selected today is shown by
            // its filled circle instead. The inset of half the pen width keeps the stroke inside
            // the circle.
            if (focused) {
                p.setPen(QPen(acc, 2));
                p.drawEllipse(circle.adjusted(1, 1, -1, -1));
            } else if (isToday && !selected) {
                p.setPen(QPen(withAlpha(acc, 0.5), 1));
                p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
            }
            p.setFont(SheetGridLook::font(13, selected ? QFont::Bold : QFont::Normal));
            // White is needed on the filled accent circle, so selection takes precedence over
            // today's accent colour.
            p.setPen(selected ? QColor(Qt::white) : isToday ? acc : text);
            p.drawText(r, Qt::AlignCenter, QString::number(d));
        }
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    if (m_cat == SheetFmtCat::dateTime) {
        p.fillRect(QRectF(0, height() - timeRowH - 1, width(), 1), gridLine(pal));
    }
    p.setPen(QPen(gridLine(pal), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the one-wide pen on pixel centres, so the border is sharp and not
    // cut off at the edge.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

#include "moc_SheetDatePicker.cpp"
