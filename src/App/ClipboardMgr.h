#pragma once

// The one writer of item text to the system clipboard. A sensitive copy (a password, a secret
// in a note, spreadsheet cells) carries the concealed-type hints that clipboard managers honour
// and an expiry marker of our own, and is removed 120 s later (the application removes it at sign-out and quit too), but
// only while the clipboard still holds that very copy: anything copied since, here or in another
// program, is never touched. The marker travels on the clipboard, so a run that starts after a
// crash can still remove a copy that outlived its deadline.
//
// Whether the clipboard still holds the copy is read from what it holds, never from how often it
// reported a change: a Wayland compositor hands the new selection back to the focused window, so
// our own copy is reported more than once, and other platforms report another program's copy
// only when this one becomes active again. Each copy's marker is new, so it is on the clipboard
// only while that copy (or a clipboard manager's verbatim keep of it) is.
//
// GUI thread only. Time and timers come from the shared clock.

#include "Platform/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

class QMimeData;

// The clipboard as the manager needs it: one item write, a clear, and a read of one format.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Replaces the contents; false when the write did not take.
    virtual bool write(QMimeData* data) = 0;
    virtual void clear() = 0;
    virtual std::optional<QByteArray> data(const QString& mimeType) const = 0;

    // The system clipboard (QClipboard, mode Clipboard).
    static Pasteboard& general();
};

class ClipboardMgr : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 expirySeconds = 120;
    static inline const QString concealedType = QStringLiteral("org.nspasteboard.ConcealedType");
    static inline const QString kdeHintType = QStringLiteral("x-kde-passwordManagerHint");
    static inline const QString expiryType = QStringLiteral("app.mirvanta.clipboard-expiry");

    // Takes over a marker that an earlier run left on the board.
    explicit ClipboardMgr(Pasteboard& board, QObject* parent = nullptr);
    ~ClipboardMgr() override;
    static ClipboardMgr& shared();

    void copy(const QString& text, bool sensitive, const QDateTime& now);
    void copy(const QString& text, bool sensitive) { copy(text, sensitive, Clock::shared().now()); }
    void clearSensitiveCopy();
    void expireIfDue();

    const std::optional<QString>& marker() const { return m_marker; }
    const std::optional<QDateTime>& deadline() const { return m_deadline; }

    // The marker text of a deadline: "<UUID>:<seconds since 1970>".
    static QString makeMarker(const QDateTime& deadline);
    // The deadline of a marker, or nothing when the text is not a valid marker.
    static std::optional<QDateTime> parseMarker(const QString& text);
    // Seconds as the shortest decimal text that reads back to the same double ("12.0", "1.5").
    static QString shortestSeconds(double seconds);

private:
    void scheduleExpiry();
    void forget();
    // True while the clipboard holds the outstanding sensitive copy: it carries that copy's marker.
    bool holdsOurCopy() const;

    Pasteboard& m_board;
    Clock::TimerId m_task = 0;
    std::optional<QString> m_marker;
    std::optional<QDateTime> m_deadline;
};
