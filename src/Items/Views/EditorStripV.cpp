/*
 * Lays out a warning symbol beside a wrapping message, with a row of buttons below that fills in
 * call order, and paints the tint behind them itself.
 */
#include "Items/Views/EditorStripV.h"

#include "Tabs/TabLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

EditorStripV::EditorStripV(const QString& message, QWidget* parent) : QWidget(parent)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 10, 20, 10);
    col->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, this);
    symbol->setColor(TabLook::orange());
    symbol->setFixedSize(16, 16);
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_message = new QLabel(message, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(TabLook::font(this, 12));
    row->addWidget(m_message, 1);
    col->addLayout(row);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    // This stretch stays last in the row: addButton() inserts at count() - 1, so with two buttons
    // in place the count is 3 and the third goes to index 2.
    m_buttons->addStretch(1);
    col->addLayout(m_buttons);
}

QPushButton* EditorStripV::addButton(const QString& text, const QString& objectName)
{
    auto* b = new QPushButton(text, this);
    b->setObjectName(objectName);
    b->setAccessibleName(text);
    // Before the stretch that keeps the buttons at the leading edge.
    m_buttons->insertWidget(m_buttons->count() - 1, b);
    return b;
}

void EditorStripV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // At 12 percent opacity the parent's background shows through, in light and dark alike.
    p.fillRect(rect(), TabLook::withAlpha(TabLook::orange(), 0.12));
}

#include "moc_EditorStripV.cpp"
