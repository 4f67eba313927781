#pragma once

// The in-detail search of the main window. One query serves every tab; which tabs are searched,
// their match count and current match, and the signals sent to each tab's content are kept per
// tab id. The model searches no text itself: a tab's content searches, highlights and scrolls,
// and reports the count (and, from an editor, the current index) back.

#include "Platform/Clock.h"
#include "Tabs/DetailTabType.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// Which match a fresh search makes current.
enum class DetailSearchPlacement { next, previous, keep };
QString placementName(DetailSearchPlacement p);  // "next", "previous", "keep"

// What a tab's content is told about the search, read for its tab id. A change of one of the two
// signals asks the content to act (reveal the current match, take keyboard focus); their values
// mean nothing.
struct DetailSearchInputs {
    QString query;
    int matchIndex = 0;
    bool active = false;
    quint64 navigateSignal = 0;
    std::optional<QString> placement;
    quint64 contentFocusSignal = 0;
    friend bool operator==(const DetailSearchInputs&, const DetailSearchInputs&) = default;
};

class DetailSearchState : public QObject {
    Q_OBJECT
public:
    struct Result {
        int index = 0;
        int count = 0;
        friend bool operator==(const Result&, const Result&) = default;
    };
    struct ShortcutTarget {
        QString tabId;
        PaneId pane = PaneId::left;
        friend bool operator==(const ShortcutTarget&, const ShortcutTarget&) = default;
    };

    static constexpr qint64 feedbackMs = 1250;

    explicit DetailSearchState(QObject* parent = nullptr);
    ~DetailSearchState() override;

    // Reads.
    const QString& query() const { return m_query; }
    QString query(const QString& tabId) const;
    Result result(const QString& tabId) const;
    bool hasQuery(const QString& tabId) const;
    bool isTarget(const QString& tabId, PaneId pane) const;
    quint64 navigateRevision(const QString& tabId) const { return m_navigateRevisions.value(tabId); }
    quint64 contentFocusRevision(const QString& tabId) const { return m_contentFocusRevisions.value(tabId); }
    std::optional<QString> placement(const QString& tabId) const;
    const std::optional<QString>& targetTabId() const { return m_targetTabId; }
    std::optional<PaneId> targetPane() const { return m_targetPane; }
    const QSet<QString>& searchedTabIds() const { return m_searchedTabIds; }
    quint64 focusRevision() const { return m_focusRevision; }
    quint64 blurRevision() const { return m_blurRevision; }
    const std::optional<QString>& feedbackTabId() const { return m_feedbackTabId; }
    const std::optional<ShortcutTarget>& searchShortcutTarget() const { return m_shortcutTarget; }
    const QString& lastNonEmptyQuery() const { return m_lastNonEmptyQuery; }
    const std::optional<QString>& focusReqTabId() const { return m_focusReqTabId; }
    DetailSearchInputs inputs(const QString& tabId) const;
    // The search field of this tab takes the pending focus request (consumes it).
    bool takeFocusRequest(const QString& tabId);

    // Commands.
    void requestFocus(const QString& tabId, PaneId pane);
    void navigate(const QString& tabId, PaneId pane, DetailSearchPlacement placement);
    void step(const QString& tabId, int delta);
    void setQuery(const QString& q);
    void seed(const QString& q);
    void clear();
    void contentDidFocus(const QString& tabId);
    void reportResult(const QString& tabId, int count, std::optional<int> index);
    void tabClosed(const QString& tabId);
    void claimShortcut(const QUuid& owner, const QString& tabId, PaneId pane);
    void releaseShortcut(const QUuid& owner);

    // One action of the "detailSearchShortcut" protocol on a tab of a pane; unknown actions do
    // nothing.
    void perform(const QString& action, const QString& tabId, PaneId pane, const QString& seedQuery = {});

Q_SIGNALS:
    // Anything a view reads changed.
    void changed();
    // A search field must take (focusRevision) or give up (blurRevision) keyboard focus.
    void focusRevisionChanged();
    void blurRevisionChanged();
    void feedbackChanged();
    void shortcutTargetChanged();

private:
    void showFeedback(const QString& tabId);
    void hideFeedback();
    void ensureEntry(const QString& tabId);

    QString m_query;
    std::optional<QString> m_targetTabId;
    std::optional<PaneId> m_targetPane;
    QSet<QString> m_searchedTabIds;
    QHash<QString, Result> m_results;
    quint64 m_focusRevision = 0;
    quint64 m_blurRevision = 0;
    QHash<QString, quint64> m_contentFocusRevisions;
    QHash<QString, quint64> m_navigateRevisions;
    std::optional<QString> m_feedbackTabId;
    std::optional<ShortcutTarget> m_shortcutTarget;
    Clock::TimerId m_feedbackTimer = 0;
    QSet<QString> m_pendingFeedbackTabIds;
    QHash<QString, DetailSearchPlacement> m_pendingPlacements;
    QString m_lastNonEmptyQuery;
    std::optional<QString> m_focusReqTabId;
    std::optional<QUuid> m_shortcutOwner;
};
