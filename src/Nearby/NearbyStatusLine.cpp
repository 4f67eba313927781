/*
 * Shows a status look as symbol, text and an optional settings button, and picks the layout
 * direction from the room available. setLook stores the look and fills the widgets, then calls
 * arrange; a resize calls arrange again with the new width. The result of arrange therefore
 * depends on the stored look, the current text and the width together.
 */
#include "Nearby/NearbyStatusLine.h"

#include "Nearby/NearbyModeViews.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

NearbyStatusLine::NearbyStatusLine(const NearbyStatusLook& look, QWidget* parent) : QWidget(parent)
{
    m_label = new QWidget(this);
    auto* labelRow = new QHBoxLayout(m_label);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(6);
    m_symbol = NearbyModeViews::symbolLabel(look.symbol, font().pointSize(), QColor(), m_label);
    m_text = new QLabel(m_label);
    m_text->setWordWrap(true);
    m_text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    labelRow->addWidget(m_symbol, 0, Qt::AlignTop);
    labelRow->addWidget(m_text, 1);

    m_button = new QPushButton(NearbyModeViews::glyph(QStringLiteral("gearshape")) + QStringLiteral(" ") +
                                   tr("Open System Settings"),
                               this);
    m_button->setFlat(true);
    m_button->setCursor(Qt::PointingHandCursor);
    connect(m_button, &QPushButton::clicked, this, [] { NearbyModeViews::openBluetoothPrivacySettings(); });

    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->addWidget(m_label);
    m_layout->addWidget(m_button);
    m_layout->addStretch(1);
    // Comes last because setLook uses the symbol, text, button and layout built above.
    setLook(look);
}

void NearbyStatusLine::setLook(const NearbyStatusLook& look)
{
    // Stored before arrange runs, since arrange reads offersSettings from m_look to decide whether
    // the button needs room.
    m_look = look;
    m_symbol->setText(NearbyModeViews::glyph(look.symbol));
    m_symbol->setProperty("symbol", look.symbol);
    QPalette sp = m_symbol->palette();
    sp.setColor(QPalette::WindowText, NearbyModeViews::toneColor(look.tone, this));
    m_symbol->setPalette(sp);
    m_text->setText(look.text);
    m_text->setForegroundRole(QPalette::PlaceholderText);
    m_label->setAccessibleName(look.text);
    m_button->setVisible(look.offersSettings);
    arrange(width());
}

bool NearbyStatusLine::isStacked() const
{
    return m_layout->direction() == QBoxLayout::TopToBottom;
}

void NearbyStatusLine::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

void NearbyStatusLine::arrange(int width)
{
    // Side by side only when the label fits at its full width next to the button; the label is
    // never cut short.
    const int labelWidth = m_symbol->sizeHint().width() + 6 + m_text->fontMetrics().horizontalAdvance(m_text->text());
    const int needed = labelWidth + (m_look.offersSettings ? 8 + m_button->sizeHint().width() : 0);
    // With a label of 220 and a button of 150, needed is 220 + 8 + 150 = 378: a width of 378 stays
    // side by side and 377 stacks. A width of 0 never stacks.
    const bool stack = width > 0 && needed > width;
    m_layout->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_layout->setAlignment(m_label, stack ? Qt::AlignLeft : Qt::AlignVCenter);
}

#include "moc_NearbyStatusLine.cpp"
