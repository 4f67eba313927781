#pragma once

// The scrolling body of a read-only detail: a text rendered as Markdown (through
// SelectableMdTextView) or shown as plain selectable text, with the matches of the detail search
// highlighted and counted.

#include "Notes/Markdown/MdStyledText.h"

#include <QWidget>

#include <vector>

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
