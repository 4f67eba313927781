/*
 * Converts between JSON, MessagePack and encrypted bytes with msgpack and libsodium. JSON has no
 * byte type, so bytes travel as "b64:" text: toJson() writes that mark and packJson() turns it
 * back into binary. An outgoing message goes from boxedMessage() through packJson() to box(); an
 * incoming sealed body goes from openBody() through secretboxOpen() and unpackOne() to toJson().
 * The functions that open or look up report bad input by an empty optional or a null pointer,
 * while box() reports it by a pair of empty arrays.
 */
#include "PeerCodec.h"

#include <QJsonArray>
#include <QDateTime>
#include <QJsonObject>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

namespace peer {

// These marks are part of the format: text that itself begins with one of them is packed as bytes
// or as a double, not as a string.
static const QString bytesPrefix = QStringLiteral("b64:");
static const QString doublePrefix = QStringLiteral("f64:");

QJsonValue toJson(const msgpack::object& o)
{
    switch (o.type) {
    case msgpack::type::NIL: return QJsonValue::Null;
    case msgpack::type::BOOLEAN: return o.via.boolean;
    // 9.0e15 lies just below 2^53 (about 9.007e15), up to which a double holds every whole number.
    // Larger values become doubles and may lose their last digits.
    case msgpack::type::POSITIVE_INTEGER: return double(o.via.u64) <= 9.0e15 ? QJsonValue(qint64(o.via.u64))
                                                                             : QJsonValue(double(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER: return qint64(o.via.i64);
    case msgpack::type::FLOAT32:
    // msgpack keeps both float widths in the f64 member, so one read serves both.
    case msgpack::type::FLOAT64: return o.via.f64;
    case msgpack::type::STR: return QString::fromUtf8(o.via.str.ptr, int(o.via.str.size));
    // The bytes 01 02 become "b64:AQI=".
    case msgpack::type::BIN: return bytesPrefix + QString::fromLatin1(b64(QByteArray(o.via.bin.ptr, int(o.via.bin.size))));
    case msgpack::type::ARRAY: {
        QJsonArray a;
        for (uint32_t i = 0; i < o.via.array.size; ++i) a.append(toJson(o.via.array.ptr[i]));
        return a;
    }
    case msgpack::type::MAP: {
        QJsonObject m;
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
            const auto& kv = o.via.map.ptr[i];
            // A key that is not text is replaced by its position, so a map whose first key is the
            // number 5 gets "?key0". Of two equal text keys the later value stays, as insert()
            // replaces.
            QString key = kv.key.type == msgpack::type::STR
                              ? QString::fromUtf8(kv.key.via.str.ptr, int(kv.key.via.str.size))
                              : QStringLiteral("?key%1").arg(i);
            m.insert(key, toJson(kv.val));
        }
        return m;
    }
    // Extension types have no JSON form here; the mark shows that something was there, but its
    // content is dropped.
    default: return QStringLiteral("?ext");
    }
}

void packJson(Packer& pk, const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: pk.pack_nil(); break;
    case QJsonValue::Bool: v.toBool() ? pk.pack_true() : pk.pack_false(); break;
    case QJsonValue::Double: {
        double d = v.toDouble();
        // Whole numbers go out as integers: 2.0 is packed as 2. The limit stays under the int64
        // maximum of about 9.22e18, so the cast cannot overflow; larger values and fractions stay
        // doubles.
        if (std::floor(d) == d && std::fabs(d) < 9.2e18) pk.pack_int64(int64_t(d));
        else pk.pack_double(d);
        break;
    }
    case QJsonValue::String: {
        QString s = v.toString();
        if (s.startsWith(bytesPrefix)) {
            QByteArray b = QByteArray::fromBase64(s.mid(bytesPrefix.size()).toLatin1());
            pk.pack_bin(uint32_t(b.size()));
            pk.pack_bin_body(b.constData(), uint32_t(b.size()));
        } else if (s.startsWith(doublePrefix)) {
            // The way to send a whole number as a float: "f64:2" is packed as the double 2.0,
            // where a plain 2 would become an integer.
            pk.pack_double(s.mid(doublePrefix.size()).toDouble());
        } else {
            QByteArray u = s.toUtf8();
            pk.pack_str(uint32_t(u.size()));
            pk.pack_str_body(u.constData(), uint32_t(u.size()));
        }
        break;
    }
    case QJsonValue::Array: {
        QJsonArray a = v.toArray();
        pk.pack_array(uint32_t(a.size()));
        for (const auto& e : a) packJson(pk, e);
        break;
    }
    case QJsonValue::Object: {
        QJsonObject m = v.toObject();
        pk.pack_map(uint32_t(m.size()));
        for (auto it = m.begin(); it != m.end(); ++it) {
            QByteArray k = it.key().toUtf8();
            pk.pack_str(uint32_t(k.size()));
            pk.pack_str_body(k.constData(), uint32_t(k.size()));
            packJson(pk, it.value());
        }
        break;
    }
    }
}

// Wraps the recursive form with a buffer of its own and copies the result out before that buffer
// goes away.
QByteArray packJson(const QJsonValue& v)
{
    msgpack::sbuffer buf;
    Packer pk(buf);
    packJson(pk, v);
    return QByteArray(buf.data(), int(buf.size()));
}

// Gives maps that differ just in the order of their distinct keys the same bytes, at every depth.
// Array elements keep their places, since their order carries meaning.
void packSorted(Packer& pk, const msgpack::object& o)
{
    if (o.type == msgpack::type::MAP) {
        std::vector<std::pair<std::string, const msgpack::object_kv*>> entries;
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
            const auto& kv = o.via.map.ptr[i];
            std::string key;
            if (kv.key.type == msgpack::type::STR) key.assign(kv.key.via.str.ptr, kv.key.via.str.size);
            else {
                // A key that is not text sorts by its packed bytes, so that it has a fixed place
                // among the others.
                msgpack::sbuffer kb;
                msgpack::pack(kb, kv.key);
                key.assign(kb.data(), kb.size());
            }
            entries.emplace_back(std::move(key), &kv);
        }
        // Compares byte by byte, not by language rules: "Z" (0x5a) comes before "a" (0x61), and
        // "a" before "ab". The entries point into the source object, so nothing is copied but the
        // sort keys.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        pk.pack_map(uint32_t(entries.size()));
        for (const auto& e : entries) {
            packSorted(pk, e.second->key);
            packSorted(pk, e.second->val);
        }
    } else if (o.type == msgpack::type::ARRAY) {
        pk.pack_array(o.via.array.size);
        for (uint32_t i = 0; i < o.via.array.size; ++i) packSorted(pk, o.via.array.ptr[i]);
    } else {
        pk.pack(o);
    }
}

QByteArray packSorted(const msgpack::object& o)
{
    msgpack::sbuffer buf;
    Packer pk(buf);
    packSorted(pk, o);
    return QByteArray(buf.data(), int(buf.size()));
}

// Accepts exactly one value that fills the input. Empty or broken input makes msgpack throw, which
// ends as nullopt. The handle owns the memory of the object, so it must outlive every pointer
// taken from it.
std::optional<msgpack::object_handle> unpackOne(const QByteArray& bytes)
{
    try {
        std::size_t offset = 0;
        msgpack::object_handle oh = msgpack::unpack(bytes.constData(), std::size_t(bytes.size()), offset);
        // Bytes left over after the first value mean the input is not a single message.
        if (offset != std::size_t(bytes.size())) return std::nullopt;
        return oh;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Returns a pointer into the map, valid as long as the handle behind it. The first of several
// equal keys is found, and null stands both for a missing key and for an object that is no map.
const msgpack::object* mapGet(const msgpack::object& map, const char* key)
{
    if (map.type != msgpack::type::MAP) return nullptr;
    const std::size_t len = std::strlen(key);
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const auto& kv = map.via.map.ptr[i];
        if (kv.key.type == msgpack::type::STR && kv.key.via.str.size == len
            && std::memcmp(kv.key.via.str.ptr, key, len) == 0)
            return &kv.val;
    }
    return nullptr;
}

// Takes null, so the result of mapGet() can be passed in unchecked; text is not accepted as bytes.
std::optional<QByteArray> bytesOf(const msgpack::object* o)
{
    if (!o || o->type != msgpack::type::BIN) return std::nullopt;
    return QByteArray(o->via.bin.ptr, int(o->via.bin.size));
}

std::optional<QString> textOf(const msgpack::object* o)
{
    if (!o || o->type != msgpack::type::STR) return std::nullopt;
    return QString::fromUtf8(o->via.str.ptr, int(o->via.str.size));
}

QByteArray b64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

QString bytesJson(const QByteArray& bytes)
{
    return bytesPrefix + QString::fromLatin1(b64(bytes));
}

// The reverse of bytesJson(). "b64:" alone gives an empty array, while a value without the mark,
// or one that is not text, gives nullopt.
std::optional<QByteArray> jsonBytes(const QJsonValue& v)
{
    const QString s = v.toString();
    if (!s.startsWith(bytesPrefix)) return std::nullopt;
    return QByteArray::fromBase64(s.mid(bytesPrefix.size()).toLatin1());
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    randombytes_buf(out.data(), std::size_t(n));
    return out;
}

// The result is the nonce (24 bytes), then the authentication code (16), then the cipher text: 10
// plain bytes give 50. The nonce goes in front because secretboxOpen() reads it from there. The
// key must be crypto_secretbox_KEYBYTES long.
QByteArray secretbox(const QByteArray& plain, const QByteArray& key)
{
    QByteArray nonce = randomBytes(crypto_secretbox_NONCEBYTES);
    QByteArray out(plain.size() + int(crypto_secretbox_MACBYTES), '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()),
                          reinterpret_cast<const unsigned char*>(nonce.constData()),
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return nonce + out;
}

std::optional<QByteArray> secretboxOpen(const QByteArray& sealed, const QByteArray& key)
{
    const int n = int(crypto_secretbox_NONCEBYTES), mac = int(crypto_secretbox_MACBYTES);
    // Checked before the subtraction below, which would otherwise go negative. Exactly 40 bytes
    // pass and hold an empty text; 50 bytes hold 10.
    if (sealed.size() < n + mac || key.size() != int(crypto_secretbox_KEYBYTES)) return std::nullopt;
    QByteArray out(sealed.size() - n - mac, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(sealed.constData()) + n, quint64(sealed.size() - n),
                                   reinterpret_cast<const unsigned char*>(sealed.constData()),
                                   reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return std::nullopt;
    return out;
}

// Fails alike for a wrong key, for changed bytes, for trailing bytes and for content that is not a
// map. An empty map succeeds and gives an empty object.
std::optional<QJsonObject> openBody(const QByteArray& sealed, const QByteArray& key)
{
    const auto plain = secretboxOpen(sealed, key);
    if (!plain) return std::nullopt;
    const auto oh = unpackOne(*plain);
    if (!oh || oh->get().type != msgpack::type::MAP) return std::nullopt;
    return toJson(oh->get()).toObject();
}

// Needs no sender key: libsodium makes a one-time key pair and puts its public half in front, so
// the recipient learns nothing of who sent it. The cost is 48 bytes (32 for that key, 16 for the
// code).
std::optional<QByteArray> sealTo(const QByteArray& plain, const QByteArray& recipientPk)
{
    if (recipientPk.size() != int(crypto_box_PUBLICKEYBYTES)) return std::nullopt;
    QByteArray out(plain.size() + int(crypto_box_SEALBYTES), '\0');
    if (crypto_box_seal(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(plain.constData()),
                        quint64(plain.size()), reinterpret_cast<const unsigned char*>(recipientPk.constData()))
        != 0)
        return std::nullopt;
    return out;
}

// Opening takes the public key as well as the secret one, because libsodium derives the nonce from
// both public keys.
std::optional<QByteArray> sealOpen(const QByteArray& sealed, const BoxKeys& keys)
{
    if (sealed.size() < int(crypto_box_SEALBYTES)) return std::nullopt;
    QByteArray out(sealed.size() - int(crypto_box_SEALBYTES), '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(sealed.constData()),
                             quint64(sealed.size()), reinterpret_cast<const unsigned char*>(keys.pk.constData()),
                             reinterpret_cast<const unsigned char*>(keys.sk.constData()))
        != 0)
        return std::nullopt;
    return out;
}

QByteArray sha256(const QByteArray& bytes)
{
    QByteArray out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                       reinterpret_cast<const unsigned char*>(bytes.constData()), quint64(bytes.size()));
    return out;
}

BoxKeys BoxKeys::generate()
{
    BoxKeys k;
    // libsodium writes straight into these buffers, so they must have their full size before the
    // call.
    k.pk.resize(crypto_box_PUBLICKEYBYTES);
    k.sk.resize(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(reinterpret_cast<unsigned char*>(k.pk.data()), reinterpret_cast<unsigned char*>(k.sk.data()));
    return k;
}

SignKeys SignKeys::generate()
{
    SignKeys k;
    k.pk.resize(crypto_sign_PUBLICKEYBYTES);
    k.sk.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(k.pk.data()), reinterpret_cast<unsigned char*>(k.sk.data()));
    return k;
}

// Returns the cipher text and its nonce separately, in that order; openBox() needs both. A key of
// the wrong length or a failed encryption gives two empty arrays. A good result is never empty, as
// it holds at least the 16-byte code.
std::pair<QByteArray, QByteArray> box(const QByteArray& plain, const QByteArray& recipientPk,
                                      const QByteArray& senderSk)
{
    QByteArray nonce(crypto_box_NONCEBYTES, '\0');
    randombytes_buf(nonce.data(), std::size_t(nonce.size()));
    QByteArray out(plain.size() + int(crypto_box_MACBYTES), '\0');
    if (recipientPk.size() != crypto_box_PUBLICKEYBYTES || senderSk.size() != crypto_box_SECRETKEYBYTES) return {};
    if (crypto_box_easy(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()),
                    reinterpret_cast<const unsigned char*>(nonce.constData()),
                    reinterpret_cast<const unsigned char*>(recipientPk.constData()),
                    reinterpret_cast<const unsigned char*>(senderSk.constData()))
        != 0)
        return {};
    return {out, nonce};
}

std::optional<QByteArray> openBox(const QByteArray& boxBytes, const QByteArray& nonce,
                                  const QByteArray& senderPk, const QByteArray& recipientSk)
{
    // All lengths are checked first, since libsodium takes bare pointers and reads fixed sizes
    // from the nonce and the keys.
    if (boxBytes.size() < int(crypto_box_MACBYTES) || nonce.size() != crypto_box_NONCEBYTES
        || senderPk.size() != crypto_box_PUBLICKEYBYTES || recipientSk.size() != crypto_box_SECRETKEYBYTES)
        return std::nullopt;
    QByteArray out(boxBytes.size() - int(crypto_box_MACBYTES), '\0');
    if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(boxBytes.constData()), quint64(boxBytes.size()),
                             reinterpret_cast<const unsigned char*>(nonce.constData()),
                             reinterpret_cast<const unsigned char*>(senderPk.constData()),
                             reinterpret_cast<const unsigned char*>(recipientSk.constData()))
        != 0)
        return std::nullopt;
    return out;
}

// Signs the SHA-256 digest instead of the message, so the seal has the same size for every
// message: 64 bytes of signature followed by the 32-byte digest, 96 in all. The message itself
// must reach the verifier another way.
QByteArray seal(const QByteArray& message, const SignKeys& keys)
{
    QByteArray digest = sha256(message);
    QByteArray out(crypto_sign_BYTES + digest.size(), '\0');
    unsigned long long len = 0;
    crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &len,
                reinterpret_cast<const unsigned char*>(digest.constData()), quint64(digest.size()),
                reinterpret_cast<const unsigned char*>(keys.sk.constData()));
    out.resize(int(len));
    return out;
}

// Two things must hold: the signature is by `signPk`, and the digest it covers is that of
// `message`. The first alone would accept a genuine seal taken from another message.
bool verifySeal(const QByteArray& sealBytes, const QByteArray& message, const QByteArray& signPk)
{
    if (sealBytes.size() != int(crypto_sign_BYTES + crypto_hash_sha256_BYTES)
        || signPk.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    unsigned char digest[crypto_hash_sha256_BYTES + crypto_sign_BYTES];
    unsigned long long len = 0;
    if (crypto_sign_open(digest, &len, reinterpret_cast<const unsigned char*>(sealBytes.constData()),
                         quint64(sealBytes.size()), reinterpret_cast<const unsigned char*>(signPk.constData()))
        != 0)
        return false;
    QByteArray expected = sha256(message);
    // sodium_memcmp takes the same time wherever the bytes differ.
    return len == crypto_hash_sha256_BYTES
           && sodium_memcmp(digest, expected.constData(), crypto_hash_sha256_BYTES) == 0;
}

std::pair<QByteArray, QByteArray> boxedMessage(const QString& action, const QJsonObject& body,
                                               const QJsonObject& extraHeader, const QByteArray& recipientPk,
                                               const QByteArray& senderSk, bool toOtherKey)
{
    // The defaults come first so that `extraHeader` can replace them or, with a null, take them
    // out: {"ts": null} sends a message without a time.
    QJsonObject header{{QStringLiteral("from"), action}, {QStringLiteral("ts"), QDateTime::currentSecsSinceEpoch()}};
    for (auto it = extraHeader.begin(); it != extraHeader.end(); ++it) {
        if (it.value().isNull()) header.remove(it.key());
        else header.insert(it.key(), it.value());
    }
    const QByteArray plain = packJson(QJsonObject{{QStringLiteral("header"), header}, {QStringLiteral("body"), body}});
    // With `toOtherKey` the message is boxed to a fresh key whose secret half is dropped at once,
    // so the real recipient gets a well-formed box that it cannot open.
    return box(plain, toOtherKey ? BoxKeys::generate().pk : recipientPk, senderSk);
}

}  // namespace peer
