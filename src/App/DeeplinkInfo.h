#pragma once

// An item link of the application's own scheme: "mirvanta://item/<owner Safe id>/<file id>".
// Links arrive from other programs, so everything in them is outside input: only the exact
// form with two short runs of ASCII digits is accepted.

#include <QString>
#include <QUrl>

#include <optional>

struct DeeplinkInfo {
    QString ownerSafeId;
    QString fileId;
    bool operator==(const DeeplinkInfo&) const = default;

    static constexpr int maxIdLength = 10;
    static std::optional<DeeplinkInfo> fromUrl(const QUrl& url);
    // The text form; parsed strictly (a text that is not a valid URL gives nothing).
    static std::optional<DeeplinkInfo> fromText(const QString& text);
    QString text() const;
};
