/*
 * Shows one text in either of two child views, rendered Markdown or plain, and reports how many
 * search matches it has. Each update stores the new props, shows the child for the chosen mode and
 * hides the other. In Markdown mode the child does the highlighting and counting, and its signals
 * are passed on; in plain mode both are done here from the stored props.
 */
#include "Notes/Markdown/SearchableTextView.h"

#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/MdPalette.h"
#include "Notes/Markdown/MdRender.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "Tabs/SecretText.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

std::vector<MdRange> plainMatchRanges(const QString& text, const QString& query)
{
    std::vector<MdRange> out;
    // An empty query would match at 0 and advance by 0, so the loop would never end.
    if (query.isEmpty()) return out;
    // Offsets come from the text itself: a lower-cased copy can differ in length.
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive)) {
        out.push_back({int(at), int(query.size())});
    }
    return out;
}

// Checks the selection block by block, cutting it to each line's own offsets. With a block at
// position 10 and a selection from 5 to 14, the line is tested from 0 to 4. The comparison is
// strict, so a selection that only touches the edge of a hidden text, or is empty, gives false.
bool markdownSelectionHoldsHiddenText(const QTextCursor& selection)
{
    const int from = selection.selectionStart();
    const int to = selection.selectionEnd();
    if (from >= to || !selection.document()) return false;
    for (QTextBlock b = selection.document()->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        const QString line = b.text();
        const qsizetype lineFrom = std::max(from - b.position(), 0);
        const qsizetype lineTo = std::min<qsizetype>(to - b.position(), line.size());
        for (const MdHiddenText& h : markdownHiddenTexts(line))
            if (std::max(h.innerFrom(), lineFrom) < std::min(h.close, lineTo)) return true;
    }
    return false;
}

SearchableTextView::SearchableTextView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    m_markdown = new SelectableMdTextView(this);
    auto* plain = new SecretTextView<QTextEdit>([](const QString& text) { MdHooks::copySensitive(text); }, this);
    // Set through the concrete type, because m_plain is a bare QTextEdit pointer without this
    // call.
    plain->setSecretTest(markdownSelectionHoldsHiddenText);
    m_plain = plain;
    m_plain->setReadOnly(true);
    m_plain->setFrameShape(QFrame::NoFrame);
    m_plain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = m_plain->font();
    font.setPixelSize(14);
    m_plain->setFont(font);
    m_plain->document()->setDocumentMargin(4);
    layout->addWidget(m_markdown);
    layout->addWidget(m_plain);
    // Matches the default of renderMarkdown until the first update.
    m_plain->hide();
    connect(m_markdown, &SelectableMdTextView::checkboxToggled, this, &SearchableTextView::checkboxToggled);
    connect(m_markdown, &SelectableMdTextView::matchCountChanged, this, &SearchableTextView::matchCountChanged);
}

void SearchableTextView::update(const SearchableTextViewProps& props)
{
    // Compared before m_props is overwritten. The first call counts as a change even with empty
    // text, and so does a switch of mode, because the plain view keeps its old text while Markdown
    // is shown.
    const bool textOrQueryChanged = !m_hasProps || props.text != m_props.text || props.searchText != m_props.searchText ||
                                    props.renderMarkdown != m_props.renderMarkdown;
    const bool indexChanged = props.currentMatchIndex != m_props.currentMatchIndex;
    m_hasProps = true;
    m_props = props;
    m_markdown->setVisible(props.renderMarkdown);
    m_plain->setVisible(!props.renderMarkdown);
    if (props.renderMarkdown) {
        SelectableMdTextViewProps md;
        md.content = props.text;
        md.highlightText = props.searchText;
        md.currentMatchIndex = props.currentMatchIndex;
        md.navigateSignal = props.navigateSignal;
        md.isDark = props.isDark;
        // Without a tab id the key stays unset; a pane id other than "right" counts as left.
        if (!props.tabId.isEmpty()) {
            md.viewportKey = MdViewportKey{props.paneId == u"right" ? QStringLiteral("right") : QStringLiteral("left"),
                                           props.tabId};
        }
        m_markdown->update(md);
        return;
    }
    // A new current match only moves the highlight, so the count is not reported again.
    if (textOrQueryChanged || indexChanged) showPlain();
    if (textOrQueryChanged) reportMatchCount();
}

void SearchableTextView::showPlain()
{
    // Read first, because setPlainText goes back to the top; the value is put back once the text
    // is in place.
    const int scroll = m_plain->verticalScrollBar()->value();
    m_plain->setPlainText(m_props.text);
    const std::vector<MdRange> matches = plainMatchRanges(m_props.text, m_props.searchText);
    QList<QTextEdit::ExtraSelection> marks;
    for (size_t i = 0; i < matches.size(); ++i) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(m_plain->document());
        mark.cursor.setPosition(matches[i].location);
        mark.cursor.setPosition(matches[i].end(), QTextCursor::KeepAnchor);
        // The default index of -1 equals no i, so no match is then drawn as the current one.
        mark.format.setBackground(int(i) == m_props.currentMatchIndex ? searchCurrentMatchColor(m_props.isDark)
                                                                      : searchMatchColor(m_props.isDark));
        mark.format.setForeground(searchMatchTextColor());
        marks.append(mark);
    }
    m_plain->setExtraSelections(marks);
    m_plain->verticalScrollBar()->setValue(scroll);
}

void SearchableTextView::reportMatchCount()
{
    // The Markdown child reports its own count, so a second one from here could contradict it.
    if (m_props.renderMarkdown) return;
    Q_EMIT matchCountChanged(int(plainMatchRanges(m_props.text, m_props.searchText).size()));
}

void SearchableTextView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Repeats the plain count on each show, even if unchanged, but not before the first update.
    if (m_hasProps) reportMatchCount();
}

#include "moc_SearchableTextView.cpp"
