#pragma once

// Sends the recent application log to the support host as a debug report and returns the
// six-digit report code the host assigns. The log is cut to a byte budget (its end survives),
// and after a success a 60-second cooldown, kept in user defaults across restarts, refuses
// further reports. Shows and logs nothing: the caller reports the outcome. GUI thread.

#include "Platform/Clock.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

class DebugReportAPI {
public:
    static inline const QString appIdentifier = QStringLiteral("mirvanta");
    static inline const QString cooldownKey = QStringLiteral("mirvanta.debugReportCooldownUntil");
    static constexpr qint64 cooldownSeconds = 60;
    static constexpr qint64 logBudgetBytes = 262'144;
    static inline const QString truncationNote = QStringLiteral("[Earlier debug logs were truncated]\n");

    struct SendErr {
        enum class Case { cooldown, http, server, network, malformed };
        Case kind = Case::malformed;
        qint64 number = 0;  // cooldown: seconds remaining; http: the status
        QString text;       // server: the error code; network: the failure's description
        static QString caseName(Case c);
        bool operator==(const SendErr&) const = default;
    };

    // The report code (100000 to 999999), or the error.
    struct SendResult {
        std::optional<int> code;
        std::optional<SendErr> error;
        bool ok() const { return code.has_value(); }
    };

    // The host's reply: "_res" (required text) and "code", an integer report code or a text
    // error code. Reading "code" never makes the reply undecodable.
    struct Resp {
        QString res;
        std::optional<qint64> code;
        std::optional<QString> errorCode;
    };
    static std::optional<Resp> decodeResp(const QByteArray& body, QString* error = nullptr);

    // Over the configured support origin; built on first use.
    static DebugReportAPI& shared();
    // Tests: points the shared uploader at the origin configured now.
    static void reloadShared();
    // `origin` is "scheme://host[:port]"; the endpoint is origin + "/debug".
    explicit DebugReportAPI(const QString& origin);

    // Empty when no support host is configured.
    const QUrl& endpoint() const { return m_endpoint; }

    // Whole seconds until the next report may be sent, 0 to 60. A stored time further ahead than
    // the cooldown (the clock was set back) is brought back to now + 60 s, so the cooldown never
    // lasts longer than its 60 seconds.
    qint64 cooldownRemaining() const;

    QCoro::Task<SendResult> send(QString logs, CancelToken cancel = {});

    // The text unchanged when its UTF-8 form fits `maxBytes`; else the note followed by the end
    // of the text that fits the rest (only the end when even the note does not fit).
    static QString truncateLogs(const QString& text, qint64 maxBytes);
    // The longest valid UTF-8 end of the last `maxBytes` bytes.
    static QString utf8Tail(const QByteArray& bytes, qint64 maxBytes);

private:
    QUrl m_endpoint;
};
