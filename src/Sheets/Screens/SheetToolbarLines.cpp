#include "Sheets/Screens/SheetToolbarLines.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kSideMargin = 12;
constexpr int kEndMargin = 6;
constexpr int kGap = 8;

QWidget* groupBox(QWidget* parent, QHBoxLayout*& row)
{
    auto* box = new QWidget(parent);
    row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    return box;
}

// Takes every item out of the line: spacers go, and a group box only leaves the line.
void emptyLine(QHBoxLayout* line)
{
    while (QLayoutItem* item = line->takeAt(0)) delete item;
}

}  // namespace

SheetToolbarLines::SheetToolbarLines(QWidget* parent) : QWidget(parent)
{
    m_lines = new QVBoxLayout(this);
    m_lines->setContentsMargins(kSideMargin, kEndMargin, kSideMargin, kEndMargin);
    m_lines->setSpacing(kEndMargin);
    // The toolbar's least width is that of its two-line form (minimumSizeHint), not of the
    // line it shows at the moment.
    m_lines->setSizeConstraint(QLayout::SetNoConstraint);
    m_first = new QHBoxLayout;
    m_first->setSpacing(kGap);
    m_second = new QHBoxLayout;
    m_second->setSpacing(kGap);
    m_lines->addLayout(m_first);
    m_lines->addLayout(m_second);
    m_formatBox = groupBox(this, m_format);
    m_cellBox = groupBox(this, m_cell);
    m_rowBox = groupBox(this, m_rows);
    m_oneLine = false;  // so that the first arrangement takes place
    arrange(true);
}

int SheetToolbarLines::oneLineWidth() const
{
    return m_formatBox->minimumSizeHint().width() + m_cellBox->minimumSizeHint().width() +
           m_rowBox->minimumSizeHint().width() + 3 * kGap + 2 * kSideMargin;
}

QSize SheetToolbarLines::minimumSizeHint() const
{
    const int twoLines = std::max(m_formatBox->minimumSizeHint().width(),
                                  m_cellBox->minimumSizeHint().width() + kGap + m_rowBox->minimumSizeHint().width());
    return {twoLines + 2 * kSideMargin, m_lines->minimumSize().height()};
}

QSize SheetToolbarLines::sizeHint() const
{
    return {oneLineWidth(), m_lines->sizeHint().height()};
}

void SheetToolbarLines::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width() >= oneLineWidth());
}

void SheetToolbarLines::arrange(bool oneLine)
{
    if (oneLine == m_oneLine) return;
    m_oneLine = oneLine;
    emptyLine(m_first);
    emptyLine(m_second);
    m_first->addWidget(m_formatBox);
    m_first->addStretch(1);
    QHBoxLayout* rest = oneLine ? m_first : m_second;
    rest->addWidget(m_cellBox, 2);
    rest->addWidget(m_rowBox);
    updateGeometry();
}
