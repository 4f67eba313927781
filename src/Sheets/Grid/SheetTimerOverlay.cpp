/*
 * Builds the timer pop-over and keeps it in step with the clock, but does not start, stop or set a
 * timer itself. Buttons and keys turn into signals, and the outcome comes back through
 * setRunningTimer(). Whether m_running holds a value decides the look: rebuildButtons() switches
 * between the running and the stopped form, then refresh() writes the time and the state of
 * Confirm. While a timer runs, scheduleTick() calls refresh() every second and re-arms itself.
 * m_tick holds the id of the pending callback, with 0 meaning none, so that it can be cancelled
 * before a rebuild or on destruction.
 */
#include "Sheets/Grid/SheetTimerOverlay.h"

#include "Sheets/Grid/SheetGridLook.h"
#include "Sheets/SheetFmt.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace SheetGridLook;

namespace {

// HexArgb keeps the alpha channel, which the default colour name would drop. The Reset background
// with its alpha of 0.15 (about 38 of 255, 26 in hex) becomes #268e8e93 and so stays translucent.
QString buttonStyle(const QColor& bg, const QColor& fg)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 8px 14px; "
                          "font-weight: 500; } QPushButton:disabled { color: rgba(255,255,255,120); }")
        .arg(bg.name(QColor::HexArgb), fg.name(QColor::HexArgb));
}

}  // namespace

// currSeconds feeds both the stopped display and the initial texts of the manual fields. running
// may be empty, which gives the stopped form.
SheetTimerOverlayContent::SheetTimerOverlayContent(double currSeconds, std::optional<SheetRunningTimer> running,
                                                   QWidget* parent)
    : SheetGridPopover(parent), m_seconds(currSeconds), m_running(std::move(running))
{
    setAccessibleName(tr("Timer"));
    const QPalette& pal = palette();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(12);

    m_display = new QLabel(this);
    m_display->setAlignment(Qt::AlignCenter);
    m_display->setFont(SheetGridLook::font(22, QFont::DemiBold, true));
    col->addWidget(m_display);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    m_startStop = new QPushButton(this);
    m_startStop->setCursor(Qt::PointingHandCursor);
    m_reset = new QPushButton(tr("Reset"), this);
    m_reset->setCursor(Qt::PointingHandCursor);
    m_reset->setStyleSheet(buttonStyle(withAlpha(QColor(0x8E8E93), 0.15), cellText(pal)));
    buttons->addWidget(m_startStop);
    buttons->addWidget(m_reset);
    buttons->addStretch();
    col->addLayout(buttons);

    m_manual = new QWidget(this);
    auto* manual = new QVBoxLayout(m_manual);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(12);
    auto* line = new QFrame(m_manual);
    line->setFrameShape(QFrame::HLine);
    manual->addWidget(line);
    auto* caption = new QLabel(tr("Manual Input"), m_manual);
    caption->setFont(SheetGridLook::font(12));
    QPalette dim = caption->palette();
    dim.setColor(QPalette::WindowText, dimSymbol(pal));
    caption->setPalette(dim);
    manual->addWidget(caption);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(2);
    const auto field = [&](const QString& placeholder, const QString& name) {
        auto* f = new QLineEdit(m_manual);
        f->setPlaceholderText(placeholder);
        f->setAccessibleName(name);
        f->setAlignment(Qt::AlignCenter);
        f->setFont(SheetGridLook::font(16, QFont::Normal, true));
        f->setFixedSize(44, 30);
        f->setFrame(false);
        f->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(142,142,147,26); border-radius: 4px; }"));
        // Typing re-evaluates Confirm at once. refresh() also reads the other two fields, the
        // display and Confirm, so no text may be set before those widgets exist.
        connect(f, &QLineEdit::textChanged, this, &SheetTimerOverlayContent::refresh);
        return f;
    };
    const auto colon = [&] {
        auto* l = new QLabel(QStringLiteral(":"), m_manual);
        l->setFont(SheetGridLook::font(13, QFont::Medium));
        l->setPalette(dim);
        return l;
    };
    m_h = field(QStringLiteral("HH"), tr("Hours"));
    m_m = field(QStringLiteral("mm"), tr("Minutes"));
    m_s = field(QStringLiteral("ss"), tr("Seconds"));
    fields->addStretch();
    fields->addWidget(m_h);
    fields->addWidget(colon());
    fields->addWidget(m_m);
    fields->addWidget(colon());
    fields->addWidget(m_s);
    fields->addStretch();
    manual->addLayout(fields);
    m_confirm = new QPushButton(tr("Confirm"), m_manual);
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setStyleSheet(buttonStyle(accent(pal), Qt::white));
    manual->addWidget(m_confirm);
    col->addWidget(m_manual);

    // The texts go in only now because setText() fires textChanged, and with it refresh(), which
    // dereferences m_confirm and the three fields.
    const std::array<QString, 3> texts = durationFieldTexts(currSeconds);
    m_h->setText(texts[0]);
    m_m->setText(texts[1]);
    m_s->setText(texts[2]);

    // The state is read at the moment of the click, so this one connection serves both Start and
    // Stop and needs no change when the button is relabelled.
    connect(m_startStop, &QPushButton::clicked, this, [this] {
        if (isRunning()) Q_EMIT stopRequested();
        else Q_EMIT startRequested();
    });
    connect(m_reset, &QPushButton::clicked, this, [this] { Q_EMIT setRequested(0); });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // An entry that does not parse emits nothing.
        if (const std::optional<double> s = manualSeconds()) Q_EMIT setRequested(*s);
    });
    setFixedWidth(int(width));
    rebuildButtons();
    // Focus waits for a later turn of the clock, since the pop-over is not on screen during
    // construction. By then the field may be gone, which the QPointer catches, or hidden because a
    // timer runs, in which case focus is left where it is.
    QPointer<QLineEdit> first(m_h);
    Clock::shared().schedule(0, [first] {
        if (first && first->isVisible()) first->setFocus(Qt::OtherFocusReason);
    });
}

SheetTimerOverlayContent::~SheetTimerOverlayContent()
{
    if (m_tick) Clock::shared().cancel(m_tick);
}

void SheetTimerOverlayContent::setRunningTimer(std::optional<SheetRunningTimer> running)
{
    // An equal timer is ignored, which leaves the pending tick and the layout undisturbed.
    if (running == m_running) return;
    m_running = std::move(running);
    rebuildButtons();
}

std::optional<double> SheetTimerOverlayContent::manualSeconds() const
{
    return parseDurationFields(m_h->text(), m_m->text(), m_s->text());
}

QString SheetTimerOverlayContent::displayText() const
{
    // The running total is worked out from the current time rather than by counting ticks, so a
    // late tick delays the redraw but adds no error.
    if (m_running) return formatDuration(SheetDurationFmt::hms, m_running->totalAt(Clock::shared().now()));
    return formatDuration(SheetDurationFmt::hms, m_seconds);
}

// Applies the running or stopped form; called at construction and whenever the timer changes.
// Reset and the manual entry are hidden while a timer runs.
void SheetTimerOverlayContent::rebuildButtons()
{
    const QPalette& pal = palette();
    const bool running = isRunning();
    m_startStop->setText(running ? tr("Stop") : tr("Start"));
    m_startStop->setStyleSheet(buttonStyle(running ? orange(pal) : accent(pal), Qt::white));
    m_reset->setVisible(!running);
    m_manual->setVisible(!running);
    QPalette p = m_display->palette();
    p.setColor(QPalette::WindowText, running ? red(pal) : cellText(pal));
    m_display->setPalette(p);
    refresh();
    // The pending tick has to go before a new one is scheduled. Otherwise its callback would
    // re-arm too, and two chains of ticks would run side by side with only one id kept.
    if (m_tick) Clock::shared().cancel(m_tick);
    m_tick = 0;
    if (running) scheduleTick();
    // Hiding or showing the manual section changes the height needed.
    adjustSize();
}

void SheetTimerOverlayContent::scheduleTick()
{
    QPointer<SheetTimerOverlayContent> self(this);
    m_tick = Clock::shared().schedule(1000, [self] {
        if (!self) return;
        // The id is spent once the callback runs. Clearing it keeps the destructor and
        // rebuildButtons() from cancelling an id that is no longer pending.
        self->m_tick = 0;
        self->refresh();
        if (self->isRunning()) self->scheduleTick();
    });
}

void SheetTimerOverlayContent::refresh()
{
    m_display->setText(displayText());
    m_confirm->setEnabled(manualSeconds().has_value());
}

// Returns true for a key that is used up here. Return counts as used even when a timer runs or the
// fields do not parse, while keys such as digits give false and remain available to the fields.
bool SheetTimerOverlayContent::handleKey(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
        Q_EMIT cancelled();
        return true;
    case Qt::Key_Space:
        if (isRunning()) Q_EMIT stopRequested();
        else Q_EMIT startRequested();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!isRunning()) {
            if (const std::optional<double> s = manualSeconds()) Q_EMIT setRequested(*s);
        }
        return true;
    default:
        return false;
    }
}

#include "moc_SheetTimerOverlay.cpp"
