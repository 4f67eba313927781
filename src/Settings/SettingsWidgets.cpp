/*
 * Supplies the building blocks of the settings pages: rows that move their trailing part below the
 * leading one when space runs out, cards built on those rows, and a segmented picker. A resize or
 * a layout request leads to arrange(), which picks the direction from the parts' preferred widths.
 * The interactive widgets report through callback members, which may be left unset. The editable
 * field does not switch modes by itself: it reports a click, and its owner answers by calling
 * show() with the complete new state.
 */
#include "Settings/SettingsWidgets.h"
#include "Tabs/TabLook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>

namespace SettingsWidgets {

namespace {

// One choice of a segmented picker: as wide as its symbol and words with 8 of padding on each
// side, not the style's minimum push-button width, so that seven choices fit a narrow card.
class SegmentButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Words 40 wide with an icon of 14 give 40 + 16 + 14 + 4 = 74, plus the style's frame on both
    // sides. The height is the taller of font and icon plus 4 above and below and the frame.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        int width = fm.horizontalAdvance(text()) + 2 * 8;
        int height = fm.height();
        if (!icon().isNull()) {
            width += iconSize().width() + 4;
            height = std::max(height, iconSize().height());
        }
        // Room for the style's frame and label margins around that.
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        return {width + 2 * frame, height + 2 * 4 + 2 * frame};
    }
    // The same as the preferred size, so a layout does not squeeze a choice until its words are
    // cut.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

WrapRow::WrapRow(QWidget* parent, int spacing, int indent)
    : QFrame(parent),
      m_box(new QBoxLayout(QBoxLayout::LeftToRight, this)),
      m_lead(new QHBoxLayout),
      m_trail(new QHBoxLayout),
      m_spacing(spacing),
      m_indent(indent)
{
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(spacing);
    m_lead->setSpacing(spacing);
    m_trail->setSpacing(spacing);
    // The leading part takes all spare width, which pushes the trailing part to the right edge.
    m_box->addLayout(m_lead, 1);
    m_box->addLayout(m_trail);
}

void WrapRow::setTrailFollows()
{
    // Moving the stretch to the trailing part makes it start right after the leading one, and the
    // spare width ends up behind it.
    m_box->setStretchFactor(m_lead, 0);
    m_box->setStretchFactor(m_trail, 1);
}

bool WrapRow::isStacked() const
{
    // The box's direction is the only record of the arrangement; arrange() compares against it as
    // well.
    return m_box->direction() == QBoxLayout::TopToBottom;
}

QSize WrapRow::minimumSizeHint() const
{
    // The wider part alone (the trailing one with its indent when stacked), whatever the
    // arrangement now: a narrower width stacks the parts instead of cutting them.
    const QMargins m = m_box->contentsMargins();
    const int width = std::max(m_lead->minimumSize().width(), m_indent + m_trail->minimumSize().width()) + m.left() + m.right();
    // The height, unlike the width, follows the current arrangement.
    return {width, m_box->minimumSize().height()};
}

void WrapRow::arrange()
{
    const QMargins m = m_box->contentsMargins();
    // When stacked, the trailing part's hint includes the indent as its left margin. Taking it off
    // makes the test the same in both arrangements; otherwise a stacked row would need more width
    // to go back than it had when it stacked.
    const int trailWidth = m_trail->sizeHint().width() - m_trail->contentsMargins().left();
    // A lead of 200, spacing of 16, trail of 150 and margins of 16 on both sides need 398: at that
    // width the parts sit side by side, at 397 they stack.
    const bool fits = m_lead->sizeHint().width() + m_spacing + trailWidth + m.left() + m.right() <= width();
    const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Changing the layout can cause another layout request, which event() sends back here.
    // Stopping when the direction already matches ends that loop.
    if (m_box->direction() == direction) return;
    m_box->setDirection(direction);
    m_trail->setContentsMargins(fits ? 0 : m_indent, 0, 0, 0);
    // Stacked, the trailing part keeps its own width at the left instead of being stretched across
    // the row.
    m_box->setAlignment(m_trail, fits ? Qt::Alignment() : Qt::AlignLeft);
    // Stacking changes the height the row needs, so the parent layout has to ask again.
    updateGeometry();
}

void WrapRow::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    arrange();
}

bool WrapRow::event(QEvent* event)
{
    // A part's wish changed (a longer value, another button label): measure again.
    if (event->type() == QEvent::LayoutRequest) arrange();
    return QFrame::event(event);
}

Card::Card(QWidget* parent) : WrapRow(parent, 16, 0)
{
    // layout() is the box that WrapRow installed, so these margins are counted in its width
    // calculations.
    layout()->setContentsMargins(16, 14, 16, 14);
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the whole outline inside the widget, where it would otherwise be
    // cut at the edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, palette().color(QPalette::Base));
    p.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    p.drawPath(path);
}

Segments::Segments(const QString& accessibleName, const QStringList& labels, QWidget* parent, const QStringList& symbols)
    : QFrame(parent), m_group(new QButtonGroup(this))
{
    setAccessibleName(accessibleName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = new SegmentButton(labels[i], this);
        b->setCheckable(true);
        b->setFlat(true);
        b->setAccessibleName(labels[i]);
        b->setAccessibleDescription(accessibleName);
        // The list of symbols may be shorter than the labels; the choices beyond its end show
        // words alone.
        if (i < symbols.size()) TabLook::setSymbol(b, symbols[i], labels[i], 14);
        b->setCursor(Qt::PointingHandCursor);
        // The button's id is its index in the labels, and the same number is used by onChosen,
        // setChecked(), checked() and button().
        m_group->addButton(b, i);
        row->addWidget(b);
    }
    m_group->setExclusive(true);
    // This signal comes from clicks and not from setChecked(), so showing a stored choice does not
    // report it back as a new one. Clicking the choice already made does report it again.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (onChosen) onChosen(id);
    });
}

void Segments::setChecked(int index)
{
    // An index without a button is ignored and the current choice stays.
    if (auto* b = m_group->button(index)) b->setChecked(true);
}

int Segments::checked() const
{
    // Gives -1 while nothing is checked.
    return m_group->checkedId();
}

QAbstractButton* Segments::button(int index) const
{
    return m_group->button(index);
}

QLabel* iconLabel(const QString& symbol, const QColor& color, QWidget* parent)
{
    // Drawn in its own colour, the same in light and dark, rather than a glyph a font may lack.
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("cardSymbol"));
    l->setPixmap(TabLook::symbolPixmap(symbol, color, 18));
    // Wider than the 18 of the symbol and the same for every card, so the titles after it line up.
    l->setFixedWidth(24);
    l->setAlignment(Qt::AlignCenter);
    l->setAccessibleName(QString());
    return l;
}

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(11.5);
    l->setFont(f);
    return l;
}

InfoRow::InfoRow(const QString& symbol, const QColor& color, const QString& title, QWidget* parent)
    : Card(parent), m_value(new QLabel(this))
{
    lead()->addWidget(iconLabel(symbol, color, this));
    lead()->addWidget(titleLabel(title, this));
    lead()->addStretch(1);
    // A value that happens to look like markup is shown as it is written.
    m_value->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_value->setFont(mono);
    m_value->setForegroundRole(QPalette::PlaceholderText);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_value->setAccessibleName(title);
    trail()->addWidget(m_value);
    setAccessibleName(title);
}

void InfoRow::setValue(const QString& value)
{
    m_value->setText(value);
    // The label's accessible name is already the row's title, so the value is carried in the
    // description and has to be updated together with the text.
    m_value->setAccessibleDescription(value);
}

SettingsEditableField::SettingsEditableField(const QString& symbol, const QColor& color, const QString& title, QWidget* parent)
    : Card(parent),
      m_value(new QLabel(this)),
      m_field(new QLineEdit(this)),
      m_saving(new QLabel(tr("Saving…"), this)),
      m_edit(new QToolButton(this)),
      m_save(new QToolButton(this)),
      m_cancel(new QToolButton(this)),
      m_title(title)
{
    lead()->addWidget(iconLabel(symbol, color, this));
    lead()->addWidget(titleLabel(title, this));
    lead()->addStretch(1);
    m_value->setTextFormat(Qt::PlainText);
    m_value->setWordWrap(true);
    m_value->setForegroundRole(QPalette::PlaceholderText);
    m_value->setAccessibleName(title);
    m_field->setFixedWidth(160);
    m_field->setAccessibleName(title);
    TabLook::setSymbolFace(m_edit, QStringLiteral("✎"));
    m_edit->setToolTip(tr("Edit"));
    m_edit->setAccessibleName(tr("Edit %1").arg(title));
    TabLook::setSymbolFace(m_save, QStringLiteral("✓"));
    m_save->setToolTip(tr("Save"));
    m_save->setAccessibleName(tr("Save"));
    TabLook::setSymbolFace(m_cancel, QStringLiteral("✕"));
    m_cancel->setToolTip(tr("Cancel"));
    m_cancel->setAccessibleName(tr("Cancel"));
    for (QToolButton* b : {m_edit, m_save, m_cancel}) {
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
    }
    m_saving->setAccessibleName(tr("Saving…"));
    // Both modes share the one trailing row, in this order. Nothing is hidden here; show() decides
    // which of the six are visible, so it has to be called before the field is presented.
    for (QWidget* w : {static_cast<QWidget*>(m_value), static_cast<QWidget*>(m_edit), static_cast<QWidget*>(m_field),
                       static_cast<QWidget*>(m_saving), static_cast<QWidget*>(m_save), static_cast<QWidget*>(m_cancel)})
        trail()->addWidget(w);
    connect(m_edit, &QToolButton::clicked, this, [this] {
        if (onEdit) onEdit();
    });
    connect(m_save, &QToolButton::clicked, this, [this] {
        if (onSave) onSave();
    });
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        if (onCancel) onCancel();
    });
    // Return submits also while a save runs; the caller guards against a second request.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (onSave) onSave();
    });
    // textEdited fires for the user's typing only, so the setText() in show() does not come back
    // through onTextChanged.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (onTextChanged) onTextChanged(t);
    });
    setAccessibleName(title);
}

// Takes the whole state on every call and can be repeated with the same values; focus moves only
// when the mode changes.
void SettingsEditableField::show(const QString& value, bool editing, const QString& editText, bool saving, bool enabled)
{
    const bool opens = editing && !m_editing;
    const bool closes = !editing && m_editing;
    // The keyboard was in the editor when it closes: it goes back to the pencil, not to whatever
    // control comes next (hiding a focused control hands the focus on).
    const bool editorHadFocus = closes && (m_field->hasFocus() || m_save->hasFocus() || m_cancel->hasFocus());
    // Stored only now, because opens and closes above compare the new mode with the old one.
    m_editing = editing;
    m_value->setText(value.isEmpty() ? QStringLiteral("—") : value);
    m_value->setVisible(!editing);
    m_edit->setVisible(!editing);
    m_edit->setEnabled(enabled);
    m_field->setVisible(editing);
    // setText() moves the cursor to the end and clears the selection and undo history. Skipping it
    // for equal text lets the owner hand back what was just typed without disturbing someone
    // editing in the middle of a word.
    if (m_field->text() != editText) m_field->setText(editText);
    // While saving, this label stands in for the save and cancel buttons, and the field stays
    // visible.
    m_saving->setVisible(editing && saving);
    m_save->setVisible(editing && !saving);
    m_cancel->setVisible(editing && !saving);
    // The field takes the keyboard as it opens, so the name typed next lands in it.
    if (opens) {
        // Comes after the field was made visible, since a hidden widget cannot take the focus, and
        // after its text was set, which would undo the selection made next.
        m_field->setFocus(Qt::OtherFocusReason);
        m_field->selectAll();
    } else if (editorHadFocus && m_edit->isEnabled()) {
        // The pencil is visible again by this point. A disabled one could not take the focus,
        // hence the check.
        m_edit->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace SettingsWidgets

#include "moc_SettingsWidgets.cpp"
