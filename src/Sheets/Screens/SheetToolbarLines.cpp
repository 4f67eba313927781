#include "Sheets/Screens/SheetToolbarLines.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kSideMargin = 12;
constexpr int kEndMargin = 6;
constexpr int kGap = 8;
constexpr int kGroups = 4;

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
    // The toolbar's least width is that of its narrowest form (minimumSizeHint), not of the
    // lines it shows at the moment.
    m_lines->setSizeConstraint(QLayout::SetNoConstraint);
    for (int i = 0; i < kGroups; ++i) {
        auto* line = new QHBoxLayout;
        line->setSpacing(kGap);
        m_lines->addLayout(line);
        m_lineRows << line;
        Group g;
        g.box = new QWidget(this);
        g.row = new QHBoxLayout(g.box);
        g.row->setContentsMargins(0, 0, 0, 0);
        g.row->setSpacing(kGap);
        m_groups << g;
    }
    arrange(QList<int>(kGroups, 0));
}

int SheetToolbarLines::groupWidth(int i) const
{
    return m_groups[i].box->minimumSizeHint().width();
}

QList<int> SheetToolbarLines::linesFor(int width) const
{
    const int room = width - 2 * kSideMargin;
    int all = (kGroups - 1) * kGap;
    for (int i = 0; i < kGroups; ++i) all += groupWidth(i);
    // One line where everything fits (with room for the gap the stretch leaves); else the value
    // field starts a line, and each group goes beside the one before it where it fits.
    if (all + kGap <= room) return QList<int>(kGroups, 0);
    QList<int> out;
    int line = 0, used = 0;
    for (int i = 0; i < kGroups; ++i) {
        const int w = groupWidth(i);
        if (i > 0 && (i == kCell || used + kGap + w > room)) {
            ++line;
            used = 0;
        }
        used += (used > 0 ? kGap : 0) + w;
        out << line;
    }
    return out;
}

int SheetToolbarLines::lineCount() const
{
    return m_arranged.isEmpty() ? 0 : m_arranged.last() + 1;
}

QSize SheetToolbarLines::minimumSizeHint() const
{
    int widest = 0;
    for (int i = 0; i < kGroups; ++i) widest = std::max(widest, groupWidth(i));
    return {widest + 2 * kSideMargin, m_lines->minimumSize().height()};
}

QSize SheetToolbarLines::sizeHint() const
{
    int all = kGroups * kGap + 2 * kSideMargin;
    for (int i = 0; i < kGroups; ++i) all += groupWidth(i);
    return {all, m_lines->sizeHint().height()};
}

void SheetToolbarLines::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(linesFor(event->size().width()));
}

void SheetToolbarLines::arrange(const QList<int>& lines)
{
    if (lines == m_arranged) return;
    m_arranged = lines;
    for (QHBoxLayout* line : std::as_const(m_lineRows)) emptyLine(line);
    for (int i = 0; i < kGroups; ++i) {
        QHBoxLayout* line = m_lineRows[lines[i]];
        // The value field takes the room of its line, after a gap from the groups before it; a
        // line without it keeps its groups at its start.
        if (i == kCell) {
            if (line->count() > 0) line->addStretch(1);
            line->addWidget(m_groups[i].box, 2);
        } else {
            line->addWidget(m_groups[i].box);
        }
        const bool lineEnds = i + 1 == kGroups || lines[i + 1] != lines[i];
        const bool holdsCell = lines[kCell] == lines[i];
        if (lineEnds && !holdsCell) line->addStretch(1);
    }
    updateGeometry();
}
