#pragma once

// The reading position of a rendered note, kept by source line: the first visible block's
// source line and the fraction of the way to the next indexed block. It is stored per pane and
// tab in the viewport store and brought back when the tab is shown again, also after the text
// was laid out at another width.

#include "Notes/Markdown/MdViewportStore.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>
#include <vector>

class SelectableMdTextView;

// Source line -> where its output starts in the rendered document, in text order.
struct MdSourceLineIndex {
    struct Entry {
        int line = 0;
        int location = 0;  // document position
    };
    std::vector<Entry> entries;

    static MdSourceLineIndex of(const SelectableMdTextView& view);
    // The first entry whose line is at least `line`, else the last; none for an empty index.
    std::optional<size_t> entryIndex(int line) const;
};

class MdScrollAnchorController : public QObject {
    Q_OBJECT
public:
    explicit MdScrollAnchorController(SelectableMdTextView* view);
    ~MdScrollAnchorController() override;

    std::optional<MdViewportKey> key;

    void scheduleAttach();
    void detach();
    bool isRestoring() const { return m_isRestoring; }
    bool isAttached() const { return m_attachedKey.has_value(); }

    // The position at the top of the visible area, or none.
    std::optional<MdScrollAnchor> captureAnchor() const;
    // The scroll value that shows an anchor, or none.
    std::optional<double> targetOffset(qint64 line, double fraction) const;

private:
    void attachNow();
    void captureAndStore();
    void restore(qint64 line, double fraction);
    void restorePass(int generation, std::optional<double> lastOffset, qint64 line, double fraction, int stable,
                     int attempt);
    void finishRestore(int generation);
    double lineTop(const MdSourceLineIndex& index, size_t i) const;
    double contentBottom() const;

    QPointer<SelectableMdTextView> m_view;
    std::optional<MdViewportKey> m_attachedKey;
    std::optional<QUuid> m_token;
    QMetaObject::Connection m_scrollConnection;
    int m_restoreGeneration = 0;
    bool m_attachScheduled = false;
    bool m_isRestoring = false;
};
