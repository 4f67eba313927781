/*
 * Copies a value on a click and confirms it in green until a timer ends the confirmation. Both
 * controls take the same path: copy() hands the text to the clipboard manager with the clock's
 * current time, turns the copied state on and schedules turning it off. The row delegates its
 * drawing to an inner button that reads the row's own fields through pointers, so a changed field
 * needs only a repaint. The reveal state stays with the caller and is read through callbacks.
 */
#include "App/CopyControls.h"

#include "App/ChromeLook.h"
#include "App/ClipboardMgr.h"
#include "App/ColorHelpers.h"
#include "App/Symbols.h"
#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

// The English literal is also the translation key, so rewording it needs its translations updated
// too.
QString copyText(const char* text)
{
    return QCoreApplication::translate("CopyControls", text);
}

QColor copyGreen(const QWidget* w)
{
    return AppPalette::green().resolve(w->palette());
}

// The clickable part of a field row: icon, value, the confirmation, and the empty space after
// them, all one click target.
class CopyRowButton : public QAbstractButton {
public:
    // The pointers are borrowed and read at every paint, so they must point at fields of the
    // owning row, never at temporaries.
    CopyRowButton(CopyFieldRow* row, const QString* icon, const QString* value, const bool* copied, bool mono)
        : QAbstractButton(row), m_icon(icon), m_value(value), m_copied(copied), m_mono(mono)
    {
        // A click leaves the keyboard focus where it was, and Tab does not stop here.
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // At least 18 pixels high, so the 14-pixel icon fits even with a small font.
        const QFontMetrics fm(valueFont());
        return {200, std::max(fm.height(), 18)};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accentGreen = copyGreen(this);
        const bool copied = *m_copied;
        const QColor iconColor = copied ? accentGreen : ChromeLook::secondary(palette());
        Symbols::paint(p, QRectF(2, height() / 2.0 - 7, 14, 14), copied ? QStringLiteral("checkmark") : *m_icon,
                       iconColor);
        // The value starts at 28, clear of the icon, which ends at 16.
        int x = 20 + 8;
        const QFont vf = valueFont();
        const QFontMetrics fm(vf);
        const QString copiedText = copyText("Copied");
        const QFont cf = ChromeLook::font(this, 10);
        // Room for the label and its gap is reserved before the value is elided, so a long value
        // shrinks instead of pushing the label out. In a 200-pixel row with a 32-pixel label, the
        // value gets at most 200 - 28 - 40 = 132, and the label runs from 168 to 200.
        const int copiedW = copied ? QFontMetrics(cf).horizontalAdvance(copiedText) + 8 : 0;
        // This goes negative in a very narrow row, hence the clamping to zero below.
        const int valueW = std::min(fm.horizontalAdvance(*m_value), width() - x - copiedW);
        p.setFont(vf);
        p.setPen(copied ? accentGreen : ChromeLook::primary(palette()));
        p.drawText(QRect(x, 0, std::max(0, valueW), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(*m_value, Qt::ElideRight, std::max(0, valueW)));
        x += std::max(0, valueW) + 8;
        if (copied) {
            p.setFont(cf);
            p.setPen(accentGreen);
            p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, copiedText);
        }
    }

private:
    QFont valueFont() const { return ChromeLook::font(this, 12, QFont::Normal, m_mono); }

    const QString* m_icon;
    const QString* m_value;
    const bool* m_copied;
    bool m_mono;
};

// Turns the confirmation off 1.5 s after a copy, whatever happened since; a second copy within
// that time does not extend the first one's confirmation.
template <typename W>
void scheduleConfirmEnd(W* w, void (W::*setCopied)(bool))
{
    // The widget may be destroyed before the timer fires; the guarded pointer is then null and the
    // callback does nothing.
    QPointer<W> self(w);
    Clock::shared().schedule(CopyButton::confirmMs, [self, setCopied] {
        if (self) (self->*setCopied)(false);
    });
}

}  // namespace

// ---- CopyButton -------------------------------------------------------------------------------------

CopyButton::CopyButton(QString value, bool sensitive, QWidget* parent)
    : HoverButton(HoverStyle::plain, parent), m_value(std::move(value)), m_sensitive(sensitive)
{
    setObjectName(QStringLiteral("CopyButton"));
    setSymbol(QStringLiteral("doc.on.doc"), 12);
    setAccessibleName(copyText("Copy"));
    setLabelColor(ChromeLook::secondary(palette()));
    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
}

void CopyButton::copy()
{
    ClipboardMgr& mgr = m_clipboard ? *m_clipboard : ClipboardMgr::shared();
    mgr.copy(m_value, m_sensitive, Clock::shared().now());
    setCopied(true);
    scheduleConfirmEnd(this, &CopyButton::setCopied);
}

void CopyButton::setCopied(bool on)
{
    // The colour is taken from the palette at this moment and stored, unlike in the row, which
    // resolves it at each paint.
    m_copied = on;
    setSymbol(on ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), 12);
    setLabelColor(on ? copyGreen(this) : ChromeLook::secondary(palette()));
}

// ---- CopyFieldRow -----------------------------------------------------------------------------------

CopyFieldRow::CopyFieldRow(QString icon, QString value, std::optional<QString> copyVal, bool isPswd,
                           RevealBinding showPswd, QWidget* parent)
    : QWidget(parent), m_icon(std::move(icon)), m_value(std::move(value)), m_copyVal(std::move(copyVal)),
      m_isPswd(isPswd), m_showPswd(std::move(showPswd)), m_hover(HoverCursor::attach(this))
{
    setObjectName(QStringLiteral("CopyFieldRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    m_row = new CopyRowButton(this, &m_icon, &m_value, &m_copied, m_isPswd);
    m_row->setObjectName(QStringLiteral("copyRowButton"));
    // Named by what it shows (a hidden password shows only its mask); a press copies.
    m_row->setAccessibleName(m_value);
    m_row->setAccessibleDescription(copyText("Copy"));
    connect(m_row, &QAbstractButton::clicked, this, &CopyFieldRow::copy);
    row->addWidget(m_row, 1);
    // Other rows keep m_reveal null, which refreshReveal() checks for.
    if (m_isPswd) {
        m_reveal = new HoverButton(HoverStyle::plain, this);
        m_reveal->setObjectName(QStringLiteral("revealToggle"));
        connect(m_reveal, &QAbstractButton::clicked, this, [this] {
            // Without both callbacks a press changes nothing. The toggle does not alter the shown
            // text; the caller has to follow up with setValue().
            if (m_showPswd.get && m_showPswd.set) m_showPswd.set(!m_showPswd.get());
            refreshReveal();
        });
        row->addWidget(m_reveal);
        refreshReveal();
    }
}

void CopyFieldRow::setValue(const QString& value)
{
    // Only the shown text changes. A separate copy value stays as it was and needs setCopyValue().
    m_value = value;
    m_row->setAccessibleName(m_value);
    m_row->update();
}

void CopyFieldRow::refreshReveal()
{
    if (!m_reveal) return;
    // A missing getter counts as hidden. The icon and tooltip name what a press will do, not the
    // current state.
    const bool shown = m_showPswd.get && m_showPswd.get();
    m_reveal->setSymbol(shown ? QStringLiteral("eye.slash") : QStringLiteral("eye"), 11);
    m_reveal->setToolTip(shown ? copyText("Hide") : copyText("Show"));
    m_reveal->setAccessibleName(m_reveal->toolTip());
    m_reveal->setLabelColor(ChromeLook::secondary(palette()));
}

void CopyFieldRow::copy()
{
    ClipboardMgr& mgr = m_clipboard ? *m_clipboard : ClipboardMgr::shared();
    // The shown text is the fallback only when no copy value was given; an empty string that was
    // given is copied as it is. A row showing a mask therefore needs a copy value, or the mask
    // itself is copied.
    mgr.copy(m_copyVal.value_or(m_value), true, Clock::shared().now());
    setCopied(true);
    scheduleConfirmEnd(this, &CopyFieldRow::setCopied);
}

void CopyFieldRow::setCopied(bool on)
{
    // The inner button sees the new flag through its pointer, so a repaint is enough.
    m_copied = on;
    m_row->update();
}

void CopyFieldRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    // Hovering lets a little of the background through instead of switching to another colour.
    p.fillPath(path, ChromeLook::withAlpha(palette().color(QPalette::Base), isHovered() ? 0.8 : 1.0));
}


#include "moc_CopyControls.cpp"
