#include "Passwords/Editor/PswdStrengthIndicator.h"

#include "Tabs/TabLook.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

PswdStrengthIndicator::PswdStrengthIndicator(QWidget* parent) : QWidget(parent), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("pswdStrengthIndicator"));
    setAccessibleName(tr("Password strength"));
    m_label->setObjectName(QStringLiteral("pswdStrengthLabel"));
    m_label->setFont(TabLook::font(this, 12, true));
    // Room for the longest word, so a change of rating never clips it.
    int widest = 0;
    for (const char* word : {"Weak", "Fair", "Good", "Strong"})
        widest = std::max(widest, m_label->fontMetrics().horizontalAdvance(QCoreApplication::translate("PswdStrengthIndicator", word)));
    m_label->setMinimumWidth(widest + 2);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(m_label);
    setPswd(QString());
}

void PswdStrengthIndicator::setPswd(const QString& pswd)
{
    m_rating = PswdStrength::rating(pswd);
    const QString word = QCoreApplication::translate("PswdStrengthIndicator", m_rating.label);
    m_label->setText(word);
    applyInk();
    // The rating word, never the password.
    setAccessibleDescription(word);
    update();
}

void PswdStrengthIndicator::applyInk()
{
    QPalette p = m_label->palette();
    // The bright green and orange read at about 2:1 on a light window: the word's ink is deepened
    // (lightened on a dark window) until it stands out from the window and the field colours.
    const QPalette& own = palette();
    p.setColor(QPalette::WindowText,
               TabLook::readableInk(m_rating.color, {own.color(QPalette::Window), own.color(QPalette::Base)}));
    m_label->setPalette(p);
}

void PswdStrengthIndicator::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // A switch of appearance: the word's ink is chosen again for the new background.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange) applyInk();
}

QSize PswdStrengthIndicator::sizeHint() const
{
    return {200, m_label->sizeHint().height() + 4};
}

void PswdStrengthIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bars share the width left beside the label.
    const double spacing = 8;
    const double barsWidth = std::max(0.0, double(m_label->geometry().left()) - spacing);
    const double w = std::max(0.0, (barsWidth - 3 * spacing) / 4);
    const double y = 4 + (m_label->geometry().height() - 4) / 2.0;
    QColor off = Qt::gray;
    off.setAlphaF(0.2);
    for (int i = 0; i < 4; ++i) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(i * (w + spacing), y, w, 4), 2, 2);
        p.fillPath(bar, i < m_rating.bars ? m_rating.color : off);
    }
}

#include "moc_PswdStrengthIndicator.cpp"
