/*
 * Holds one query shared by the searched tabs and a separate result for each of them, and links
 * the bar, the tab content and the badge through signals. A new query resets the results;
 * reportResult later supplies a count and settles the placement and feedback left pending until
 * then. Stepping inside a known result happens at once. Revision counters rise with each request,
 * so that two equal requests in a row can still be told apart. One timer serves the badge, which
 * belongs to one tab at a time.
 */
#include "Tabs/DetailSearchState.h"

#include <QPointer>

#include <algorithm>

QString placementName(DetailSearchPlacement p)
{
    switch (p) {
    case DetailSearchPlacement::next:
        return QStringLiteral("next");
    case DetailSearchPlacement::previous:
        return QStringLiteral("previous");
    case DetailSearchPlacement::keep:
        return QStringLiteral("keep");
    }
    return {};
}

DetailSearchState::DetailSearchState(QObject* parent) : QObject(parent) {}

DetailSearchState::~DetailSearchState()
{
    if (m_feedbackTimer) Clock::shared().cancel(m_feedbackTimer);
}

QString DetailSearchState::query(const QString& tabId) const
{
    // A tab that has not joined the search sees an empty query even while others are being
    // searched.
    return m_searchedTabIds.contains(tabId) ? m_query : QString();
}

DetailSearchState::Result DetailSearchState::result(const QString& tabId) const
{
    return m_results.value(tabId);
}

bool DetailSearchState::hasQuery(const QString& tabId) const
{
    return m_searchedTabIds.contains(tabId) && !m_query.isEmpty();
}

bool DetailSearchState::isTarget(const QString& tabId, PaneId pane) const
{
    return m_targetTabId && *m_targetTabId == tabId && m_targetPane && *m_targetPane == pane;
}

std::optional<QString> DetailSearchState::placement(const QString& tabId) const
{
    const auto it = m_pendingPlacements.constFind(tabId);
    if (it == m_pendingPlacements.constEnd()) return std::nullopt;
    return placementName(*it);
}

DetailSearchInputs DetailSearchState::inputs(const QString& tabId) const
{
    return {query(tabId),        result(tabId).index,      hasQuery(tabId),
            navigateRevision(tabId), placement(tabId), contentFocusRevision(tabId)};
}

bool DetailSearchState::takeFocusRequest(const QString& tabId)
{
    if (!m_focusReqTabId || *m_focusReqTabId != tabId) return false;
    // The request is used up by the first successful call.
    m_focusReqTabId.reset();
    return true;
}

void DetailSearchState::ensureEntry(const QString& tabId)
{
    m_searchedTabIds.insert(tabId);
    // An existing result is kept, so focusing the bar again does not lose the current match.
    if (!m_results.contains(tabId)) m_results.insert(tabId, Result{});
}

void DetailSearchState::requestFocus(const QString& tabId, PaneId pane)
{
    const bool wasSearched = m_searchedTabIds.contains(tabId);
    m_focusReqTabId = tabId;
    m_targetTabId = tabId;
    m_targetPane = pane;
    ensureEntry(tabId);
    ++m_focusRevision;
    if (!m_query.isEmpty()) {
        // A tab already in the search has a result to show now; a newly joined one shows its badge
        // when its first report arrives.
        if (wasSearched) {
            ++m_navigateRevisions[tabId];
            showFeedback(tabId);
        } else {
            m_pendingFeedbackTabIds.insert(tabId);
        }
    }
    Q_EMIT changed();
    Q_EMIT focusRevisionChanged();
}

void DetailSearchState::navigate(const QString& tabId, PaneId pane, DetailSearchPlacement placement)
{
    // The last query survives clear(), so next and previous can resume a search that was ended.
    const QString effective = m_query.isEmpty() ? m_lastNonEmptyQuery : m_query;
    if (effective.isEmpty()) return;
    // Must be worked out before setQuery and ensureEntry, which would make both conditions true.
    const bool sameQuery = m_searchedTabIds.contains(tabId) && m_query == effective;
    // Has to come before the placement is stored below, because setQuery drops all pending
    // placements.
    if (m_query != effective) setQuery(effective);
    m_targetTabId = tabId;
    m_targetPane = pane;
    m_focusReqTabId.reset();
    ++m_contentFocusRevisions[tabId];
    ensureEntry(tabId);
    if (sameQuery) {
        // A leftover placement would move the match away from the stepped index at the next
        // report.
        m_pendingPlacements.remove(tabId);
        step(tabId, placement == DetailSearchPlacement::previous ? -1 : 1);
    } else {
        // There is no count to step through yet, so the direction is kept until reportResult can
        // turn it into the first or last match.
        m_results.insert(tabId, Result{});
        m_pendingPlacements.insert(tabId, placement);
        m_pendingFeedbackTabIds.insert(tabId);
    }
    Q_EMIT changed();
}

void DetailSearchState::step(const QString& tabId, int delta)
{
    if (!m_searchedTabIds.contains(tabId)) return;
    Result r = m_results.value(tabId);
    if (r.count >= 1) {
        // Wraps at both ends. The added count is needed because % keeps the sign: from index 0 of
        // 5, a step of -1 gives (-1 + 5) % 5 = 4, and a step of 1 from index 4 gives 0.
        r.index = ((r.index + delta) % r.count + r.count) % r.count;
        m_results.insert(tabId, r);
        ++m_navigateRevisions[tabId];
    }
    // Also runs with no matches, so the badge can say so.
    showFeedback(tabId);
    Q_EMIT changed();
}

void DetailSearchState::setQuery(const QString& q)
{
    if (q == m_query) return;
    m_query = q;
    if (!q.isEmpty()) m_lastNonEmptyQuery = q;
    m_pendingPlacements.clear();
    // The old counts belong to the old query.
    for (const QString& t : std::as_const(m_searchedTabIds)) m_results.insert(t, Result{});
    if (q.isEmpty()) {
        m_pendingFeedbackTabIds.clear();
        hideFeedback();
    } else {
        // Each searched tab is marked, but reportResult shows the badge for the target tab only.
        m_pendingFeedbackTabIds = m_searchedTabIds;
    }
    Q_EMIT changed();
}

void DetailSearchState::seed(const QString& q)
{
    if (q.isEmpty()) return;
    const bool active = !m_searchedTabIds.isEmpty() || !m_query.isEmpty();
    if (!active) {
        // With no search going on, the text is just remembered for a later next or previous.
        m_lastNonEmptyQuery = q;
        return;
    }
    if (q == m_query) return;
    setQuery(q);
    // setQuery has just marked the tabs for feedback; undoing that lets a seeded query change
    // without a badge.
    m_pendingFeedbackTabIds.clear();
    hideFeedback();
    // Added after setQuery, which clears the placements. With "keep" and no index in the report,
    // the match is the first one, since the results were reset.
    for (const QString& t : std::as_const(m_searchedTabIds)) m_pendingPlacements.insert(t, DetailSearchPlacement::keep);
    Q_EMIT changed();
}

// Ends the search but keeps the last non-empty query and the shortcut claim.
void DetailSearchState::clear()
{
    m_query.clear();
    m_targetTabId.reset();
    m_targetPane.reset();
    m_searchedTabIds.clear();
    m_results.clear();
    m_pendingFeedbackTabIds.clear();
    m_pendingPlacements.clear();
    m_focusReqTabId.reset();
    hideFeedback();
    Q_EMIT changed();
}

void DetailSearchState::contentDidFocus(const QString& tabId)
{
    if (!m_targetTabId || *m_targetTabId != tabId) return;
    // A request still pending would pull the keyboard back to the bar.
    if (m_focusReqTabId && *m_focusReqTabId == tabId) m_focusReqTabId.reset();
    ++m_blurRevision;
    Q_EMIT changed();
    Q_EMIT blurRevisionChanged();
}

void DetailSearchState::reportResult(const QString& tabId, int count, std::optional<int> index)
{
    // A late report for a closed or cleared tab must not bring its entry back.
    if (!m_searchedTabIds.contains(tabId)) return;
    const Result prev = m_results.value(tabId);
    // take() removes the placement, so it steers one report only.
    const std::optional<DetailSearchPlacement> placement =
        m_pendingPlacements.contains(tabId) ? std::optional(m_pendingPlacements.take(tabId)) : std::nullopt;
    // An index in the report wins over a pending placement, and that over the former index. With a
    // count of 7, "previous" gives index 6. A former index of 5 with a new count of 3 is clamped
    // to 2, and no matches give 0 of 0.
    int wanted = prev.index;
    if (index) {
        wanted = *index;
    } else if (placement) {
        wanted = *placement == DetailSearchPlacement::previous ? std::max(count - 1, 0) : 0;
    }
    const Result next{count > 0 ? std::clamp(wanted, 0, count - 1) : 0, std::max(count, 0)};
    if (!(next == prev)) m_results.insert(tabId, next);
    // The mark is removed first, so it is used up even when the tab is not the target and no badge
    // appears.
    if (m_pendingFeedbackTabIds.remove(tabId) && m_targetTabId && *m_targetTabId == tabId && !m_query.isEmpty()) {
        showFeedback(tabId);
    }
    Q_EMIT changed();
}

// Drops what is stored under the id; the query stays for the other tabs.
void DetailSearchState::tabClosed(const QString& tabId)
{
    m_searchedTabIds.remove(tabId);
    m_results.remove(tabId);
    m_contentFocusRevisions.remove(tabId);
    m_navigateRevisions.remove(tabId);
    m_pendingFeedbackTabIds.remove(tabId);
    m_pendingPlacements.remove(tabId);
    if (m_focusReqTabId && *m_focusReqTabId == tabId) m_focusReqTabId.reset();
    if (m_feedbackTabId && *m_feedbackTabId == tabId) hideFeedback();
    if (m_targetTabId && *m_targetTabId == tabId) {
        m_targetTabId.reset();
        m_targetPane.reset();
    }
    Q_EMIT changed();
}

void DetailSearchState::claimShortcut(const QUuid& owner, const QString& tabId, PaneId pane)
{
    // The owner changes even when the target stays the same, so a late release by the former owner
    // has no effect.
    m_shortcutOwner = owner;
    const ShortcutTarget t{tabId, pane};
    if (m_shortcutTarget && *m_shortcutTarget == t) return;
    m_shortcutTarget = t;
    Q_EMIT shortcutTargetChanged();
}

void DetailSearchState::releaseShortcut(const QUuid& owner)
{
    if (!m_shortcutOwner || *m_shortcutOwner != owner) return;
    m_shortcutOwner.reset();
    m_shortcutTarget.reset();
    Q_EMIT shortcutTargetChanged();
}

void DetailSearchState::perform(const QString& action, const QString& tabId, PaneId pane, const QString& seedQuery)
{
    if (action == QLatin1String("find")) {
        requestFocus(tabId, pane);
    } else if (action == QLatin1String("next")) {
        navigate(tabId, pane, DetailSearchPlacement::next);
    } else if (action == QLatin1String("previous")) {
        navigate(tabId, pane, DetailSearchPlacement::previous);
    } else if (action == QLatin1String("cancel")) {
        clear();
    } else if (action == QLatin1String("seed")) {
        seed(seedQuery);
    } else if (action == QLatin1String("contentFocus")) {
        contentDidFocus(tabId);
    }
}

void DetailSearchState::showFeedback(const QString& tabId)
{
    Clock& clock = Clock::shared();
    // The earlier timer would hide the new badge too soon.
    if (m_feedbackTimer) clock.cancel(m_feedbackTimer);
    m_feedbackTabId = tabId;
    QPointer<DetailSearchState> self(this);
    m_feedbackTimer = clock.schedule(feedbackMs, [self, tabId] {
        if (!self) return;
        // Zero means no timer is running; resetting it here keeps hideFeedback from cancelling one
        // that has already fired.
        self->m_feedbackTimer = 0;
        if (self->m_feedbackTabId && *self->m_feedbackTabId == tabId) self->hideFeedback();
    });
    Q_EMIT feedbackChanged();
}

void DetailSearchState::hideFeedback()
{
    if (m_feedbackTimer) {
        Clock::shared().cancel(m_feedbackTimer);
        m_feedbackTimer = 0;
    }
    // The signal is sent only when a badge was really showing.
    if (m_feedbackTabId) {
        m_feedbackTabId.reset();
        Q_EMIT feedbackChanged();
    }
}

#include "moc_DetailSearchState.cpp"
