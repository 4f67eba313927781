#pragma once

// The reading view of a Markdown note: the rendered text in a selectable, read-only text view.
// Checklist items tick, hidden text can be revealed, hidden again and copied (a selection that
// holds revealed hidden text copies only through the concealed copy and never reaches the
// primary selection), web links open,
// the matches of the detail search are coloured and the current one scrolled to, and the reading
// position of each tab is kept by source line. Code blocks get a band across the full width and
// a border, inline chips a rounded border, drawn under the text.

#include "Notes/Markdown/MdDocument.h"
#include "Notes/Markdown/MdRender.h"
#include "Notes/Markdown/MdViewportStore.h"
#include "Tabs/SecretText.h"

#include <QSet>
#include <QTextBrowser>

#include <memory>
#include <optional>

class MdScrollAnchorController;

struct SelectableMdTextViewProps {
    QString content;
    QString highlightText;          // the search query; empty: no search
    int currentMatchIndex = -1;     // in document order; negative: none
    int navigateSignal = 0;         // an increase scrolls to the current match again
    std::optional<MdViewportKey> viewportKey;
    bool isDark = false;
};

class SelectableMdTextView : public SecretTextView<QTextBrowser> {
    Q_OBJECT
public:
    explicit SelectableMdTextView(QWidget* parent = nullptr);
    ~SelectableMdTextView() override;

    void update(const SelectableMdTextViewProps& props);
    const SelectableMdTextViewProps& props() const { return m_props; }

    // What the last render produced.
    const MdRenderResult& rendered() const
    {
        finishBuild();
        return m_rendered;
    }
    const std::vector<MdRange>& matches() const { return m_matches; }
    const MdDocumentMap& documentMap() const
    {
        finishBuild();
        return m_map;
    }
    const QSet<int>& revealedSecrets() const { return m_revealedSecrets; }
    std::optional<int> copiedSecretIndex() const { return m_copiedSecretIndex; }
    std::optional<int> hoveredSecretIndex() const { return m_hoveredSecretIndex; }
    int renderCount() const { return m_renderCount; }
    MdScrollAnchorController& anchorController() { return *m_anchor; }

    // A long note is rendered and its document built in steps: its leading lines first, as much
    // of them as fills the view, the rest from the event loop, and all of it at once as soon as
    // anything needs the whole note (a key, a click, the context menu, a scroll by the reader, a
    // range's place further down, the render or the map read from outside).
    bool isBuildPending() const { return m_build != nullptr; }
    void finishBuild() const;

    // Where a range of the rendered text lies, in viewport coordinates.
    QRectF rangeRectInViewport(MdRange range) const;
    // The rendered text's range under a viewport point that a click would act on.
    void clickAt(const QPoint& viewportPos);

Q_SIGNALS:
    // The checklist item on `line` should become `checked`; the new text comes back through
    // update().
    void checkboxToggled(int line, bool checked);
    // The number of search matches, reported after a render that changed it.
    void matchCountChanged(int count);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A copy, the primary selection and a drag carry what the reader sees of the selection, without
    // the icons of the hidden-text chips.
    QMimeData* createMimeDataFromSelection() const override;
    QString copiedText(const QTextCursor& selection) const override;

private:
    void render();
    void scrollToMatch(int index);
    bool handleClick(const QPointF& contentPos);
    std::optional<int> secretAt(const QPointF& contentPos) const;
    QRectF contentRect(MdRange range) const;
    // The part of a range that is in the document so far, for drawing and hovering: it never
    // waits for the rest of the build.
    QRectF builtContentRect(MdRange range) const;
    void fillViewport();
    void scheduleBuildStep();
    void buildStep();
    void completeBuild();
    void dropBuild();
    void adoptWholeRender();
    void openLink(const QUrl& url);
    // Whether the selection holds a part of a secret shown in clear.
    bool selectionShowsSecret(const QTextCursor& selection) const;

    SelectableMdTextViewProps m_props;
    MdRenderResult m_rendered;
    std::vector<MdRange> m_matches;
    MdDocumentMap m_map;
    QSet<int> m_revealedSecrets;
    std::optional<int> m_copiedSecretIndex;
    std::optional<int> m_hoveredSecretIndex;
    int m_copyResetToken = 0;
    bool m_hasContent = false;
    int m_lastReportedMatchCount = -1;
    QString m_lastSearchText;
    int m_lastMatchIndex = -1;
    std::optional<int> m_lastNavigateSignal;
    bool m_navigatePending = false;
    std::optional<bool> m_lastIsDark;
    int m_renderCount = 0;
    MdScrollAnchorController* m_anchor = nullptr;
    // The steps still to do; gone once the document is whole. A new render drops them, so no
    // step of an earlier text ever lands in the new document. While the whole note's render is
    // under way (m_parse), m_rendered and the document hold its leading lines.
    std::unique_ptr<MdDocumentBuild> m_build;
    std::unique_ptr<MdRenderSteps> m_parse;
    quint64 m_buildGeneration = 0;
    int m_stepLines = 80;  // styled text lines the next step puts into the document
    bool m_stepScheduled = false;

    friend class MdScrollAnchorController;
};
