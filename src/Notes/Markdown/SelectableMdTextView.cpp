#include "Notes/Markdown/SelectableMdTextView.h"

#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/MdScrollAnchor.h"
#include "Platform/Clock.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <climits>

SelectableMdTextView::SelectableMdTextView(QWidget* parent)
    : SecretTextView<QTextBrowser>([](const QString& text) { MdHooks::copySensitive(text); }, parent)
{
    setSecretTest([this](const QTextCursor& selection) { return selectionShowsSecret(selection); });
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    m_anchor = new MdScrollAnchorController(this);
    connect(this, &QTextBrowser::anchorClicked, this, &SelectableMdTextView::openLink);
    // Scrolling by the reader (the wheel or the bar) may go past what is built so far: the note is
    // built whole before the scroll bar acts, so the scroll lands where it was meant to.
    verticalScrollBar()->installEventFilter(this);
}

namespace {

// The source lines rendered before the first paint: more than a detail pane shows. The view is
// then filled block by block (fillViewport) and the rest follows in steps of a few milliseconds
// each, so the event loop stays free for input and painting: a step reads source lines a few at a
// time until its time is up, or puts styled text lines into the document as one change, which
// the layout then takes at once (a change that holds a table also costs a pass over the whole
// document, so the changes are as few as the time allows: each step's size follows the last
// one's time).
constexpr int kSelectableMdLeadingLines = 150;
constexpr int kSelectableMdFirstLines = 40;
constexpr int kSelectableMdFillLines = 20;
constexpr int kSelectableMdParseLines = 50;
constexpr int kSelectableMdMostStepLines = 4000;
constexpr qint64 kSelectableMdStepMs = 4;

// The text position just after the `lines`-th line break at or after `from`, or the end.
int selectableMdAfterLines(const QString& text, int from, int lines)
{
    qsizetype at = from;
    for (int n = 0; n < lines; ++n) {
        at = text.indexOf(u'\n', at);
        if (at < 0) return int(text.size());
        ++at;
    }
    return int(at);
}

}  // namespace

void SelectableMdTextView::finishBuild() const
{
    // The view is never a const object: a const reader (a range's place, the map) may need the
    // whole note built first.
    if (m_build) const_cast<SelectableMdTextView*>(this)->completeBuild();
}

void SelectableMdTextView::completeBuild()
{
    ++m_buildGeneration;
    m_stepScheduled = false;
    if (m_parse) adoptWholeRender();
    if (m_build) m_build->finish();
    m_build.reset();
    viewport()->update();
}

void SelectableMdTextView::dropBuild()
{
    ++m_buildGeneration;
    m_stepScheduled = false;
    m_parse.reset();
    m_build.reset();
}

// The whole note's render replaces its leading lines': the document goes on from where they end.
void SelectableMdTextView::adoptWholeRender()
{
    MdRenderResult whole = m_parse->finish();
    m_parse.reset();
    m_build->finish();
    m_rendered = std::move(whole);
    MdStyledText marked = m_rendered.text;
    m_matches = markSearchMatches(marked, m_rendered.secrets, m_props.highlightText, m_props.currentMatchIndex,
                                  m_copiedSecretIndex, m_props.isDark);
    if (m_build->extend(marked)) return;
    // The leading lines rendered otherwise than at the start of the whole note: built again, and
    // at once as far as the first steps go, so no paint finds the document empty.
    m_build = std::make_unique<MdDocumentBuild>(*document(), std::move(marked), m_props.isDark, &m_map);
    if (verticalScrollBar()->value() > 0) {
        m_build->finish();
    } else {
        m_build->buildTo(selectableMdAfterLines(m_build->text().text(), 0, kSelectableMdFirstLines));
    }
}

void SelectableMdTextView::scheduleBuildStep()
{
    if (!m_build || m_stepScheduled) return;
    m_stepScheduled = true;
    // A step of a dropped or finished build finds another generation and does nothing; no timer is
    // cancelled, so none of another clock can be hit.
    QPointer<SelectableMdTextView> self(this);
    const quint64 generation = m_buildGeneration;
    Clock::shared().schedule(0, [self, generation] {
        if (!self || self->m_buildGeneration != generation) return;
        self->m_stepScheduled = false;
        self->buildStep();
    });
}

void SelectableMdTextView::buildStep()
{
    if (!m_build) return;
    const Clock& clock = Clock::shared();
    const qint64 until = clock.monotonicMs() + kSelectableMdStepMs;
    if (!m_build->isDone()) {
        const qint64 start = clock.monotonicMs();
        m_build->buildTo(selectableMdAfterLines(m_build->text().text(), m_build->builtTo(), m_stepLines));
        const qint64 spent = clock.monotonicMs() - start;
        if (spent * 2 <= kSelectableMdStepMs) {
            m_stepLines = std::min(m_stepLines * 2, kSelectableMdMostStepLines);
        } else if (spent > kSelectableMdStepMs) {
            m_stepLines = std::max(m_stepLines / 2, kSelectableMdFillLines);
        }
    } else if (m_parse && !m_parse->isDone()) {
        do {
            m_parse->step(kSelectableMdParseLines);
        } while (!m_parse->isDone() && clock.monotonicMs() < until);
    } else if (m_parse) {
        adoptWholeRender();
    }
    if (m_build->isDone() && !m_parse) {
        m_build.reset();
        viewport()->update();
        return;
    }
    scheduleBuildStep();
}

// Builds on until the document reaches past the bottom of the visible area by half a screen.
void SelectableMdTextView::fillViewport()
{
    const double need = verticalScrollBar()->value() + viewport()->height() * 1.5;
    while (m_build) {
        const QTextBlock last = document()->lastBlock();
        if (document()->documentLayout()->blockBoundingRect(last).bottom() >= need) break;
        if (!m_build->isDone()) {
            m_build->buildTo(
                selectableMdAfterLines(m_build->text().text(), m_build->builtTo(), kSelectableMdFillLines));
        } else if (m_parse) {
            adoptWholeRender();  // the leading lines do not fill the view
        } else {
            m_build.reset();
        }
    }
}

SelectableMdTextView::~SelectableMdTextView() = default;

void SelectableMdTextView::update(const SelectableMdTextViewProps& props)
{
    if (props.viewportKey != m_anchor->key) {
        m_anchor->detach();
        m_anchor->key = props.viewportKey;
    }
    m_anchor->scheduleAttach();

    bool contentChanged = false;
    if (!m_hasContent || props.content != m_props.content) {
        m_hasContent = true;
        m_revealedSecrets.clear();
        m_copiedSecretIndex.reset();
        m_hoveredSecretIndex.reset();
        ++m_copyResetToken;
        m_lastReportedMatchCount = -1;
        contentChanged = true;
    }
    if (props.highlightText != m_lastSearchText) m_lastReportedMatchCount = -1;

    bool navigation = false;
    if (!m_lastNavigateSignal) {
        m_lastNavigateSignal = props.navigateSignal;
    } else {
        if (*m_lastNavigateSignal < props.navigateSignal) {
            m_navigatePending = true;
            navigation = true;
        }
        m_lastNavigateSignal = props.navigateSignal;
    }
    m_props = props;
    bool needed = contentChanged || navigation;
    if (!needed) {
        needed = props.highlightText != m_lastSearchText || props.currentMatchIndex != m_lastMatchIndex ||
                 !m_lastIsDark || *m_lastIsDark != props.isDark;
    }
    if (!needed) needed = m_lastReportedMatchCount < 0;
    if (needed) render();
}

void SelectableMdTextView::render()
{
    ++m_renderCount;
    const int scroll = verticalScrollBar()->value();
    // Whatever an earlier render left to do belongs to the old text: dropped before the new
    // build clears the document.
    dropBuild();
    // A long note opened at its top shows its leading lines while the rest is read; a search
    // counts and marks in the whole note.
    const std::optional<qsizetype> leading =
        scroll == 0 && m_props.highlightText.isEmpty()
            ? markdownLeadingLinesEnd(m_props.content, kSelectableMdLeadingLines)
            : std::nullopt;
    m_rendered = renderMarkdown(leading ? m_props.content.left(*leading) : m_props.content, m_props.isDark,
                                m_revealedSecrets, m_copiedSecretIndex, m_hoveredSecretIndex);
    if (leading) {
        m_parse = std::make_unique<MdRenderSteps>(m_props.content, m_props.isDark, m_revealedSecrets,
                                                  m_copiedSecretIndex, m_hoveredSecretIndex);
    }
    MdStyledText marked = m_rendered.text;
    m_matches = markSearchMatches(marked, m_rendered.secrets, m_props.highlightText, m_props.currentMatchIndex,
                                  m_copiedSecretIndex, m_props.isDark);
    auto build = std::make_unique<MdDocumentBuild>(*document(), std::move(marked), m_props.isDark, &m_map);
    if (scroll > 0) {
        build->finish();
    } else {
        build->buildTo(selectableMdAfterLines(build->text().text(), 0, kSelectableMdFirstLines));
        if (!build->isDone() || m_parse) m_build = std::move(build);
    }
    build.reset();
    document()->setTextWidth(viewport()->width());
    fillViewport();
    scheduleBuildStep();
    // The note is laid out from the top as it is needed: keeping a scrolled position needs its
    // full height first.
    if (scroll > 0) document()->documentLayout()->documentSize();
    verticalScrollBar()->setValue(scroll);
    viewport()->update();

    bool navigate = m_navigatePending;
    m_navigatePending = false;
    navigate = navigate || m_props.highlightText != m_lastSearchText || m_props.currentMatchIndex != m_lastMatchIndex;
    m_lastSearchText = m_props.highlightText;
    m_lastMatchIndex = m_props.currentMatchIndex;
    m_lastIsDark = m_props.isDark;

    QPointer<SelectableMdTextView> self(this);
    const int current = m_props.currentMatchIndex;
    if (navigate && current >= 0 && current < int(m_matches.size())) {
        QMetaObject::invokeMethod(this, [self, current] { if (self) self->scrollToMatch(current); }, Qt::QueuedConnection);
    }
    const int count = int(m_matches.size());
    if (count != m_lastReportedMatchCount) {
        m_lastReportedMatchCount = count;
        QMetaObject::invokeMethod(this, [self, count] { if (self) Q_EMIT self->matchCountChanged(count); }, Qt::QueuedConnection);
    }
}

QRectF SelectableMdTextView::contentRect(MdRange range) const
{
    if (range.length <= 0) return {};
    if (m_build && (m_parse || range.end() > m_build->builtTo())) finishBuild();
    return builtContentRect(range);
}

QRectF SelectableMdTextView::builtContentRect(MdRange range) const
{
    if (m_build) range.length = std::min(range.end(), m_build->builtTo()) - range.location;
    if (range.length <= 0) return {};
    const int from = m_map.toDocument(range.location);
    const int to = m_map.toDocument(range.end() - 1) + 1;
    return mdRangeRect(*document(), from, to);
}

QRectF SelectableMdTextView::rangeRectInViewport(MdRange range) const
{
    return contentRect(range).translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

void SelectableMdTextView::scrollToMatch(int index)
{
    if (index < 0 || index >= int(m_matches.size())) return;
    const QRectF rect = contentRect(m_matches[size_t(index)]);
    QScrollBar* bar = verticalScrollBar();
    const double visible = viewport()->height();
    const double target = std::max(0.0, rect.center().y() - visible / 2);
    bar->setValue(int(std::min<double>(bar->maximum(), target)));
}

// --- Drawing: code-block bands and borders, chip borders, under the text ----------------------

void SelectableMdTextView::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        const double width = viewport()->width();
        const QRectF visible(horizontalScrollBar()->value(), verticalScrollBar()->value(), width, viewport()->height());
        const MdStyledText& t = m_rendered.text;
        // Only what can show: ranges that start below the visible area are not laid out for it.
        const int bottomHit =
            document()->documentLayout()->hitTest(visible.bottomRight() + QPointF(0, 8), Qt::FuzzyHit);
        const int visibleEnd = bottomHit < 0 ? INT_MAX : m_map.toText(bottomHit) + 1;
        t.enumerate([](const MdAttrs& a) { return a.codeBlock ? 1 : -1; }, -1, [&](MdRange range, int) {
            if (range.location > visibleEnd) return;
            const MdAttrs& a = t.attrsAt(range.location);
            const QRectF r = builtContentRect(range);
            if (r.isNull()) return;
            const QRectF band(0, r.top() - 3, width, r.height() + 6);
            if (!band.intersects(visible)) return;
            if (a.codeBlockBg.isValid()) p.fillRect(band, a.codeBlockBg);
            if (a.codeBlockBorder.isValid()) {
                p.setPen(QPen(a.codeBlockBorder, 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(band.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            }
        });
        t.enumerate([](const MdAttrs& a) { return a.inlineCode ? 1 : -1; }, -1, [&](MdRange range, int) {
            if (range.location > visibleEnd) return;
            const MdAttrs& a = t.attrsAt(range.location);
            if (!a.inlineCodeBorder.isValid()) return;
            QRectF r = builtContentRect(range);
            if (r.isNull()) return;
            r.adjust(-2, -1, 2, 1);
            if (r.left() < 0.5) r.setLeft(0.5);
            if (!r.intersects(visible)) return;
            p.setPen(QPen(a.inlineCodeBorder, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 4, 4);
        });
    }
    QTextBrowser::paintEvent(event);
}

// --- Pointer: checkboxes, eye icons, secrets and links ----------------------------------------

bool SelectableMdTextView::handleClick(const QPointF& pos)
{
    finishBuild();
    for (const MdCheckboxEntry& c : m_rendered.checkboxes) {
        if (!contentRect(c.range).contains(pos)) continue;
        Q_EMIT checkboxToggled(c.lineIndex, !c.isChecked);
        return true;
    }
    for (const MdEyeEntry& e : m_rendered.eyes) {
        if (!contentRect(e.range).contains(pos)) continue;
        if (m_revealedSecrets.contains(e.secretIndex)) {
            m_revealedSecrets.remove(e.secretIndex);
        } else {
            m_revealedSecrets.insert(e.secretIndex);
        }
        render();
        return true;
    }
    for (const MdSecretEntry& s : m_rendered.secrets) {
        if (!contentRect(s.range).contains(pos)) continue;
        MdHooks::copySensitive(s.value);
        const int token = ++m_copyResetToken;
        m_copiedSecretIndex = s.secretIndex;
        render();
        QPointer<SelectableMdTextView> self(this);
        Clock::shared().schedule(1500, [self, token] {
            if (!self || self->m_copyResetToken != token) return;
            self->m_copiedSecretIndex.reset();
            self->render();
        });
        return true;
    }
    return false;
}

void SelectableMdTextView::clickAt(const QPoint& viewportPos)
{
    handleClick(QPointF(viewportPos) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

void SelectableMdTextView::mousePressEvent(QMouseEvent* event)
{
    // A press may start a selection that runs to the end of the note.
    finishBuild();
    if (event->button() == Qt::LeftButton &&
        handleClick(event->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()))) {
        event->accept();
        return;
    }
    QTextBrowser::mousePressEvent(event);
}

std::optional<int> SelectableMdTextView::secretAt(const QPointF& pos) const
{
    std::optional<int> found;
    m_rendered.text.enumerate([](const MdAttrs& a) { return a.secretIdx; }, -1, [&](MdRange range, int idx) {
        if (!found && builtContentRect(range).contains(pos)) found = idx;
    });
    return found;
}

void SelectableMdTextView::mouseMoveEvent(QMouseEvent* event)
{
    QTextBrowser::mouseMoveEvent(event);
    // While a drag makes a selection, the note is not drawn anew: that would drop the selection.
    if (event->buttons() & Qt::LeftButton) return;
    const auto hovered =
        secretAt(event->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    viewport()->setCursor(hovered ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (hovered == m_hoveredSecretIndex) return;
    m_hoveredSecretIndex = hovered;
    render();
}

void SelectableMdTextView::leaveEvent(QEvent* event)
{
    QTextBrowser::leaveEvent(event);
    if (!m_hoveredSecretIndex) return;
    m_hoveredSecretIndex.reset();
    render();
}

bool SelectableMdTextView::selectionShowsSecret(const QTextCursor& selection) const
{
    // A masked secret shows only its bullets; a revealed one shows its clear text. Only what is in
    // the document so far can be selected.
    const int from = selection.selectionStart();
    const int to = selection.selectionEnd();
    for (const MdSecretEntry& s : m_rendered.secrets) {
        if (!m_revealedSecrets.contains(s.secretIndex)) continue;
        MdRange range = s.range;
        if (m_build) range.length = std::min(range.end(), m_build->builtTo()) - range.location;
        if (range.length <= 0) continue;
        if (m_map.toDocument(range.location) < to && m_map.toDocument(range.end() - 1) + 1 > from) return true;
    }
    return false;
}

QMimeData* SelectableMdTextView::createMimeDataFromSelection() const
{
    // A selection with a secret shown in clear is handed out as nothing.
    if (selectionHoldsSecret()) return SecretTextView<QTextBrowser>::createMimeDataFromSelection();
    const QTextDocumentFragment copied = mdCopyFragment(textCursor());
    auto* data = new QMimeData;
    data->setHtml(copied.toHtml());
    data->setText(copied.toPlainText());
    return data;
}

QString SelectableMdTextView::copiedText(const QTextCursor& selection) const
{
    return mdCopyFragment(selection).toPlainText();
}

void SelectableMdTextView::openLink(const QUrl& url)
{
    // Only web addresses with a host open; anything else is consumed and does nothing.
    if (const auto openable = mdOpenableWebUrl(url.toString(QUrl::FullyEncoded), false)) MdHooks::openUrl(*openable);
}

// --- Reading position --------------------------------------------------------------------------

void SelectableMdTextView::showEvent(QShowEvent* event)
{
    // The text edit's own first show scrolls its cursor into view: the cursor went on with the
    // inserted text to the end of the note, so that would lay the whole note out before the first
    // paint and open it at its end. A reading view opens where the reading position says (the
    // anchor controller), else at the top.
    QAbstractScrollArea::showEvent(event);
    m_anchor->scheduleAttach();
}

void SelectableMdTextView::hideEvent(QHideEvent* event)
{
    m_anchor->detach();
    QTextBrowser::hideEvent(event);
}

void SelectableMdTextView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    document()->setTextWidth(viewport()->width());
    fillViewport();
}

void SelectableMdTextView::keyPressEvent(QKeyEvent* event)
{
    // Select all, copy, the end of the note, paging: every key but a lone modifier acts on the
    // whole note.
    switch (event->key()) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        break;
    default:
        finishBuild();
    }
    SecretTextView<QTextBrowser>::keyPressEvent(event);
}

void SelectableMdTextView::wheelEvent(QWheelEvent* event)
{
    finishBuild();
    QTextBrowser::wheelEvent(event);
}

bool SelectableMdTextView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == verticalScrollBar() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel ||
                                           event->type() == QEvent::KeyPress)) {
        finishBuild();
    }
    return QTextBrowser::eventFilter(watched, event);
}

void SelectableMdTextView::contextMenuEvent(QContextMenuEvent* event)
{
    finishBuild();
    SecretTextView<QTextBrowser>::contextMenuEvent(event);
}

#include "moc_SelectableMdTextView.cpp"
