/*
 * Builds, writes and reads the application messages and the inner message that four of the six
 * kinds carry. A factory fills the fields of one kind and encode writes just those. Reading goes
 * the other way: decode finds the kind, checks the whole map against that kind's rules, copies the
 * fields out, and then decodes the inner bytes in the same direction. The field copies depend on
 * the rules having passed, so a change to a message has to be made in encode, decode and allRules
 * together.
 */
#include "NearbyProtocol/NearbyMessages.h"

#include <map>

namespace {

using Kind = NearbyAppMessage::Kind;

// An empty array passes, so a message without attachments still carries "raw".
bool isRawList(const NearbyValue& v)
{
    if (v.kind() != NearbyValue::Kind::Array)
        return false;
    for (const auto& item : v.arrayItems())
        if (!item.isBin())
            return false;
    return true;
}

// Accepts an array of [name, value] pairs, with names of 1 to 64 bytes and values of exactly 16
// bytes. The strict order also rules out duplicates: "a", "ab", "b" passes, while "a", "a" fails.
// An empty manifest passes.
bool isManifest(const NearbyValue& v)
{
    if (v.kind() != NearbyValue::Kind::Array)
        return false;
    const QByteArray* previous = nullptr;
    for (const auto& entry : v.arrayItems()) {
        if (entry.kind() != NearbyValue::Kind::Array || entry.arrayItems().size() != 2)
            return false;
        const auto& name = entry.arrayItems()[0];
        const auto& value = entry.arrayItems()[1];
        if (!name.isStr() || name.bytes().isEmpty() || name.bytes().size() > 64)
            return false;
        if (!value.isBin() || value.bytes().size() != 16)
            return false;
        // Strictly ascending by bytes: QByteArray compares as unsigned bytes, prefix first.
        if (previous && !(*previous < name.bytes()))
            return false;
        previous = &name.bytes();
    }
    return true;
}

bool isBin(const NearbyValue& v) { return v.isBin(); }
bool isBool(const NearbyValue& v) { return v.kind() == NearbyValue::Kind::Bool; }
bool isUInt(const NearbyValue& v) { return v.isUInt(); }

// Built on first use and constant afterwards. The order of keys within a rule list has no effect
// on the outcome, since nearbyCheckMap compares key sets, but a missing or extra key makes the
// message malformed.
const std::map<Kind, NearbyRules>& allRules()
{
    static const std::map<Kind, NearbyRules> rules = [] {
        std::map<Kind, NearbyRules> r;
        // Ties each rule list to the wire name of its own kind, so rules applied to a message of
        // another kind fail.
        auto kindRule = [](Kind k) { return nearbyStrEquals(NearbyAppMessage::kindName(k)); };
        r[Kind::req] = {{"boot_id", nearbyBinOfLength(16)}, {"inner", isBin},      {"kind", kindRule(Kind::req)},
                        {"raw", isRawList},                 {"req_id", nearbyBinOfLength(16)}, {"resend", isBool}};
        r[Kind::list] = {{"inner", isBin},
                         {"kind", kindRule(Kind::list)},
                         {"manifest", isManifest},
                         {"req_id", nearbyBinOfLength(16)}};
        r[Kind::resp] = {{"inner", isBin}, {"kind", kindRule(Kind::resp)}, {"raw", isRawList},
                         {"req_id", nearbyBinOfLength(16)}};
        r[Kind::push] = {{"inner", isBin}, {"kind", kindRule(Kind::push)}, {"raw", isRawList}};
        r[Kind::resume] = {{"digest", nearbyBinOfLength(32)},
                           {"kind", kindRule(Kind::resume)},
                           {"msg_id", nearbyBinOfLength(16)},
                           {"offset", isUInt}};
        r[Kind::resumeGone] = {{"kind", kindRule(Kind::resumeGone)}, {"msg_id", nearbyBinOfLength(16)}};
        return r;
    }();
    return rules;
}

// The counterpart of rawFrom; both keep the order, so an attachment has the same index on both
// sides.
NearbyValue rawValue(const QList<QByteArray>& raw)
{
    NearbyValue::Array items;
    for (const auto& b : raw)
        items.push_back(NearbyValue::bin(b));
    return NearbyValue::array(std::move(items));
}

// Does no checking of its own: the value must already have passed isRawList.
QList<QByteArray> rawFrom(const NearbyValue& v)
{
    QList<QByteArray> raw;
    for (const auto& item : v.arrayItems())
        raw.append(item.bytes());
    return raw;
}

// The limit of 64 applies to the count from nearbyScalarCount, not to the byte length, unlike the
// names in a manifest. A string for which no count is returned is refused.
bool isActionName(const NearbyValue& v)
{
    if (!v.isStr())
        return false;
    const auto n = nearbyScalarCount(v.bytes());
    return n && *n >= 1 && *n <= 64;
}

bool isMapValue(const NearbyValue& v) { return v.isMap(); }

}  // namespace

// Writes the action under "to", so the result can be read back in direction a2s but is malformed
// in direction s2a, where the header must hold "from".
QByteArray NearbyInner::encode(const QString& action, qint64 ts, const NearbyValue& body)
{
    const NearbyValue header =
        NearbyValue::mapOf({{QStringLiteral("ts"), NearbyValue::integer(ts)}, {QStringLiteral("to"), NearbyValue::str(action)}});
    return NearbyValue::mapOf({{QStringLiteral("header"), header}, {QStringLiteral("body"), body}}).encode();
}

// Both levels are checked for their exact keys, so an additional header or top-level entry is
// malformed, as is a header with both "to" and "from".
NearbyInner NearbyInner::decode(const QByteArray& bytes, NearbyDirection direction)
{
    static const NearbyRules outerRules = {{"body", isMapValue}, {"header", isMapValue}};
    static const NearbyRules a2sHeader = {{"ts", [](const NearbyValue& v) { return v.isInteger(); }}, {"to", isActionName}};
    static const NearbyRules s2aHeader = {{"ts", [](const NearbyValue& v) { return v.isInteger(); }},
                                          {"from", isActionName}};
    const NearbyValue value = NearbyValue::decode(bytes);
    // The outer check has to come first: it establishes that header and body are present and are
    // maps before either is used.
    const auto outer = nearbyCheckMap(value, outerRules, false);
    const NearbyValue header = outer.value(QStringLiteral("header"));
    const auto h = nearbyCheckMap(header, direction == NearbyDirection::a2s ? a2sHeader : s2aHeader, false);
    NearbyInner inner;
    inner.action = QString::fromUtf8(h.value(direction == NearbyDirection::a2s ? QStringLiteral("to") : QStringLiteral("from")).bytes());
    // The timestamp stays a NearbyValue, so kpsMessage can place it in a new header without
    // converting it.
    inner.ts = h.value(QStringLiteral("ts"));
    inner.body = outer.value(QStringLiteral("body"));
    return inner;
}

// Like the other factories, this sets only the fields of its kind and leaves the rest at their
// defaults. Nothing is validated here: a reqId that is not 16 bytes is stored and encoded, and
// then refused by the reader.
NearbyAppMessage NearbyAppMessage::req(QByteArray reqId, QByteArray inner, QList<QByteArray> raw, bool resend,
                                       QByteArray bootId)
{
    NearbyAppMessage m;
    m.kind = Kind::req;
    m.reqId = std::move(reqId);
    m.inner = std::move(inner);
    m.raw = std::move(raw);
    m.resend = resend;
    m.bootId = std::move(bootId);
    return m;
}

// The entries are taken in the order given, without sorting. The caller must supply them in
// strictly ascending name order, or decode will refuse the message.
NearbyAppMessage NearbyAppMessage::list(QByteArray reqId, QByteArray inner,
                                        std::vector<std::pair<QByteArray, QByteArray>> manifest)
{
    NearbyAppMessage m;
    m.kind = Kind::list;
    m.reqId = std::move(reqId);
    m.inner = std::move(inner);
    m.manifest = std::move(manifest);
    return m;
}

NearbyAppMessage NearbyAppMessage::resp(QByteArray reqId, QByteArray inner, QList<QByteArray> raw)
{
    NearbyAppMessage m;
    m.kind = Kind::resp;
    m.reqId = std::move(reqId);
    m.inner = std::move(inner);
    m.raw = std::move(raw);
    return m;
}

NearbyAppMessage NearbyAppMessage::push(QByteArray inner, QList<QByteArray> raw)
{
    NearbyAppMessage m;
    m.kind = Kind::push;
    m.inner = std::move(inner);
    m.raw = std::move(raw);
    return m;
}

// The digest must be 32 bytes and the msgId 16 for the reader to accept the message.
NearbyAppMessage NearbyAppMessage::resume(QByteArray msgId, quint64 offset, QByteArray digest)
{
    NearbyAppMessage m;
    m.kind = Kind::resume;
    m.msgId = std::move(msgId);
    m.offset = offset;
    m.digest = std::move(digest);
    return m;
}

NearbyAppMessage NearbyAppMessage::resumeGone(QByteArray msgId)
{
    NearbyAppMessage m;
    m.kind = Kind::resumeGone;
    m.msgId = std::move(msgId);
    return m;
}

// Used by the writer, by the rules and by the kind lookup in decode, so a name changed here
// changes in all three.
QByteArray NearbyAppMessage::kindName(Kind k)
{
    switch (k) {
    case Kind::req: return "req";
    case Kind::list: return "list";
    case Kind::resp: return "resp";
    case Kind::push: return "push";
    case Kind::resume: return "resume";
    case Kind::resumeGone: return "resume_gone";
    }
    return {};
}

// Only the fields of the current kind are written; values left in other fields are ignored. The
// keys in each case must match that kind's entry in allRules exactly.
QByteArray NearbyAppMessage::encode() const
{
    using P = std::vector<std::pair<QString, NearbyValue>>;
    const auto kindPair = std::pair<QString, NearbyValue>{QStringLiteral("kind"), NearbyValue::str(kindName(kind))};
    P pairs;
    switch (kind) {
    case Kind::req:
        pairs = {kindPair,
                 {"req_id", NearbyValue::bin(reqId)},
                 {"inner", NearbyValue::bin(inner)},
                 {"raw", rawValue(raw)},
                 {"resend", NearbyValue::boolean(resend)},
                 {"boot_id", NearbyValue::bin(bootId)}};
        break;
    case Kind::list: {
        NearbyValue::Array entries;
        // Each entry becomes a two-element array rather than a map entry, which is the shape
        // isManifest expects.
        for (const auto& [name, value] : manifest)
            entries.push_back(NearbyValue::array({NearbyValue::str(name), NearbyValue::bin(value)}));
        pairs = {kindPair,
                 {"req_id", NearbyValue::bin(reqId)},
                 {"inner", NearbyValue::bin(inner)},
                 {"manifest", NearbyValue::array(std::move(entries))}};
        break;
    }
    case Kind::resp:
        pairs = {kindPair, {"req_id", NearbyValue::bin(reqId)}, {"inner", NearbyValue::bin(inner)}, {"raw", rawValue(raw)}};
        break;
    case Kind::push: pairs = {kindPair, {"inner", NearbyValue::bin(inner)}, {"raw", rawValue(raw)}}; break;
    case Kind::resume:
        pairs = {kindPair,
                 {"msg_id", NearbyValue::bin(msgId)},
                 {"offset", NearbyValue::uint(offset)},
                 {"digest", NearbyValue::bin(digest)}};
        break;
    case Kind::resumeGone: pairs = {kindPair, {"msg_id", NearbyValue::bin(msgId)}}; break;
    }
    return NearbyValue::mapOf(pairs).encode();
}

// The kind is read by hand first, because the rules to apply depend on it. Every problem found
// here is reported as malformed, including a known kind that travels the other way, such as "resp"
// in direction a2s.
NearbyAppMessage::Decoded NearbyAppMessage::decode(const QByteArray& bytes, NearbyDirection direction)
{
    const NearbyValue value = NearbyValue::decode(bytes);
    if (!value.isMap())
        nearbyThrow(NearbyFailure::malformed);
    const NearbyValue* kindValue = value.find("kind");
    if (!kindValue || !kindValue->isStr())
        nearbyThrow(NearbyFailure::malformed);
    const QByteArray name = kindValue->bytes();
    // The two arrays must keep the same length: the conditional in the loop below chooses between
    // them, and with different lengths they would decay to pointers, which a range-based for
    // cannot iterate.
    static const Kind a2sKinds[] = {Kind::req, Kind::list, Kind::resume, Kind::resumeGone};
    static const Kind s2aKinds[] = {Kind::resp, Kind::push, Kind::resume, Kind::resumeGone};
    std::optional<Kind> kind;
    for (Kind k : direction == NearbyDirection::a2s ? a2sKinds : s2aKinds)
        if (kindName(k) == name)
            kind = k;
    if (!kind)
        nearbyThrow(NearbyFailure::malformed);
    // From here on each field is known to be present with the right type and length, so the cases
    // below read without further tests.
    const auto d = nearbyCheckMap(value, nearbyMessageRules(*kind), false);
    Decoded out;
    NearbyAppMessage& m = out.message;
    m.kind = *kind;
    // Returns a copy, because the value looked up is a temporary that is gone when the lambda
    // returns.
    auto bytesOf = [&](const char* key) { return d.value(QString::fromLatin1(key)).bytes(); };
    switch (*kind) {
    case Kind::req:
        m.reqId = bytesOf("req_id");
        m.inner = bytesOf("inner");
        m.raw = rawFrom(d.value(QStringLiteral("raw")));
        m.resend = d.value(QStringLiteral("resend")).boolValue();
        m.bootId = bytesOf("boot_id");
        break;
    case Kind::list: {
        m.reqId = bytesOf("req_id");
        m.inner = bytesOf("inner");
        // Kept in a named local so that it outlives the loop; a temporary used inside the range
        // expression could be destroyed before the first pass. The [0] and [1] below rely on
        // isManifest having required pairs.
        const NearbyValue manifest = d.value(QStringLiteral("manifest"));
        for (const auto& entry : manifest.arrayItems())
            m.manifest.emplace_back(entry.arrayItems()[0].bytes(), entry.arrayItems()[1].bytes());
        break;
    }
    case Kind::resp:
        m.reqId = bytesOf("req_id");
        m.inner = bytesOf("inner");
        m.raw = rawFrom(d.value(QStringLiteral("raw")));
        break;
    case Kind::push:
        m.inner = bytesOf("inner");
        m.raw = rawFrom(d.value(QStringLiteral("raw")));
        break;
    case Kind::resume:
        m.msgId = bytesOf("msg_id");
        m.offset = d.value(QStringLiteral("offset")).uintValue();
        m.digest = bytesOf("digest");
        break;
    case Kind::resumeGone: m.msgId = bytesOf("msg_id"); break;
    }
    // The kinds with inner bytes get them decoded as well, so an unreadable inner message fails
    // the whole message. The original bytes stay in message.inner next to the decoded form.
    if (*kind == Kind::req || *kind == Kind::list || *kind == Kind::resp || *kind == Kind::push) {
        out.inner = NearbyInner::decode(m.inner, direction);
        // A list message is tied to a single action; any other one is malformed even if the inner
        // message itself is well formed.
        if (*kind == Kind::list && out.inner->action != QStringLiteral("file_list"))
            nearbyThrow(NearbyFailure::malformed);
    }
    return out;
}

// A failed encoding leaves its side empty, so a message that encodes never equals one that does
// not. Fields that the kind does not write play no part: two resume messages that differ only in
// reqId are equal.
bool NearbyAppMessage::operator==(const NearbyAppMessage& o) const
{
    std::optional<QByteArray> a, b;
    try {
        a = encode();
    } catch (const NearbyError&) {
    }
    try {
        b = o.encode();
    } catch (const NearbyError&) {
    }
    return a == b;
}

// Each Kind has an entry in the table; a new one without an entry would make at() throw
// std::out_of_range.
const NearbyRules& nearbyMessageRules(NearbyAppMessage::Kind kind) { return allRules().at(kind); }
