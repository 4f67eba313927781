#pragma once

// Opening of sealed server messages (pushes on the WebSocket) and the server's error texts.
// A sealed message is {"kps": {"box", "n", ...}, "seal"}: the seal is the server's Ed25519
// signature over SHA-256 of the sorted packing of "kps", the box is encrypted from the
// server's key to this device's key and holds {"header", "body"}. A map whose "_res" is "err" is
// a plain, unauthenticated error map and is never trusted for recovery.

#include "Packages/Tervin/PlainValue.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace KPS {

struct Msg {
    PlainMap header;
    PlainMap body;
};

struct OpenErr {
    enum class Case { tryLaterAuto, tryLater, serverErr, malformed, sealFailed, decryptFailed };
    Case kind = Case::malformed;
    qint64 delayMs = 0;               // tryLaterAuto, tryLater
    bool verified = false;            // tryLaterAuto, tryLater, serverErr
    std::optional<QString> code;      // serverErr
    std::optional<QString> msg;       // serverErr
};

struct OpenResult {
    std::optional<Msg> msg;
    std::optional<OpenErr> err;
    bool ok() const { return msg.has_value(); }
};

struct TryLater {
    bool automatic = false;
    qint64 delayMs = 0;
};

// "try_later" or "try_later_auto", a count, and "millisecond(s)" or "second(s)", separated by
// spaces; the delay is capped at one day.
std::optional<TryLater> parseTryLater(const std::optional<QString>& code);
// The wait text of a try-later delay ("Please wait %.1f/%.0f seconds before trying again").
QString waitText(qint64 delayMs);
// The general message of an error with the push table.
QString errorMessage(const std::optional<QString>& code, const std::optional<QString>& msg);

// Opens one received message. `callerCheck` is the caller's own guard; a context that goes
// stale while opening ends in `malformed` without any log or banner.
OpenResult openReply(const QByteArray& data, const std::function<bool()>& callerCheck);
std::optional<Msg> openBox(const QByteArray& box, const QByteArray& nonce);
std::optional<OpenErr> replyErr(const PlainMap& header, const PlainMap& body);
OpenErr errFromMap(const PlainMap& map, bool verified);
// Logs the error, shows what the user must see, logs out after a verified sign_invalid, and
// gives the same error back.
OpenErr reportOpenErr(const OpenErr& err);

}  // namespace KPS
