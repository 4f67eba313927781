#pragma once

// The scrolling body of a read-only detail: a text rendered as Markdown (through
// SelectableMdTextView) or shown as plain selectable text, with the matches of the detail search
// highlighted and counted. Shown as plain text, a selection that holds hidden text copies only
// through the concealed copy and never reaches the primary selection.

#include "Notes/Markdown/MdStyledText.h"

#include <QWidget>

#include <vector>

class QTextCursor;
class QTextEdit;
class SelectableMdTextView;

struct SearchableTextViewProps {
    QString text;
    bool renderMarkdown = true;
    QString tabId;                 // empty: none (no reading position is kept)
    QString paneId = QStringLiteral("left");
    QString searchText;
    int currentMatchIndex = -1;
    int navigateSignal = 0;
    bool isDark = false;
};

// Case-insensitive, non-overlapping matches of `query` in `text`, in the text's own offsets.
std::vector<MdRange> plainMatchRanges(const QString& text, const QString& query);

// Whether a selection of Markdown source shown as plain text, one line per block, holds hidden
// text: any part of what lies between a "[hide]" and its "[/hide]".
bool markdownSelectionHoldsHiddenText(const QTextCursor& selection);

class SearchableTextView : public QWidget {
    Q_OBJECT
public:
    explicit SearchableTextView(QWidget* parent = nullptr);

    void update(const SearchableTextViewProps& props);
    const SearchableTextViewProps& props() const { return m_props; }
    SelectableMdTextView* markdownView() const { return m_markdown; }
    QTextEdit* plainView() const { return m_plain; }

Q_SIGNALS:
    void checkboxToggled(int line, bool checked);
    void matchCountChanged(int count);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPlain();
    void reportMatchCount();

    SearchableTextViewProps m_props;
    bool m_hasProps = false;
    SelectableMdTextView* m_markdown = nullptr;
    QTextEdit* m_plain = nullptr;
};
