#include "Passwords/Editor/PswdChoiceBarV.h"

#include "Passwords/Editor/PswdEditorIcons.h"
#include "Tabs/TabLook.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A masked value: as many dots whatever its length, so that the mask tells nothing of it.
const QString kMasked = QString(8, QChar(0x2022));

}  // namespace

PswdChoiceBarV::PswdChoiceBarV(const QString& what, bool secret, QWidget* parent) : QWidget(parent), m_secret(secret)
{
    setAccessibleName(tr("Changed on another device too: %1").arg(what));
    // Three lines, so that the strip never widens the form and the value always has the width
    // of the strip: what happened, the other value, the choice.
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 6, 10, 6);
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, this);
    symbol->setColor(TabLook::orange());
    symbol->setFixedSize(14, 14);
    head->addWidget(symbol);
    auto* message = new QLabel(tr("Also changed on another device:"), this);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setFont(TabLook::font(this, 12));
    head->addWidget(message, 1);
    col->addLayout(head);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_other = new QLabel(this);
    m_other->setObjectName(QStringLiteral("pswdChoiceOther"));
    // The other value is the vault's text: plain, never selectable (a shown secret stays out of
    // the selection buffers), and named for assistive technology by what it is, not by itself.
    // However long, it never widens the form.
    m_other->setTextFormat(Qt::PlainText);
    m_other->setTextInteractionFlags(Qt::NoTextInteraction);
    m_other->setAccessibleName(tr("The other device's %1").arg(what));
    m_other->setFont(TabLook::font(this, 12, true));
    m_other->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addSpacing(22);
    row->addWidget(m_other, 1);
    m_other->setWordWrap(true);
    if (m_secret) {
        m_reveal = new QToolButton(this);
        m_reveal->setObjectName(QStringLiteral("pswdChoiceReveal"));
        m_reveal->setAutoRaise(true);
        connect(m_reveal, &QToolButton::clicked, this, [this] {
            m_revealed = !m_revealed;
            showOther();
        });
        row->addWidget(m_reveal);
    }
    col->addLayout(row);
    auto* choice = new QHBoxLayout;
    choice->setSpacing(8);
    choice->addSpacing(22);
    m_mine = new QPushButton(tr("Keep Mine"), this);
    m_mine->setObjectName(QStringLiteral("pswdKeepMineButton"));
    m_mine->setAccessibleName(m_mine->text());
    connect(m_mine, &QPushButton::clicked, this, &PswdChoiceBarV::keepMine);
    choice->addWidget(m_mine);
    m_theirs = new QPushButton(tr("Use Theirs"), this);
    m_theirs->setObjectName(QStringLiteral("pswdUseTheirsButton"));
    m_theirs->setAccessibleName(m_theirs->text());
    connect(m_theirs, &QPushButton::clicked, this, &PswdChoiceBarV::useTheirs);
    choice->addWidget(m_theirs);
    choice->addStretch(1);
    col->addLayout(choice);
    setOther(std::nullopt);
}

void PswdChoiceBarV::setOther(const std::optional<QString>& other)
{
    // Another value to choose is masked again.
    if (other != m_value) m_revealed = false;
    m_value = other;
    setVisible(other.has_value());
    showOther();
}

void PswdChoiceBarV::showOther()
{
    const bool shown = !m_secret || m_revealed;
    m_other->setText(!m_value ? QString() : shown ? *m_value : kMasked);
    if (!m_reveal) return;
    m_reveal->setIcon(PswdEditorIcons::icon(shown ? QStringLiteral("eye.slash") : QStringLiteral("eye"), TabLook::secondary(this)));
    m_reveal->setToolTip(shown ? tr("Hide") : tr("Show"));
    m_reveal->setAccessibleName(m_reveal->toolTip());
}

void PswdChoiceBarV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(TabLook::withAlpha(TabLook::orange(), 0.14));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void PswdChoiceBarV::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // The reveal symbol follows a switch between light and dark.
    if (e->type() == QEvent::PaletteChange) showOther();
}

#include "moc_PswdChoiceBarV.cpp"
