#include "Settings/SettingsWidgets.h"
#include "Tabs/TabLook.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

namespace SettingsWidgets {

Card::Card(QWidget* parent) : QFrame(parent), m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(16, 14, 16, 14);
    m_row->setSpacing(16);
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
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
        auto* b = new QPushButton(labels[i], this);
        b->setCheckable(true);
        b->setFlat(true);
        b->setAccessibleName(labels[i]);
        b->setAccessibleDescription(accessibleName);
        if (i < symbols.size()) TabLook::setSymbol(b, symbols[i], labels[i], 14);
        b->setCursor(Qt::PointingHandCursor);
        m_group->addButton(b, i);
        row->addWidget(b);
    }
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (onChosen) onChosen(id);
    });
}

void Segments::setChecked(int index)
{
    if (auto* b = m_group->button(index)) b->setChecked(true);
}

int Segments::checked() const
{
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
    row()->addWidget(iconLabel(symbol, color, this));
    row()->addWidget(titleLabel(title, this));
    row()->addStretch(1);
    m_value->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_value->setFont(mono);
    m_value->setForegroundRole(QPalette::PlaceholderText);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_value->setAccessibleName(title);
    row()->addWidget(m_value);
    setAccessibleName(title);
}

void InfoRow::setValue(const QString& value)
{
    m_value->setText(value);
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
    row()->addWidget(iconLabel(symbol, color, this));
    row()->addWidget(titleLabel(title, this));
    row()->addStretch(1);
    m_value->setTextFormat(Qt::PlainText);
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
    for (QWidget* w : {static_cast<QWidget*>(m_value), static_cast<QWidget*>(m_edit), static_cast<QWidget*>(m_field),
                       static_cast<QWidget*>(m_saving), static_cast<QWidget*>(m_save), static_cast<QWidget*>(m_cancel)})
        row()->addWidget(w);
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
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (onTextChanged) onTextChanged(t);
    });
    setAccessibleName(title);
}

void SettingsEditableField::show(const QString& value, bool editing, const QString& editText, bool saving, bool enabled)
{
    m_value->setText(value.isEmpty() ? QStringLiteral("—") : value);
    m_value->setVisible(!editing);
    m_edit->setVisible(!editing);
    m_edit->setEnabled(enabled);
    m_field->setVisible(editing);
    if (m_field->text() != editText) m_field->setText(editText);
    m_saving->setVisible(editing && saving);
    m_save->setVisible(editing && !saving);
    m_cancel->setVisible(editing && !saving);
}

}  // namespace SettingsWidgets

#include "moc_SettingsWidgets.cpp"
