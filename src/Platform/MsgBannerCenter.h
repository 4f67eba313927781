#pragma once

// The banner queue: the toast cards on screen, oldest first, each dismissed 3.5 s after it was
// posted or when clicked. Components report to the user through the banner functions, which log
// the text and hand it to the queue on the GUI thread (postBanner here; the four banner functions of
// Core/AppServices.h come through it unless a test has installed a recording hook).
// The view that draws the queue lives with the main window; this is its model.

#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/PrivateText.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <map>

enum class MsgBannerStyle { danger, warning, info, success };

struct MsgBannerPayload {
    QUuid id;
    QString message;
    MsgBannerStyle style = MsgBannerStyle::info;
    QDateTime createdAt;
    bool operator==(const MsgBannerPayload& o) const = default;
};

class MsgBannerCenter : public QObject {
    Q_OBJECT
public:
    static constexpr int maxBanners = 3;
    static constexpr qint64 dismissAfterMs = 3500;

    static MsgBannerCenter& shared();

    // GUI thread only. Adds a banner unless the same text is already showing in the same style.
    void show(const QString& message, MsgBannerStyle style);
    // Any thread: shows the banner on a later turn of the GUI thread. Logs nothing (the
    // banner functions have logged already).
    static void enqueue(const QString& message, MsgBannerStyle style);
    // GUI thread only. Removes the banner and cancels its timer; an unknown id changes nothing.
    void dismiss(const QUuid& id);

    const QList<MsgBannerPayload>& messages() const { return m_messages; }

Q_SIGNALS:
    void messagesChanged();

private:
    MsgBannerCenter() = default;
    QList<MsgBannerPayload> m_messages;
    std::map<QUuid, Clock::TimerId> m_timers;
};

// Callable from any thread; returns at once. Logs "[UI] " + the message at the style's level (the
// system log of a success line reads "✅ [UI] ..."), its private pieces left out, and shows the
// whole message on a later turn of the GUI thread.
void postBanner(MsgBannerStyle style, const PrivateText& message);
// The application-log level of a banner style.
LogLevel bannerLogLevel(MsgBannerStyle style);
