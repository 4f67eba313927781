/*
 * Reads a KDBX 3 or 4 database into entries, given its bytes and a password. The work has three
 * steps in a fixed order: prepare reads the header and returns a key derivation with its
 * parameters already checked, the caller runs that derivation, and finish proves the key,
 * decrypts, joins the blocks and parses the XML. The steps share the file bytes and a read offset
 * that each one moves on, and finish lets the bytes go, so a parser serves one import. The
 * coroutine runs the two heavy steps on worker threads, and the direct form runs everything on the
 * calling thread.
 */
#include "Import/KdbxParser.h"

#include "Import/ImportFutures.h"
#include "Import/ImportGates.h"
#include "Import/ImportLimits.h"
#include "Import/ImportWipe.h"
#include "Import/KdbxBlocks.h"
#include "Import/KdbxCrypto.h"
#include "Import/KdbxInflate.h"
#include "Platform/AppLogger.h"

#include <QCoro/QCoroFuture>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

namespace {

// Both are compared with little-endian reads, so a file starts with the bytes 03 D9 A2 9A 67 FB 4B
// B5.
constexpr quint32 sig1 = 0x9AA2D903;
constexpr quint32 sig2 = 0xB54BFB67;

// This and the next four functions give the 16 raw bytes just as a header stores them, so they
// compare directly with a field. Each local static is built on its first call.
const QByteArray& uuidAes256()
{
    static const QByteArray v = QByteArray::fromHex("31C1F2E6BF714350BE5805216AFC5AFF");
    return v;
}
const QByteArray& uuidChaCha20()
{
    static const QByteArray v = QByteArray::fromHex("D6038A2B8B6F4CB5A524339A31DBB59A");
    return v;
}
const QByteArray& uuidArgon2d()
{
    static const QByteArray v = QByteArray::fromHex("EF636DDF8C29444B91F7A9A403E30A0C");
    return v;
}
const QByteArray& uuidArgon2id()
{
    static const QByteArray v = QByteArray::fromHex("9E298B1956DB4773B23DFC3EC6F0A1E6");
    return v;
}
const QByteArray& uuidAesKdf()
{
    static const QByteArray v = QByteArray::fromHex("C9D9F39A628A4460BF740D08C18A4FEA");
    return v;
}

QString upperHex(const QByteArray& b)
{
    return QString::fromLatin1(b.toHex().toUpper());
}

std::optional<QString> decodeUtf8(const QByteArray& b)
{
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call. ConvertInitialBom keeps a leading byte order mark as a character.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder's result is lazy: assigning it to a QString runs the conversion, so hasError
    // means something only after this line.
    QString s = dec(b);
    if (dec.hasError()) return std::nullopt;
    return s;
}

// A value stored under another type gives nothing, just like a missing key. A caller that accepts
// two types has to ask once for each.
template <typename T>
std::optional<T> dictGet(const KdbxVariantDict& d, const QString& key)
{
    const auto it = d.constFind(key);
    if (it == d.constEnd()) return std::nullopt;
    if (const T* v = std::get_if<T>(&*it)) return *v;
    return std::nullopt;
}

// The result of work run on a worker thread: its value, or the exception it threw, to be
// rethrown on the awaiting coroutine's thread.
template <typename R>
struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
    // Call it once: the value is moved out.
    R take()
    {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <typename R>
QFuture<Outcome<R>> startOffThread(std::function<R()> fn)
{
    // The exception is caught inside the job because QtConcurrent would replace one not derived
    // from QException with QUnhandledException. An exception_ptr keeps the type that was thrown.
    return QtConcurrent::run([fn = std::move(fn)]() {
        Outcome<R> o;
        try {
            o.value.emplace(fn());
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
}

// The inner header of a KDBX 4 payload read as its decompressed bytes come, so that neither
// they nor the document after them need to be held: the header's fields as they end, then every
// byte after its end field handed to the document's probe.
class KdbxParserInnerHeaderScan {
public:
    KdbxParserInnerHeaderScan() = default;
    KdbxParserInnerHeaderScan(const KdbxParserInnerHeaderScan&) = delete;
    KdbxParserInnerHeaderScan& operator=(const KdbxParserInnerHeaderScan&) = delete;
    ~KdbxParserInnerHeaderScan()
    {
        importwipe::bytes(m_data);
        importwipe::bytes(streamKey);
    }

    quint32 streamId = 0;
    QByteArray streamKey;

    // A piece may end anywhere, so each stage takes what it can and keeps its place in the
    // members. A first piece of 01 04 00 leaves the id 1 and two length bytes stored; the next
    // piece supplies the other two and then the data. Once the end field has passed, the rest of
    // the piece goes to the probe at once.
    void feed(QByteArrayView piece, KdbxXmlProbe& probe)
    {
        while (!piece.isEmpty()) {
            switch (m_stage) {
            case Stage::id:
                m_id = quint8(piece[0]);
                piece = piece.sliced(1);
                m_length += 1;
                m_lenBytes.clear();
                m_stage = Stage::len;
                break;
            case Stage::len: {
                // A length split over two pieces is gathered here until its four bytes are there.
                const qsizetype take = std::min(4 - m_lenBytes.size(), piece.size());
                m_lenBytes.append(piece.first(take));
                piece = piece.sliced(take);
                m_length += quint64(take);
                if (m_lenBytes.size() == 4) {
                    m_len = readUInt32LE(m_lenBytes, 0);
                    m_seen = 0;
                    m_data.clear();
                    m_stage = Stage::data;
                    // An empty field has to end here. Left to the data stage, an end field of five
                    // zero bytes closing a piece would stay open until another byte came, and
                    // requireEnd would call the header cut short if none did.
                    if (m_len == 0) endField();
                }
                break;
            }
            case Stage::data: {
                // `take` covers what this piece has of the field, kept or not, because m_seen and
                // m_length must count skipped bytes as well.
                const qsizetype take = qsizetype(std::min<quint64>(m_len - m_seen, quint64(piece.size())));
                // Only the stream's id and key are kept; other fields (attachments) pass by.
                if (m_id == 2) m_data.append(piece.first(take));
                else if (m_id == 1 && m_data.size() < 4) m_data.append(piece.first(std::min(take, 4 - m_data.size())));
                piece = piece.sliced(take);
                m_seen += quint64(take);
                m_length += quint64(take);
                if (m_seen == m_len) endField();
                break;
            }
            case Stage::done: probe.feed(piece); return;
            }
        }
    }

    // The error a header that never reached its end field gives, read whole.
    void requireEnd() const
    {
        switch (m_stage) {
        case Stage::id: throw KdbxErr::corruptedData(QStringLiteral("inner header 缺少結束欄位"));
        case Stage::len: throw KdbxErr::corruptedData(QStringLiteral("inner header 長度截斷"));
        case Stage::data: throw KdbxErr::corruptedData(QStringLiteral("inner header 欄位截斷"));
        case Stage::done: break;
        }
    }

    // The header's bytes, its end field included.
    quint64 length() const { return m_length; }

private:
    enum class Stage { id, len, data, done };

    // Closes the current field. Id 0 ends the header whatever data it carried, a stream id shorter
    // than four bytes is ignored, and a repeated field replaces the earlier one. streamKey shares
    // its bytes with m_data, so the clear below merely drops m_data's share.
    void endField()
    {
        if (m_id == 0) {
            m_stage = Stage::done;
            return;
        }
        if (m_id == 1 && m_len >= 4) streamId = readUInt32LE(m_data, 0);
        else if (m_id == 2) streamKey = m_data;
        m_data.clear();
        m_stage = Stage::id;
    }

    Stage m_stage = Stage::id;
    quint8 m_id = 0;
    QByteArray m_lenBytes;
    quint32 m_len = 0;
    quint64 m_seen = 0;
    QByteArray m_data;
    // Counts ids, lengths and data up to the end field. finishV4 uses it as the offset of the
    // document in the decompressed stream.
    quint64 m_length = 0;
};

// A compressed document read twice over instead of held: once to check the whole stream and learn
// about the document, once more into the XML reader as it reads.
QList<KdbxEntry> kdbxParserReadCompressedXml(const QByteArray& compressed, quint32 streamId,
                                             const QByteArray& keyMaterial, const CancelFlag& cancel,
                                             const std::optional<QByteArray>& headerSha256 = std::nullopt)
{
    KdbxXmlProbe probe;
    inflateBoundedInPieces(compressed, KdbxInflate::payloadCap, cancel, [&](QByteArrayView piece) { probe.feed(piece); });
    // The document begins the stream, so nothing is skipped. The length is the one the probe
    // counted in the first pass, and that pass must have succeeded, since the device cannot report
    // a broken stream.
    KdbxInflateDevice document(compressed, 0, quint64(probe.size()));
    return parseKdbxXml(document, probe, streamId, keyMaterial, cancel, headerSha256);
}

}  // namespace

std::optional<QString> aesKdfRoundsMessage(quint64 rounds)
{
    if (rounds <= KdbxLimits::aesKdfRounds) return std::nullopt;
    return QStringLiteral("AES-KDF rounds %1 超過上限 %2").arg(rounds).arg(KdbxLimits::aesKdfRounds);
}

// Gives the reason for a refusal, or nothing when the parameters are acceptable. Memory is in
// bytes here, while Argon2 itself takes KiB.
std::optional<QString> argon2LimitMessage(quint64 memory, quint64 iterations, quint64 parallelism)
{
    using namespace KdbxLimits;
    if (memory < argon2MinMemory) return QStringLiteral("Argon2 memory %1 位元組低於下限").arg(memory);
    if (memory > argon2MaxMemory) return QStringLiteral("Argon2 memory %1 位元組超過上限").arg(memory);
    if (iterations < 1 || iterations > argon2MaxIterations) {
        return QStringLiteral("Argon2 iterations %1 不在 1...%2").arg(iterations).arg(argon2MaxIterations);
    }
    if (parallelism < 1 || parallelism > argon2MaxParallelism) {
        return QStringLiteral("Argon2 parallelism %1 不在 1...%2").arg(parallelism).arg(argon2MaxParallelism);
    }
    // Work is KiB times passes: 67,108,864 bytes with 3 iterations make 65,536 * 3 = 196,608. Both
    // factors have passed their own limits by now. Parallelism does not count.
    const quint64 work = (memory / 1024) * iterations;
    if (work > argon2MaxWork) return QStringLiteral("Argon2 總工作量 %1 超過預算 %2").arg(work).arg(argon2MaxWork);
    return std::nullopt;
}

// The reason goes to the log, as the error thrown carries no text of its own.
void enforceKdfLimit(const std::optional<QString>& message)
{
    if (!message) return;
    logError(QStringLiteral("[KdbxParser] 拒絕匯入：") + *message);
    throw KdbxErr::kdfTooExpensive();
}

KdbxParser::KdbxParser(QByteArray data) : m_data(std::move(data)) {}

void KdbxParser::checkSignature()
{
    // Twelve bytes are asked for, not eight, so that readVersion can read the four after the
    // signatures without a check of its own.
    if (m_data.size() < 12 || readUInt32LE(m_data, 0) != sig1 || readUInt32LE(m_data, 4) != sig2) {
        throw KdbxErr::invalidSignature();
    }
    m_offset = 8;
}

void KdbxParser::readVersion()
{
    // The major version is the upper half: 0x00030001 is 3.1. Any minor version of 3 or 4 is
    // accepted.
    const quint32 v = readUInt32LE(m_data, m_offset);
    m_majorVer = quint16(v >> 16);
    m_minorVer = quint16(v & 0xFFFF);
    m_offset += 4;
    if (m_majorVer != 3 && m_majorVer != 4) throw KdbxErr::unsupportedVer(m_majorVer, m_minorVer);
}

// Walks fields made of a one-byte id, a little-endian length (two bytes in KDBX 3, four in KDBX 4)
// and the data, up to id 0. Afterwards m_offset stands on the first byte behind the header. When
// the bytes run out between fields it returns without setting m_headerEnd; for KDBX 4, prepare
// then finds fewer than 64 bytes left and refuses the file.
void KdbxParser::readOuterHeader()
{
    const bool v4 = m_majorVer >= 4;
    const qsizetype lenSize = v4 ? 4 : 2;
    for (;;) {
        if (m_offset >= m_data.size()) return;
        const quint8 id = quint8(m_data[m_offset]);
        m_offset += 1;
        if (m_data.size() - m_offset < lenSize) throw KdbxErr::corruptedData(QStringLiteral("header 截斷"));
        const quint64 len = v4 ? readUInt32LE(m_data, m_offset)
                               : quint64(quint8(m_data[m_offset])) | quint64(quint8(m_data[m_offset + 1])) << 8;
        m_offset += lenSize;
        // Compares the length with what is left instead of adding it to the offset, so a length
        // such as 0xFFFFFFFF is refused before it is used in any position.
        if (quint64(m_data.size() - m_offset) < len) throw KdbxErr::corruptedData(QStringLiteral("header field 截斷"));
        const QByteArray field = m_data.mid(m_offset, qsizetype(len));
        m_offset += qsizetype(len);
        if (id == 0) {
            m_headerEnd = m_offset;
            return;
        }
        if (v4) storeHeaderFieldV4(id, field);
        else storeHeaderFieldV3(id, field);
    }
}

// A numeric field that is too short leaves its member as it was, an unknown id is ignored, and a
// repeated id replaces the earlier value.
void KdbxParser::storeHeaderFieldV3(quint8 id, const QByteArray& data)
{
    switch (id) {
    case 2: m_cipherUuid = data; break;
    case 3:
        if (data.size() >= 4) m_compressionFlags = readUInt32LE(data, 0);
        break;
    case 4: m_masterSeed = data; break;
    case 5: m_transformSeed = data; break;
    case 6:
        if (data.size() >= 8) m_transformRounds = readUInt64LE(data, 0);
        break;
    case 7: m_encIv = data; break;
    case 8: m_protectedStreamKey = data; break;
    case 9: m_streamStartBytes = data; break;
    case 10:
        if (data.size() >= 4) m_innerStreamId = readUInt32LE(data, 0);
        break;
    default: break;
    }
}

// Here the derivation parameters come together in field 11. The stream id and key are not taken
// from this header: finishV4 reads them from the encrypted inner one.
void KdbxParser::storeHeaderFieldV4(quint8 id, const QByteArray& data)
{
    switch (id) {
    case 2: m_cipherUuid = data; break;
    case 3:
        if (data.size() >= 4) m_compressionFlags = readUInt32LE(data, 0);
        break;
    case 4: m_masterSeed = data; break;
    case 7: m_encIv = data; break;
    case 11: m_kdfParams = readVariantDictionary(data); break;
    default: break;
    }
}

QByteArray KdbxParser::compositeKey(const QString& password)
{
    // The inner hash is the password's part of the key, and the outer one hashes the parts
    // together. The password is the sole part here, so the result is the double hash.
    return KdbxHash::sha256(KdbxHash::sha256(password.toUtf8()));
}

// Reads entries of type, key length, key, value length and value until type 0. Data that is cut
// short gives the entries read so far instead of an error; the plan functions then refuse a set
// that lacks a parameter they need. A repeated key keeps its last value.
KdbxVariantDict KdbxParser::readVariantDictionary(const QByteArray& data)
{
    KdbxVariantDict dict;
    const qsizetype size = data.size();
    if (size < 2) return dict;
    // The first two bytes are passed over without being looked at.
    qsizetype p = 2;
    for (;;) {
        if (p >= size) return dict;
        const quint8 type = quint8(data[p]);
        if (type == 0) return dict;
        p += 1;
        if (size - p < 4) return dict;
        const quint32 keyLen = readUInt32LE(data, p);
        p += 4;
        if (quint64(size - p) < keyLen) return dict;
        const QString key = decodeUtf8(data.mid(p, qsizetype(keyLen))).value_or(QString());
        p += qsizetype(keyLen);
        if (size - p < 4) return dict;
        const quint32 valueLen = readUInt32LE(data, p);
        p += 4;
        if (quint64(size - p) < valueLen) return dict;
        const QByteArray value = data.mid(p, qsizetype(valueLen));
        KdbxVariant v;
        switch (type) {
        case 0x04:
            if (value.size() < 4) return dict;
            v = readUInt32LE(value, 0);
            break;
        case 0x05:
            if (value.size() < 8) return dict;
            v = readUInt64LE(value, 0);
            break;
        case 0x08:
            if (value.size() < 1) return dict;
            v = value[0] != 0;
            break;
        case 0x0C:
            if (value.size() < 4) return dict;
            // The same four bytes read as signed: FF FF FF FF gives -1.
            v = qint32(readUInt32LE(value, 0));
            break;
        case 0x0D:
            if (value.size() < 8) return dict;
            v = qint64(readUInt64LE(value, 0));
            break;
        case 0x18: v = decodeUtf8(value).value_or(QString()); break;
        // Any other type is kept as raw bytes, the form in which the UUID and the salt or seed are
        // later asked for.
        default: v = value; break;
        }
        dict.insert(key, v);
        p += qsizetype(valueLen);
    }
}

// Chooses the derivation by its UUID and checks its parameters. Nothing costly runs here: that
// waits for the returned object's run.
KdbxParser::KeyDerivation KdbxParser::planDeriveKey(const QByteArray& compositeKey) const
{
    const auto uuid = dictGet<QByteArray>(m_kdfParams, QStringLiteral("$UUID"));
    if (!uuid || uuid->size() != 16) throw KdbxErr::unsupportedKdf(QStringLiteral("missing KDF UUID"));
    if (*uuid == uuidArgon2d()) return planArgon2(compositeKey, Argon2Type::argon2d);
    if (*uuid == uuidArgon2id()) return planArgon2(compositeKey, Argon2Type::argon2id);
    if (*uuid == uuidAesKdf()) return planAesKdf(compositeKey);
    throw KdbxErr::unsupportedKdf(QStringLiteral("UUID: ") + upperHex(*uuid));
}

KdbxParser::KeyDerivation KdbxParser::planArgon2(const QByteArray& compositeKey, quint32 type) const
{
    const auto salt = dictGet<QByteArray>(m_kdfParams, QStringLiteral("S"));
    const auto iterations = dictGet<quint64>(m_kdfParams, QStringLiteral("I"));
    const auto memory = dictGet<quint64>(m_kdfParams, QStringLiteral("M"));
    std::optional<quint64> parallelism;
    // The dictionary holds each value under the exact type the file gave it, so both widths are
    // tried.
    if (const auto p32 = dictGet<quint32>(m_kdfParams, QStringLiteral("P"))) parallelism = *p32;
    else parallelism = dictGet<quint64>(m_kdfParams, QStringLiteral("P"));
    if (!salt || !iterations || !memory || !parallelism) {
        throw KdbxErr::unsupportedKdf(QStringLiteral("Argon2 參數缺失"));
    }
    // The file names the Argon2 version it was written with (0x10 or 0x13); deriving with any
    // other version would only report a wrong password for a valid file.
    quint64 version = 0x13;
    if (m_kdfParams.contains(QStringLiteral("V"))) {
        std::optional<quint64> v;
        if (const auto v32 = dictGet<quint32>(m_kdfParams, QStringLiteral("V"))) v = *v32;
        else v = dictGet<quint64>(m_kdfParams, QStringLiteral("V"));
        // A version present under some other type leaves `v` empty and is refused, instead of
        // falling back to the default.
        if (!v || (*v != 0x10 && *v != 0x13)) {
            throw KdbxErr::unsupportedKdf(
                QStringLiteral("Argon2 版本不支援: %1").arg(v ? QString::number(*v) : QStringLiteral("?")));
        }
        version = *v;
    }
    // The limits come before the narrowing to 32 bits: without them, 4,294,967,297 iterations
    // would turn into 1.
    enforceKdfLimit(argon2LimitMessage(*memory, *iterations, *parallelism));
    const quint32 it = quint32(*iterations);
    const quint32 kib = quint32(*memory / 1024);
    const quint32 lanes = quint32(*parallelism);
    const quint32 ver = quint32(version);
    // The lambda owns copies of all it needs and does not touch the parser. It ignores the cancel
    // flag, so an Argon2 run that has begun goes to its end.
    return {[=, s = *salt](const CancelFlag&) {
        return argon2Derive(type, compositeKey, s, it, kib, lanes, 32, ver);
    }};
}

KdbxParser::KeyDerivation KdbxParser::planAesKdf(const QByteArray& compositeKey) const
{
    const auto seed = dictGet<QByteArray>(m_kdfParams, QStringLiteral("S"));
    const auto rounds = dictGet<quint64>(m_kdfParams, QStringLiteral("R"));
    if (!seed || !rounds) throw KdbxErr::unsupportedKdf(QStringLiteral("AES-KDF 參數缺失"));
    enforceKdfLimit(aesKdfRoundsMessage(*rounds));
    const quint64 r = *rounds;
    return {[=, s = *seed](const CancelFlag& cancel) { return aesKdfTransform(compositeKey, s, r, cancel); }};
}

// Must come first and once: it leaves m_offset where finish goes on, at the payload for KDBX 3 and
// at the 32-byte header code for KDBX 4.
KdbxParser::KeyDerivation KdbxParser::prepare(const QString& password)
{
    checkSignature();
    readVersion();
    logInfo(QStringLiteral("[KdbxParser] KDBX 版本: %1.%2").arg(m_majorVer).arg(m_minorVer));
    readOuterHeader();
    const QByteArray composite = compositeKey(password);
    if (m_majorVer < 4) {
        enforceKdfLimit(aesKdfRoundsMessage(m_transformRounds));
        // Copied into locals because a [=] lambda that named the members would capture `this`
        // instead, and would then depend on the parser's lifetime.
        const QByteArray seed = m_transformSeed;
        const quint64 rounds = m_transformRounds;
        return {[=](const CancelFlag& cancel) { return aesKdfTransform(composite, seed, rounds, cancel); }};
    }
    // KDBX 4: a damaged header costs no derivation.
    if (m_data.size() - m_offset < 64) throw KdbxErr::corruptedData(QStringLiteral("header hash 缺失"));
    // The 64 bytes required above are the header's SHA-256, compared here, and the keyed code
    // after it, which can be checked only once the key is derived.
    const QByteArray header = m_data.left(m_offset);
    if (!KdbxHash::equal(KdbxHash::sha256(header), m_data.mid(m_offset, 32))) {
        throw KdbxErr::corruptedData(QStringLiteral("header SHA-256 不匹配"));
    }
    m_headerEnd = m_offset;
    m_offset += 32;
    return planDeriveKey(composite);
}

// Needs prepare to have run. It clears m_data on the way, so it cannot be called again for a
// second try.
QList<KdbxEntry> KdbxParser::finish(const QByteArray& key, const CancelFlag& cancel)
{
    return m_majorVer < 4 ? finishV3(key, cancel) : finishV4(key, cancel);
}

// keyProven picks the error when decryption gives nothing: a damaged file if the key is known to
// be right, otherwise a wrong password. ChaCha20 has no padding to fail, so a wrong key gives
// unreadable bytes here, and the checks around this call have to notice it.
QByteArray KdbxParser::decryptPayload(const QByteArray& payload, const QByteArray& masterKey, bool keyProven) const
{
    std::optional<QByteArray> plain;
    if (m_cipherUuid == uuidAes256()) plain = aesCbcDecrypt(payload, masterKey, m_encIv);
    else if (m_cipherUuid == uuidChaCha20()) plain = chacha20Xor(payload, masterKey, m_encIv);
    else throw KdbxErr::unsupportedCipher(upperHex(m_cipherUuid));
    if (!plain) throw keyProven ? KdbxErr::damagedFile() : KdbxErr::wrongPswd();
    return std::move(*plain);
}

bool KdbxParser::proveKeyV3(const QByteArray& payload, const QByteArray& masterKey) const
{
    const qsizetype n = m_streamStartBytes.size();
    // With no start bytes there is nothing to compare. The caller goes on with the key unproven,
    // and a failed decryption then counts as a wrong password.
    if (n == 0) return false;
    // The start bytes are the payload's first bytes: their cipher blocks are read on their own.
    std::optional<QByteArray> head;
    if (m_cipherUuid == uuidAes256()) {
        // Rounds up to whole 16-byte blocks: 32 start bytes need (32 + 15) / 16 * 16 = 32 bytes,
        // and 20 would need 32 as well. CBC decrypts leading blocks without those that follow.
        const qsizetype blocks = (n + 15) / 16 * 16;
        // A payload too short to hold them is no database for any password.
        if (payload.size() < blocks) throw KdbxErr::damagedFile();
        head = aesCbcDecryptBlocks(payload.left(blocks), masterKey, m_encIv);
    } else if (m_cipherUuid == uuidChaCha20()) {
        // A stream cipher has no blocks to fill, so exactly n bytes are enough.
        if (payload.size() < n) throw KdbxErr::damagedFile();
        head = chacha20Xor(payload.left(n), masterKey, m_encIv);
    } else {
        throw KdbxErr::unsupportedCipher(upperHex(m_cipherUuid));
    }
    if (!head) throw KdbxErr::wrongPswd();
    const bool proven = KdbxHash::equal(head->left(n), m_streamStartBytes);
    // Overwritten before the throw below, so that a failed comparison leaves no decrypted bytes
    // either.
    importwipe::bytes(*head);
    if (!proven) throw KdbxErr::wrongPswd();
    return true;
}

QList<KdbxEntry> KdbxParser::finishV3(const QByteArray& transformedKey, const CancelFlag& cancel)
{
    const QByteArray masterKey = KdbxHash::sha256(m_masterSeed + transformedKey);
    // Taken while m_data is still there. The XML parser receives it along with the document; the
    // KDBX 4 road passes none, as its header is already checked by a keyed code.
    const QByteArray headerSha256 = KdbxHash::sha256(m_data.left(m_headerEnd));
    // A view of the payload: the file may be 128 MiB, no need to copy it first.
    const QByteArray payload = QByteArray::fromRawData(m_data.constData() + m_offset, m_data.size() - m_offset);
    // With the password proven by the start bytes, a payload that does not decrypt whole is a
    // damaged file, not a wrong password.
    const bool keyProven = proveKeyV3(payload, masterKey);
    // Both this call and the proof above read `payload`, a view into m_data, so they must stay
    // ahead of the clear below.
    QByteArray plain = decryptPayload(payload, masterKey, keyProven);
    // The decrypted database and the blocks joined from it are overwritten however the read ends.
    const auto wipePlain = qScopeGuard([&] { importwipe::bytes(plain); });
    // Each stage's input goes as soon as the next stage has its output: only one whole copy of
    // the database at a time, besides the document being read.
    m_data.clear();
    if (plain.size() < m_streamStartBytes.size() ||
        !KdbxHash::equal(plain.left(m_streamStartBytes.size()), m_streamStartBytes)) {
        throw KdbxErr::wrongPswd();
    }
    // Reads through a view into `plain`, past the start bytes, so `plain` may be overwritten only
    // after this call.
    auto blocks = readHashedBlocks(QByteArray::fromRawData(plain.constData() + m_streamStartBytes.size(),
                                                           plain.size() - m_streamStartBytes.size()));
    importwipe::bytes(plain);
    if (!blocks) throw KdbxErr::corruptedData(QStringLiteral("HashedBlockStream 失敗"));
    const auto wipeBlocks = qScopeGuard([&] { importwipe::bytes(*blocks); });
    // KDBX 3 hashes the stream key with SHA-256 whatever the stream id, unlike keyMaterialOf in
    // finishV4.
    const QByteArray keyMaterial = KdbxHash::sha256(m_protectedStreamKey);
    if (m_compressionFlags != 0) {
        return kdbxParserReadCompressedXml(*blocks, m_innerStreamId, keyMaterial, cancel, headerSha256);
    }
    return parseKdbxXml(*blocks, m_innerStreamId, keyMaterial, cancel, headerSha256);
}

QList<KdbxEntry> KdbxParser::finishV4(const QByteArray& derivedKey, const CancelFlag& cancel)
{
    // Two keys come from the same seed and derived key: this one decrypts the payload, and
    // baseKey, with an extra 01 byte hashed in, serves the codes of the header and the blocks.
    const QByteArray masterKey = KdbxHash::sha256(m_masterSeed + derivedKey);
    const QByteArray baseKey = KdbxHash::sha512(m_masterSeed + derivedKey + QByteArray(1, '\x01'));
    const QByteArray storedCode = m_data.mid(m_offset, 32);
    m_offset += 32;
    // The header's code has a key of its own, made with eight FF bytes in front of the base key.
    const QByteArray headerKey = KdbxHash::sha512(QByteArray(8, '\xFF') + baseKey);
    if (!KdbxHash::equal(KdbxHash::hmacSha256(headerKey, m_data.left(m_headerEnd)), storedCode)) {
        throw KdbxErr::wrongPswd();
    }
    // The header code proves the password: from here on, a payload cut short or broken (blocks
    // missing, a block code that does not match, a cipher text that does not decrypt) is a
    // damaged file.
    const QByteArray payload = QByteArray::fromRawData(m_data.constData() + m_offset, m_data.size() - m_offset);
    // The payload is a view into m_data, so the blocks have to be joined before m_data is cleared.
    auto blocks = readHmacBlocks(payload, baseKey);
    // Each stage's input goes as soon as the next stage has its output: only one whole copy of
    // the database at a time, besides the document being read.
    m_data.clear();
    if (!blocks) throw KdbxErr::damagedFile();
    QByteArray content = decryptPayload(*blocks, masterKey, true);
    blocks.reset();
    // The decrypted database is overwritten however the read ends.
    const auto wipeContent = qScopeGuard([&] { importwipe::bytes(content); });

    // The hash follows the stream: 64 bytes of key material for ChaCha20, 32 for any other id.
    const auto keyMaterialOf = [](quint32 streamId, const QByteArray& streamKey) {
        return streamId == KdbxInnerStream::chacha20 ? KdbxHash::sha512(streamKey) : KdbxHash::sha256(streamKey);
    };
    // 1F 8B opens a gzip stream, while a bare inner header opens with a field id. Content without
    // that mark takes the road below, where the inner header is plain and just the document may be
    // compressed.
    if (m_compressionFlags == 1 && content.size() >= 2 && quint8(content[0]) == 0x1F && quint8(content[1]) == 0x8B) {
        // Inner header and document are one compressed stream: read twice over instead of held.
        KdbxParserInnerHeaderScan header;
        KdbxXmlProbe probe;
        inflateBoundedInPieces(content, KdbxInflate::payloadCap, cancel,
                               [&](QByteArrayView piece) { header.feed(piece, probe); });
        logInfo(QStringLiteral("[KdbxParser] V4 整體解壓（KeePassXC 格式）: %1 位元組")
                    .arg(quint64(header.length()) + quint64(probe.size())));
        // Has to pass before length() is used: without an end field the count would not mark where
        // a document starts.
        header.requireEnd();
        // A stream id field of 4 bytes, a key field of 64 and an empty end field take 9 + 69 + 5 =
        // 83 bytes, so the device would skip 83 and give the probe's count after them.
        KdbxInflateDevice document(content, header.length(), quint64(probe.size()));
        return parseKdbxXml(document, probe, header.streamId, keyMaterialOf(header.streamId, header.streamKey), cancel);
    }

    quint32 streamId = 0;
    QByteArray streamKey;
    // Captured by reference, so it overwrites the key held when the function ends, not the empty
    // one of this moment.
    const auto wipeStreamKey = qScopeGuard([&] { importwipe::bytes(streamKey); });
    qsizetype p = 0;
    const qsizetype size = content.size();
    for (;;) {
        // The same field rules as in KdbxParserInnerHeaderScan, here over bytes already in memory;
        // a change to one must be made in the other.
        if (p >= size) throw KdbxErr::corruptedData(QStringLiteral("inner header 缺少結束欄位"));
        const quint8 id = quint8(content[p]);
        p += 1;
        if (size - p < 4) throw KdbxErr::corruptedData(QStringLiteral("inner header 長度截斷"));
        const quint32 len = readUInt32LE(content, p);
        p += 4;
        if (quint64(size - p) < len) throw KdbxErr::corruptedData(QStringLiteral("inner header 欄位截斷"));
        if (id == 0) {
            // An end field may carry data: it is stepped over, so that the document starts at the
            // right byte.
            p += qsizetype(len);
            break;
        }
        if (id == 1 && len >= 4) streamId = readUInt32LE(content, p);
        else if (id == 2) {
            // A repeated key field replaces the earlier key, which is overwritten first.
            importwipe::bytes(streamKey);
            streamKey = content.mid(p, qsizetype(len));
        }
        p += qsizetype(len);
    }
    // The document is read where it lies, after the inner header: a copy of it would cost its
    // whole size again.
    const QByteArray xml = QByteArray::fromRawData(content.constData() + p, size - p);
    // `xml` is a view into `content`, whose guard runs after the parse below has returned.
    const QByteArray keyMaterial = keyMaterialOf(streamId, streamKey);
    if (m_compressionFlags != 0) return kdbxParserReadCompressedXml(xml, streamId, keyMaterial, cancel);
    return parseKdbxXml(xml, streamId, keyMaterial, cancel);
}

namespace {

void refuseOversized(const QByteArray& data)
{
    if (const auto msg = kdbxFileSizeMessage(quint64(data.size()))) {
        logError(QStringLiteral("[KdbxParser] 拒絕匯入: ") + *msg);
        throw KdbxErr::tooLarge();
    }
}

}  // namespace

// The parameters are taken by value because the coroutine suspends, and references could outlive
// what they refer to.
QCoro::Task<QList<KdbxEntry>> KdbxParser::parseEntries(QByteArray data, QString password, CancelToken token)
{
    // Written with named futures and no co_await inside try blocks: plain shapes that every
    // compiler's coroutine lowering handles.
    refuseOversized(data);
    const CancelFlag cancel = CancelFlag::linkedTo(token);
    // Shared with the worker's lambda, so the parser lives until the reading ends even if this
    // coroutine is destroyed sooner.
    auto parser = std::make_shared<KdbxParser>(std::move(data));
    // The header steps are a few hundred bytes of work: no thread hop for them.
    auto derivation = std::make_shared<KeyDerivation>(parser->prepare(password));

    auto& gate = KdbxKdfGate::shared();
    co_await gate.acquire(token);
    GatePermit permit(gate);
    // Cancellation may have come during the wait for the gate; it is checked before a worker is
    // started.
    if (token.isCancelled()) throw ImportCancelled();
    QFuture<Outcome<std::optional<QByteArray>>> keyJob = startOffThread<std::optional<QByteArray>>(
        [derivation, cancel]() { return derivation->run(cancel); });
    auto takeKey = importwipe::taken(std::move(keyJob));
    Outcome<std::optional<QByteArray>> keyOutcome = co_await std::move(takeKey);
    // The gate covers the derivation alone. It is released before take, which may rethrow, and
    // before the reading, so another import can derive meanwhile.
    permit.release();
    const std::optional<QByteArray> key = keyOutcome.take();
    // A derivation that fails without throwing gives no key and is reported as a wrong password.
    if (!key) throw KdbxErr::wrongPswd();

    const QByteArray derived = *key;
    // From here on the worker is the one that uses the parser, so finish may change its members
    // without a lock.
    QFuture<Outcome<QList<KdbxEntry>>> readJob =
        startOffThread<QList<KdbxEntry>>([parser, derived, cancel]() { return parser->finish(derived, cancel); });
    auto takeRead = importwipe::taken(std::move(readJob));
    Outcome<QList<KdbxEntry>> readOutcome = co_await std::move(takeRead);
    co_return readOutcome.take();
}

// The same steps in the same order, blocking the calling thread and without passing the gate.
QList<KdbxEntry> KdbxParser::parseEntriesDirect(const QByteArray& data, const QString& password, const CancelFlag& cancel)
{
    refuseOversized(data);
    KdbxParser parser(data);
    const KeyDerivation derivation = parser.prepare(password);
    // Checked here as well, because an Argon2 derivation would not look at the flag.
    cancel.throwIfCancelled();
    const auto key = derivation.run(cancel);
    if (!key) throw KdbxErr::wrongPswd();
    return parser.finish(*key, cancel);
}
