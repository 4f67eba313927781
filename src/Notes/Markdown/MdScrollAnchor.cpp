/*
 * Keeps a reading position across views of a note by storing a source line and a fraction of the
 * way to the next indexed line, instead of a pixel offset that changes with layout. Attaching
 * activates the key in the shared viewport store, listens to the scroll bar, and either restores
 * the stored anchor or captures a first one. Restoring runs in timed passes until the offset
 * settles, and capturing is suspended meanwhile so that half-restored offsets are not stored. A
 * generation counter makes passes of an earlier restore or attachment stop.
 */
#include "Notes/Markdown/MdScrollAnchor.h"

#include "Notes/Markdown/SelectableMdTextView.h"
#include "Platform/Clock.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

MdSourceLineIndex MdSourceLineIndex::of(const SelectableMdTextView& view)
{
    MdSourceLineIndex index;
    const MdStyledText& t = view.rendered().text;
    for (size_t i = 0; i < t.runs().size(); ++i) {
        const int line = t.runAttrs(i).srcLine;
        if (line < 0) continue;
        // One source line can span several styled runs, and only its first should give an entry. A
        // run is skipped when the character before it belongs to the same line; after a gap of
        // text without a source line, the line gets a second entry.
        if (!index.entries.empty() && index.entries.back().line == line &&
            t.runs()[i].start > 0 && t.attrsAt(t.runs()[i].start - 1).srcLine == line) {
            continue;
        }
        index.entries.push_back({line, view.documentMap().toDocument(t.runs()[i].start)});
    }
    return index;
}

std::optional<size_t> MdSourceLineIndex::entryIndex(int line) const
{
    if (entries.empty()) return std::nullopt;
    size_t lo = 0;
    size_t hi = entries.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (entries[mid].line < line) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < entries.size() ? lo : entries.size() - 1;
}

MdScrollAnchorController::MdScrollAnchorController(SelectableMdTextView* view) : QObject(view), m_view(view) {}

MdScrollAnchorController::~MdScrollAnchorController() = default;

// Requests made before the event loop runs collapse into one attach, which then reads the key and
// visibility as they are at that moment.
void MdScrollAnchorController::scheduleAttach()
{
    if (m_attachScheduled) return;
    m_attachScheduled = true;
    QPointer<MdScrollAnchorController> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self) return;
        self->m_attachScheduled = false;
        self->attachNow();
    }, Qt::QueuedConnection);
}

void MdScrollAnchorController::attachNow()
{
    if (!m_view || !m_view->isVisible() || !key) return;
    if (m_attachedKey && *m_attachedKey == *key) return;
    // Must come before the new key is set, since it stores the final position under the old one.
    detach();
    m_attachedKey = key;
    m_token = MdViewportStore::shared().activate(*key);
    m_scrollConnection = connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        captureAndStore();
    });
    if (const auto anchor = MdViewportStore::shared().anchor(*key)) {
        restore(anchor->line, anchor->fraction);
    } else {
        captureAndStore();
    }
}

void MdScrollAnchorController::detach()
{
    // Capture needs the key, the token and the restoring flag as they still are. If a restore is
    // under way it stores nothing, so the saved anchor survives an interrupted restore; raising
    // the generation then turns its pending pass into a no-op.
    captureAndStore();
    ++m_restoreGeneration;
    m_isRestoring = false;
    disconnect(m_scrollConnection);
    m_attachedKey.reset();
    m_token.reset();
}

void MdScrollAnchorController::captureAndStore()
{
    if (m_isRestoring || !m_attachedKey || !m_token) return;
    if (const auto anchor = captureAnchor()) MdViewportStore::shared().storeAnchor(*anchor, *m_attachedKey, m_token);
}

double MdScrollAnchorController::lineTop(const MdSourceLineIndex& index, size_t i) const
{
    const QTextDocument* doc = m_view->document();
    // characterCount includes the closing paragraph separator, so the last real character sits at
    // count - 2; an empty document clamps to 0.
    const int pos = std::clamp(index.entries[i].location, 0, std::max(0, doc->characterCount() - 2));
    const QTextBlock block = doc->findBlock(pos);
    if (!block.isValid() || !block.layout()) return 0;
    const QRectF br = doc->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(pos - block.position());
    return br.top() + (line.isValid() ? line.y() : 0);
}

double MdScrollAnchorController::contentBottom() const
{
    return m_view->document()->documentLayout()->documentSize().height();
}

std::optional<MdScrollAnchor> MdScrollAnchorController::captureAnchor() const
{
    if (!m_view) return std::nullopt;
    const double y = m_view->verticalScrollBar()->value();
    // At the top of a note still being built the place is its start; elsewhere it is read
    // against the whole note.
    if (y <= 0 && m_view->isBuildPending()) return MdScrollAnchor{0, 0};
    m_view->finishBuild();
    const MdSourceLineIndex index = MdSourceLineIndex::of(*m_view);
    if (index.entries.empty()) return std::nullopt;
    if (y <= lineTop(index, 0)) return MdScrollAnchor{0, 0};
    // Finds the last entry whose top is at or above y. Rounding mid up is needed because lo = mid
    // would otherwise loop forever once hi is lo + 1.
    size_t lo = 0;
    size_t hi = index.entries.size() - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (lineTop(index, mid) <= y) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    const double top = lineTop(index, lo);
    const double next = lo + 1 < index.entries.size() ? lineTop(index, lo + 1) : contentBottom();
    double fraction = 0;
    // With tops at 100 and 140 and y at 110 the fraction is 0.25, and targetOffset turns it back
    // into 100 + 0.25 * 40 = 110. The cap keeps the anchor short of the next entry, and a zero
    // height leaves the fraction at 0.
    if (next - top > 0) fraction = std::min(0.999, std::max(0.0, (y - top) / (next - top)));
    return MdScrollAnchor{index.entries[lo].line, fraction};
}

std::optional<double> MdScrollAnchorController::targetOffset(qint64 line, double fraction) const
{
    if (!m_view) return std::nullopt;
    // The start of the note needs no layout, so this case returns before the whole build is
    // forced.
    if (line == 0 && fraction == 0) return 0.0;
    // The whole note first: the scroll range of a part of it would cut the place short.
    m_view->finishBuild();
    const double maxOffset = m_view->verticalScrollBar()->maximum();
    const MdSourceLineIndex index = MdSourceLineIndex::of(*m_view);
    // Limited to the int range before narrowing, so a huge stored line selects the last entry
    // instead of wrapping.
    const auto i = index.entryIndex(int(std::min<qint64>(line, 2147483647)));
    if (!i) return std::nullopt;
    const double top = lineTop(index, *i);
    const double next = *i + 1 < index.entries.size() ? lineTop(index, *i + 1) : contentBottom();
    const double f = std::min(0.999, std::max(0.0, fraction));
    return std::clamp(top + f * (next - top), 0.0, std::max(0.0, maxOffset));
}

void MdScrollAnchorController::restore(qint64 line, double fraction)
{
    const int generation = ++m_restoreGeneration;
    m_isRestoring = true;
    QPointer<MdScrollAnchorController> self(this);
    Clock::shared().schedule(16, [self, generation, line, fraction] {
        if (self) self->restorePass(generation, std::nullopt, line, fraction, 0, 0);
    });
}

// Sets the offset again every 16 ms, because the layout may still change and move the target. The
// first pass only records where the bar landed; three further passes at the same place end the
// restore. A moved target resets the count, and after 60 passes, about a second, it stops
// regardless.
void MdScrollAnchorController::restorePass(int generation, std::optional<double> lastOffset, qint64 line,
                                           double fraction, int stable, int attempt)
{
    if (generation != m_restoreGeneration || !m_view) return;
    QScrollBar* bar = m_view->verticalScrollBar();
    if (lastOffset && std::abs(bar->value() - *lastOffset) > 0.5) {
        // Something else scrolled the view: the user's position wins.
        finishRestore(generation);
        return;
    }
    const auto target = m_view->viewport()->width() > 0 && m_view->document()->documentLayout()->documentSize().height() > 0
                            ? targetOffset(line, fraction)
                            : std::nullopt;
    if (target) {
        bar->setValue(int(std::lround(*target)));
        // Read back from the bar, which rounds and clamps to its range, so the next pass compares
        // against the real position and does not mistake the difference for user scrolling.
        const double now = bar->value();
        if (lastOffset && std::abs(now - *lastOffset) < 0.5) {
            if (++stable > 2) {
                finishRestore(generation);
                return;
            }
        } else {
            stable = 0;
        }
        lastOffset = now;
    } else {
        stable = 0;
    }
    if (++attempt >= 60) {
        finishRestore(generation);
        return;
    }
    QPointer<MdScrollAnchorController> self(this);
    Clock::shared().schedule(16, [self, generation, lastOffset, line, fraction, stable, attempt] {
        if (self) self->restorePass(generation, lastOffset, line, fraction, stable, attempt);
    });
}

void MdScrollAnchorController::finishRestore(int generation)
{
    if (generation != m_restoreGeneration) return;
    m_isRestoring = false;
    // Capturing works again only once the flag is cleared, so this stores the place finally
    // reached.
    captureAndStore();
}

#include "moc_MdScrollAnchor.cpp"
