#pragma once

// The stand-in server's own wire helpers: MessagePack through msgpack-cxx (never the client's
// codec, so that a fault in one cannot hide in the other) and the box and seal of libsodium.
//
// Values cross the control interface as JSON. Byte strings are written as text with the prefix
// "b64:" followed by standard base64; a text "f64:<number>" stands for a double even when it
// is integral. Every other JSON number that is integral packs as the shortest integer.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <msgpack.hpp>

#include <optional>

namespace peer {

using Packer = msgpack::packer<msgpack::sbuffer>;

QJsonValue toJson(const msgpack::object& o);
// Packs a JSON value; maps come out with their keys sorted (the order of QJsonObject).
void packJson(Packer& pk, const QJsonValue& v);
QByteArray packJson(const QJsonValue& v);
// Re-packs a decoded value with the keys of every map sorted and the shortest forms: the
// canonical bytes a seal is made over.
void packSorted(Packer& pk, const msgpack::object& o);
QByteArray packSorted(const msgpack::object& o);

// Decodes exactly one value (trailing bytes are an error).
std::optional<msgpack::object_handle> unpackOne(const QByteArray& bytes);
const msgpack::object* mapGet(const msgpack::object& map, const char* key);
std::optional<QByteArray> bytesOf(const msgpack::object* o);
std::optional<QString> textOf(const msgpack::object* o);

QByteArray b64(const QByteArray& bytes);
// A byte string in the control interface's JSON form: "b64:" + base64.
QString bytesJson(const QByteArray& bytes);
// The bytes of a value in that form; nothing for anything else.
std::optional<QByteArray> jsonBytes(const QJsonValue& v);
QByteArray randomBytes(int n);
// 24-byte nonce + crypto_secretbox_easy under a 32-byte key.
QByteArray secretbox(const QByteArray& plain, const QByteArray& key);
std::optional<QByteArray> secretboxOpen(const QByteArray& sealed, const QByteArray& key);
// The map that `sealed` (nonce + secretbox) holds under `key`, as JSON.
std::optional<QJsonObject> openBody(const QByteArray& sealed, const QByteArray& key);
QByteArray sha256(const QByteArray& bytes);

struct BoxKeys {
    QByteArray pk;  // X25519 public
    QByteArray sk;
    static BoxKeys generate();
};
struct SignKeys {
    QByteArray pk;  // Ed25519 public
    QByteArray sk;  // 64-byte libsodium form
    static SignKeys generate();
};

// crypto_box_easy with a fresh nonce: (box, nonce).
std::pair<QByteArray, QByteArray> box(const QByteArray& plain, const QByteArray& recipientPk,
                                      const QByteArray& senderSk);
std::optional<QByteArray> openBox(const QByteArray& box, const QByteArray& nonce,
                                  const QByteArray& senderPk, const QByteArray& recipientSk);
// The boxed {"header": {"from": action, "ts": now, ...extraHeader}, "body": body} of a sealed reply
// or push: (box, nonce). An extraHeader entry set to null removes that header key. With
// `toOtherKey` the box goes to a throw-away key: the seal still verifies, the device cannot open it.
std::pair<QByteArray, QByteArray> boxedMessage(const QString& action, const QJsonObject& body,
                                               const QJsonObject& extraHeader, const QByteArray& recipientPk,
                                               const QByteArray& senderSk, bool toOtherKey);
// crypto_box_seal to a 32-byte public key (anonymous sender) and its opening by the key's owner.
std::optional<QByteArray> sealTo(const QByteArray& plain, const QByteArray& recipientPk);
std::optional<QByteArray> sealOpen(const QByteArray& sealed, const BoxKeys& keys);
// crypto_sign combined form over SHA-256 of `message`: 64-byte signature + 32-byte digest.
QByteArray seal(const QByteArray& message, const SignKeys& keys);
bool verifySeal(const QByteArray& seal, const QByteArray& message, const QByteArray& signPk);

}  // namespace peer
