#pragma once

// Converts between the server path's plain values and the Nearby world: request parameters to
// NearbyValue, and a Nearby reply (inner message plus raw attachments) to the MessagePack bytes
// of an opened server reply, with every raw placeholder ("name__": index) put back in place.

#include "NearbyProtocol/NearbyValue.h"
#include "Packages/Tervin/PlainValue.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>

namespace NearbyKpsBridge {

// A request value the Nearby codec cannot carry.
struct UnsupportedValue : std::exception {
    const char* what() const noexcept override { return "unsupported value"; }
};
// A reply whose raw placeholders break the rules or whose resolved size is too large.
struct RawPlaceholderViolation : std::exception {
    const char* what() const noexcept override { return "raw placeholder violation"; }
};

inline constexpr qsizetype sizeLimit = 4'456'448;
inline constexpr int depthLimit = 32;

const QByteArray& rawPlaceholderSuffix();
const QSet<QString>& nearbyActions();
const QSet<QString>& nearbyPushActions();
inline bool isNearbyAction(const QString& a) { return nearbyActions().contains(a); }
inline bool isNearbyPushAction(const QString& a) { return nearbyPushActions().contains(a); }

NearbyValue nearbyValue(const PlainValue& value, int depth = 0);
QList<QByteArray> rawList(const std::optional<PlainArray>& raw);
// Throws NearbyError(malformed) for an unreadable inner message, RawPlaceholderViolation.
QByteArray kpsMessage(const QByteArray& innerBytes, const QList<QByteArray>& raw);
std::optional<NearbyValue> cancelBody(const NearbyValue& body);

}  // namespace NearbyKpsBridge
