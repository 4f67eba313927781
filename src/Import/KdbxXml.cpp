/*
 * Turns a decompressed KDBX document into password entries. Both parse entry points first refuse
 * data that does not start like XML, then use the probe's findings to read the document through a
 * device or whole, and hand the reader to one shared loop. The loop passes start, text and end
 * events to a delegate, which charges a budget, tracks the open elements and gathers entries while
 * setting protected values aside still encrypted. After the last event come the error checks and
 * the header hash comparison, then a single decryption pass that fills the protected fields. That
 * pass must come last, because it needs the bytes of the whole document in order and the final
 * entry positions.
 */
#include "Import/KdbxXml.h"

#include "Import/ImportWipe.h"
#include "Import/KdbxCrypto.h"
#include "Platform/AppLogger.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

// Limits are inclusive: with an xmlDepth of 256, the 256th nested element passes and the 257th is
// refused. The totals (elements, groups) never go down, while the two depths are undone by
// leaveElement. A refusal leaves its counters raised, so the caller must stop reading after a
// message.
std::optional<QString> KdbxXmlBudget::enterElement(bool isGroup)
{
    if (++elements > limits.elements) return QStringLiteral("XML 元素數超過上限 %1").arg(limits.elements);
    if (++depth > limits.xmlDepth) return QStringLiteral("XML 巢狀深度超過上限 %1").arg(limits.xmlDepth);
    if (isGroup) {
        if (++groups > limits.groups) return QStringLiteral("Group 數超過上限 %1").arg(limits.groups);
        if (++groupDepth > limits.groupDepth) return QStringLiteral("Group 巢狀深度超過上限 %1").arg(limits.groupDepth);
    }
    return std::nullopt;
}

// Charged for current entries inside a group; past versions inside a History do not count here,
// though their elements, text and protected bytes count against the other limits.
std::optional<QString> KdbxXmlBudget::enterEntry()
{
    if (++entries > limits.entries) return QStringLiteral("Entry 數超過上限 %1").arg(limits.entries);
    return std::nullopt;
}

// Counts the text of the whole document, whitespace between tags included. A protected value is
// charged twice: here as base64 text, and in addProtected by its decoded size.
std::optional<QString> KdbxXmlBudget::addText(quint64 n)
{
    textBytes += n;
    if (textBytes > limits.textBytes) return QStringLiteral("XML 文字累計超過上限 %1 位元組").arg(limits.textBytes);
    return std::nullopt;
}

std::optional<QString> KdbxXmlBudget::addProtected(quint64 n)
{
    protectedBytes += n;
    if (protectedBytes > limits.protectedBytes) {
        return QStringLiteral("Protected 欄位累計超過上限 %1 位元組").arg(limits.protectedBytes);
    }
    return std::nullopt;
}

// Must mirror enterElement with the same isGroup, or the depths drift. The zero checks keep an
// unmatched call from making them negative.
void KdbxXmlBudget::leaveElement(bool isGroup)
{
    if (depth > 0) --depth;
    if (isGroup && groupDepth > 0) --groupDepth;
}

namespace {

// The elements whose names the reader acts on; everything else is `other`.
enum class El : quint8 { other, group, entry, history, string, key, value, name, meta, headerHash };

// The length is tested first, so a name is compared with at most three candidates and most other
// names with none. The match is exact and case-sensitive.
El classify(QStringView n)
{
    switch (n.size()) {
    case 3:
        if (n == u"Key") return El::key;
        break;
    case 4:
        if (n == u"Name") return El::name;
        if (n == u"Meta") return El::meta;
        break;
    case 5:
        if (n == u"Group") return El::group;
        if (n == u"Entry") return El::entry;
        if (n == u"Value") return El::value;
        break;
    case 6:
        if (n == u"String") return El::string;
        break;
    case 7:
        if (n == u"History") return El::history;
        break;
    case 10:
        if (n == u"HeaderHash") return El::headerHash;
        break;
    default: break;
    }
    return El::other;
}

// Bytes the UTF-16 text takes as UTF-8, computed without encoding it. For "A", U+20AC and U+1F600
// this gives 1 + 3 + 4 = 8, from four UTF-16 units.
quint64 utf8Length(QStringView s)
{
    quint64 n = 0;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(s[i + 1].unicode())) {
            n += 4;
            // The low surrogate was already counted in the four bytes of its pair. A surrogate
            // without its partner falls to the last branch and counts as three.
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

// Strict base64: only the alphabet and '=' padding, whole quads; nothing else, no line breaks.
std::optional<QByteArray> decodeStrictBase64(const QString& text)
{
    // Empty text passes and decodes to an empty array, so an empty protected value is valid.
    // "QQ==" gives one byte; "QQ" without its padding is refused here.
    if (text.size() % 4 != 0) return std::nullopt;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '=';
        if (!ok) return std::nullopt;
    }
    // The loop above accepts '=' at any position; misplaced padding is left to this strict
    // decoding.
    auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return *r;
}

// Keys are matched exactly, and strings with other keys are dropped. A later call for the same key
// overwrites the earlier value; as protected values are written after the whole document is read,
// they win over a clear value of the same key.
void setField(KdbxEntry& e, QStringView key, const QString& value)
{
    if (key == u"Title") e.title = value;
    else if (key == u"UserName") e.username = value;
    else if (key == u"Password") e.password = value;
    else if (key == u"URL") e.url = value;
    else if (key == u"Notes") e.notes = value;
}

// The state kept between reader events: which elements are open, which entry is being built, and
// the results so far. It acts on the reader just to raise errors, which is what ends the reading
// loop.
class KdbxXmlDelegate {
public:
    KdbxXmlDelegate(QXmlStreamReader& reader, const CancelFlag& cancel, const KdbxXmlBudget::Limits& limits)
        : m_reader(reader), m_cancel(cancel), m_budget(limits) {}
    ~KdbxXmlDelegate() { importwipe::text(m_currText); }

    QList<KdbxEntry> entries;
    KdbxProtectedValues protectedVals;
    // Kept apart from the reader's own error, so that a broken budget or a cancellation can be
    // told from malformed XML once the loop has ended.
    std::optional<QString> abortReason;
    bool wasCancelled = false;
    std::optional<QString> headerHashText;

    bool stopped() const { return abortReason || wasCancelled; }

    void startElement(QStringView name, const QXmlStreamAttributes& attrs)
    {
        const El el = classify(name);
        if (const auto msg = m_budget.enterElement(el == El::group)) return recordAbort(*msg);
        // The cancel flag is polled once per 1,024 elements, which keeps its cost out of the
        // common path.
        if (m_budget.elements % 1024 == 0 && m_cancel.isCancelled()) {
            wasCancelled = true;
            m_reader.raiseError(QStringLiteral("cancelled"));
            return;
        }
        m_path.push_back(el);
        // The last element's text (a value in the clear, perhaps) is overwritten unless an entry
        // field took it over.
        importwipe::text(m_currText);
        switch (el) {
        // The name is still unknown at the start tag; an empty placeholder holds the group's place
        // until its Name element ends.
        case El::group: m_groupStack.append(QString()); break;
        case El::entry:
            if (m_inHistory) {
                ++m_historyDepth;  // a past version: only its protected values are taken
            } else if (!m_groupStack.isEmpty()) {
                // An entry outside any group never gets here: m_inEntry stays false and its
                // strings are passed over.
                if (const auto msg = m_budget.enterEntry()) return recordAbort(*msg);
                m_inEntry = true;
                m_currEntry = KdbxEntry();
                m_currRefs.clear();
            }
            break;
        case El::history:
            if (m_inEntry) {
                // m_inEntry stays true during a History, so the values of past versions still
                // reach endElement and take their place in the inner stream.
                m_inHistory = true;
                m_historyDepth = 0;
            }
            break;
        case El::value:
            if (m_inEntry) {
                // The attribute is available at the start tag alone, so the answer is kept until
                // the value's text is complete. A missing attribute compares unequal and means a
                // clear value.
                const QStringView p = attrs.value(QLatin1String("Protected"));
                m_currIsProtected = p.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            }
            break;
        default: break;
        }
    }

    void characters(QStringView text)
    {
        if (const auto msg = m_budget.addText(utf8Length(text))) return recordAbort(*msg);
        // One element's text may arrive in several events, so the pieces are joined. Whitespace
        // after an end tag lands here too, but the next start tag discards it before another leaf
        // is read.
        m_currText.append(text);
    }

    void endElement()
    {
        // No name is passed in: the reader has already checked that the end tag matches, so the
        // closing element is the last one on the path, and the one below it is its parent.
        const El el = m_path.empty() ? El::other : m_path.back();
        const El parent = m_path.size() >= 2 ? m_path[m_path.size() - 2] : El::other;
        switch (el) {
        case El::history:
            if (m_inHistory) {
                m_inHistory = false;
                m_historyDepth = 0;
            }
            break;
        case El::entry:
            if (m_inHistory) {
                if (m_historyDepth > 0) --m_historyDepth;
            } else if (m_inEntry) {
                // An entry gets the name of its innermost group, not a path, and the outermost
                // group's name is not used. With open groups "Database", "Work", "Mail" the entry
                // gets "Mail"; directly under "Database" its group stays empty.
                if (m_groupStack.size() >= 2 && !m_groupStack.last().isEmpty()) {
                    m_currEntry.group = m_groupStack.last();
                }
                for (KdbxProtectedValues::Ref& ref : m_currRefs) {
                    // The size before the append is the position the entry is about to take: 0 for
                    // the first one. Until now the references held a placeholder.
                    ref.entry = entries.size();
                    protectedVals.refs.append(std::move(ref));
                }
                m_currRefs.clear();
                entries.append(std::move(m_currEntry));
                m_currEntry = KdbxEntry();
                m_inEntry = false;
            }
            break;
        case El::group:
            if (!m_groupStack.isEmpty()) m_groupStack.removeLast();
            break;
        case El::name:
            // Only a Name directly under a Group counts. Inner groups have been popped by then, so
            // the last item on the stack belongs to that group.
            if (parent == El::group && !m_groupStack.isEmpty()) m_groupStack.last() = m_currText.trimmed();
            break;
        case El::headerHash:
            // The first HeaderHash under Meta is kept; later ones are ignored.
            if (parent == El::meta && !headerHashText) headerHashText = m_currText.trimmed();
            break;
        default:
            // Also reached for past versions. The Key is remembered for the Value that follows it
            // in the same String.
            if (m_inEntry && parent == El::string) {
                if (el == El::key) {
                    m_currKey = m_currText.trimmed();
                } else if (el == El::value) {
                    if (m_currIsProtected) {
                        m_currIsProtected = false;
                        const auto bytes = decodeStrictBase64(m_currText.trimmed());
                        if (!bytes) {
                            m_reader.raiseError(QStringLiteral("Protected value is not valid base64"));
                            break;
                        }
                        if (const auto msg = m_budget.addProtected(quint64(bytes->size()))) {
                            recordAbort(*msg);
                            break;
                        }
                        // Appended for past versions as well: the inner stream runs through every
                        // protected value in document order, so leaving one out would shift the
                        // keystream and garble all later ones. Values of 5, 0 and 3 bytes give the
                        // ends 5, 5 and 8.
                        protectedVals.bytes.append(*bytes);
                        protectedVals.ends.append(protectedVals.bytes.size());
                        // A past version's value gets no reference, so it is decrypted but written
                        // nowhere.
                        if (!m_inHistory) m_currRefs.append({0, m_currKey, protectedVals.ends.size() - 1});
                    } else if (!m_inHistory) {
                        // Stored untrimmed, unlike keys and group names, because spaces around a
                        // value can be part of it.
                        setField(m_currEntry, m_currKey, m_currText);
                    }
                    m_currIsProtected = false;
                }
            }
            break;
        }
        // Runs for every end tag, also after an error above, so the path and the budget's depths
        // stay in step with startElement.
        leaveElement(el);
    }

private:
    // The first message is kept. Raising a reader error makes atEnd() true, which stops the loop.
    void recordAbort(const QString& msg)
    {
        if (!abortReason) abortReason = msg;
        m_reader.raiseError(msg);
    }

    void leaveElement(El el)
    {
        if (!m_path.empty()) m_path.pop_back();
        m_budget.leaveElement(el == El::group);
    }

    QXmlStreamReader& m_reader;
    const CancelFlag& m_cancel;
    KdbxXmlBudget m_budget;
    // The open elements, outermost first, pushed at a start tag and popped at its end tag.
    std::vector<El> m_path;
    QString m_currText;
    KdbxEntry m_currEntry;
    QList<KdbxProtectedValues::Ref> m_currRefs;  // the current entry's, until it ends
    QString m_currKey;
    bool m_currIsProtected = false;
    bool m_inEntry = false;
    bool m_inHistory = false;
    qint64 m_historyDepth = 0;
    // Names of the open groups, outermost first; a name is empty until its Name element has been
    // read.
    QStringList m_groupStack;
};

// Whether the document's XML declaration, if it has one, names one encoding and that is UTF-8.
// Anything unusual (no end to the declaration near the start, a second encoding, an odd quote)
// answers no.
bool kdbxXmlDeclaresOnlyUtf8(QByteArrayView doc)
{
    // The probe keeps just this many bytes of a document, so a declaration has to end within them
    // to be accepted.
    QByteArrayView head = doc.first(std::min<qsizetype>(doc.size(), 4096));
    if (head.startsWith("\xEF\xBB\xBF")) head = head.sliced(3);
    // Without a declaration or byte order mark saying otherwise, XML is UTF-8 by default.
    if (!head.startsWith("<?xml")) return true;
    const qsizetype end = head.indexOf("?>");
    if (end < 0) return false;
    const QByteArrayView decl = head.first(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0) return true;
    // A second mention could be the real one, for example when the first sits inside another
    // attribute's value, so the question is not decided here.
    if (decl.sliced(at + 1).indexOf("encoding") >= 0) return false;
    // Steps over the eight letters of "encoding". For encoding = 'UTF-8' the scan then skips the
    // space, the equals sign and the next space, takes the single quote and reads up to its match.
    qsizetype p = at + 8;
    const auto skipSpace = [&] {
        while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
    };
    skipSpace();
    if (p >= decl.size() || decl[p] != '=') return false;
    ++p;
    skipSpace();
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return false;
    const char quote = decl[p++];
    const qsizetype close = decl.sliced(p).indexOf(quote);
    if (close < 0) return false;
    const QByteArrayView name = decl.sliced(p, close);
    // The spelling "utf8" without a hyphen answers no, which merely sends the document down the
    // whole-document path.
    return name.compare("utf-8", Qt::CaseInsensitive) == 0;
}

}  // namespace

KdbxXmlProbe::~KdbxXmlProbe()
{
    importwipe::bytes(m_head);
    importwipe::text(m_scratch);
}

// Pieces must come in document order. The decoder keeps its state between calls, so a character
// split across two pieces is still decoded correctly.
void KdbxXmlProbe::feed(QByteArrayView piece)
{
    // Takes what the head still lacks: with 4,000 bytes held, at most 96 more.
    if (m_head.size() < headSize) m_head.append(piece.first(std::min(piece.size(), headSize - m_head.size())));
    m_size += piece.size();
    // The reader's own decoder, a piece at a time, into one scratch buffer: no copy of the text
    // is kept.
    constexpr qsizetype step = 65'536;
    // After the first invalid byte decoding stops for good, while the size and the head are still
    // kept up to date by later calls.
    while (m_utf8 && !piece.isEmpty()) {
        const QByteArrayView part = piece.first(std::min(step, piece.size()));
        piece = piece.sliced(part.size());
        const qsizetype need = m_decoder.requiredSpace(part.size());
        if (m_scratch.size() < need) {
            // Nothing of the scratch is needed again: it is overwritten, not moved.
            importwipe::text(m_scratch);
            m_scratch.resize(need);
        }
        m_decoder.appendToBuffer(m_scratch.data(), part);
        if (m_decoder.hasError()) m_utf8 = false;
    }
}

bool KdbxXmlProbe::looksLikeXml() const
{
    // An empty document passes here and is left for the reader to report. The size test comes
    // first because at(0) needs a byte, and a byte order mark must be followed by at least one
    // more byte.
    return m_size == 0 || m_head.at(0) == '<' || (m_size >= 4 && m_head.startsWith(QByteArrayLiteral("\xEF\xBB\xBF")));
}

// Decoding a document whole, the reader fails it for a byte that is not UTF-8 before its first
// element; decoding it a piece at a time, only when it gets there, after budgets and other errors
// had their turn. So only a document that is UTF-8 throughout, is taken for UTF-8 by the reader
// and declares nothing else, is read in pieces.
bool KdbxXmlProbe::readableInPieces() const
{
    if (m_size < 4 || !m_utf8) return false;
    // ASCII text stored as UTF-16 is also valid UTF-8 with zero bytes in it (3C 00 3F 00 for
    // "<?"), so m_utf8 alone would let it through. Naming '<' as the expected first character
    // finds such encodings without a byte order mark.
    const auto detected = QStringDecoder::encodingForData(m_head, char16_t('<'));
    if (detected && *detected != QStringDecoder::Utf8) return false;
    return kdbxXmlDeclaresOnlyUtf8(m_head);
}

namespace {

// Shared by both entry points: runs the reader to its end or first failure, turns the outcome into
// one exception or the entries, and reveals the protected values last.
QList<KdbxEntry> kdbxXmlReadEntries(QXmlStreamReader& reader, quint32 innerStreamId, const QByteArray& keyMaterial,
                                    const CancelFlag& cancel, const std::optional<QByteArray>& headerSha256,
                                    const KdbxXmlBudget::Limits& limits)
{
    // Element names are taken as written, and prefixes need no declaration.
    reader.setNamespaceProcessing(false);
    // A database document has no DTD; refusing one keeps entity declarations (and their
    // expansion) out entirely. The limit is a second guard.
    reader.setEntityExpansionLimit(1024);
    KdbxXmlDelegate d(reader, cancel, limits);
    while (!reader.atEnd() && !d.stopped()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: d.startElement(reader.name(), reader.attributes()); break;
        case QXmlStreamReader::EndElement: d.endElement(); break;
        case QXmlStreamReader::Characters: d.characters(reader.text()); break;  // CDATA included
        case QXmlStreamReader::DTD:
            reader.raiseError(QStringLiteral("A document type declaration is not allowed"));
            break;
        // Character references and the predefined entities arrive as ordinary text; what gets here
        // has no definition.
        case QXmlStreamReader::EntityReference:
            reader.raiseError(QStringLiteral("Unresolved entity reference &%1;").arg(reader.name()));
            break;
        default: break;
        }
    }

    // The order of these three checks matters: cancellation and a broken budget also raise a
    // reader error, and testing hasError() first would report both as malformed XML.
    if (d.wasCancelled) throw ImportCancelled();
    if (d.abortReason) {
        logError(QStringLiteral("[KdbxParser] XML 超過預算: ") + *d.abortReason);
        throw KdbxErr::tooLarge();
    }
    if (reader.hasError()) {
        logError(QStringLiteral("[KdbxParser] XML 解析錯誤 code=%1 domain=QXmlStreamReader").arg(int(reader.error())));
        throw KdbxErr::xmlParseFailed(reader.errorString());
    }
    // The comparison is skipped when the caller gives no hash or the document has none or an empty
    // one. Text that is not valid base64 counts as a mismatch.
    if (headerSha256 && d.headerHashText && !d.headerHashText->isEmpty()) {
        const auto stored = decodeStrictBase64(*d.headerHashText);
        if (!stored || !KdbxHash::equal(*stored, *headerSha256)) {
            logError(QStringLiteral("[KdbxParser] HeaderHash 與檔頭不符"));
            throw KdbxErr::corruptedData(QStringLiteral("HeaderHash 不匹配"));
        }
    }
    decryptProtectedValues(d.entries, d.protectedVals, innerStreamId, keyMaterial);
    return std::move(d.entries);
}

// Runs before any parsing, so data that did not decompress to XML is reported as corrupted rather
// than as a syntax error. Just the size is logged, never the content.
void kdbxXmlRefuseNonXml(const KdbxXmlProbe& probe)
{
    if (!probe.looksLikeXml()) {
        logError(QStringLiteral("[KdbxParser] 解壓資料非 XML（%1 位元組）").arg(probe.size()));
        throw KdbxErr::corruptedData(QStringLiteral("decompressed data is not valid XML"));
    }
    logInfo(QStringLiteral("[KdbxParser] XML 大小: %1 位元組").arg(probe.size()));
}

}  // namespace

QList<KdbxEntry> parseKdbxXml(const QByteArray& xml, quint32 innerStreamId, const QByteArray& keyMaterial,
                              const CancelFlag& cancel, const std::optional<QByteArray>& headerSha256,
                              const KdbxXmlBudget::Limits& limits)
{
    KdbxXmlProbe probe;
    probe.feed(xml);
    kdbxXmlRefuseNonXml(probe);
    // The reader decodes what it is given in one go: the whole document would sit beside its
    // bytes as UTF-16, twice their size. Read through a device it decodes a few KiB at a time.
    if (probe.readableInPieces()) {
        // QBuffer wants a pointer to a non-const array; opened read-only, it does not write to it.
        QByteArray source = xml;  // shares the bytes
        QBuffer device(&source);
        if (device.open(QIODevice::ReadOnly)) {
            QXmlStreamReader reader(&device);
            return kdbxXmlReadEntries(reader, innerStreamId, keyMaterial, cancel, headerSha256, limits);
        }
    }
    // Reached when the document has to be decoded whole, or when the buffer could not be opened.
    QXmlStreamReader reader(xml);
    return kdbxXmlReadEntries(reader, innerStreamId, keyMaterial, cancel, headerSha256, limits);
}

// The probe must have seen the complete document beforehand, since the device gives its bytes once
// and is not rewound: the choice between the two ways of reading is made before the first byte is
// taken.
QList<KdbxEntry> parseKdbxXml(QIODevice& document, const KdbxXmlProbe& probe, quint32 innerStreamId,
                              const QByteArray& keyMaterial, const CancelFlag& cancel,
                              const std::optional<QByteArray>& headerSha256, const KdbxXmlBudget::Limits& limits)
{
    kdbxXmlRefuseNonXml(probe);
    if (probe.readableInPieces()) {
        QXmlStreamReader reader(&document);
        return kdbxXmlReadEntries(reader, innerStreamId, keyMaterial, cancel, headerSha256, limits);
    }
    // Only a document that must be decoded whole is held whole: read into a buffer of its known
    // size (a growing one would leave copies of it behind) and overwritten once read.
    QByteArray xml(qsizetype(probe.size()), Qt::Uninitialized);
    // Declared before the reader, so the reader is destroyed first and the overwriting happens
    // when nothing else uses the bytes, also when an exception leaves the function.
    const auto wipeXml = qScopeGuard([&] { importwipe::bytes(xml); });
    qsizetype got = 0;
    // A device may return fewer bytes than asked for, hence the loop; zero or a negative result
    // ends it.
    while (got < xml.size()) {
        const qint64 n = document.read(xml.data() + got, xml.size() - got);
        if (n <= 0) break;
        got += qsizetype(n);
    }
    // The array was created uninitialized, so a tail that was never filled must not reach the
    // reader.
    xml.truncate(got);
    QXmlStreamReader reader(xml);
    return kdbxXmlReadEntries(reader, innerStreamId, keyMaterial, cancel, headerSha256, limits);
}

void decryptProtectedValues(QList<KdbxEntry>& entries, const KdbxProtectedValues& values, quint32 innerStreamId,
                            const QByteArray& keyMaterial)
{
    const qsizetype total = values.bytes.size();
    // Returns before the stream ID is looked at: a document without protected bytes is accepted
    // even with an unknown inner stream.
    if (total == 0) return;

    // The values lie one after another as the inner stream enciphered them: one pass of the
    // stream over all of them reveals them all.
    std::optional<QByteArray> plain;
    if (innerStreamId == KdbxInnerStream::chacha20) {
        // 32 bytes of key followed by 12 of nonce make the 44 required: bytes 0 to 31 and 32 to
        // 43.
        if (keyMaterial.size() < 44) throw KdbxErr::corruptedData(QStringLiteral("內部 ChaCha20 金鑰資料不足"));
        plain = chacha20Xor(values.bytes, keyMaterial.left(32), keyMaterial.mid(32, 12));
    } else if (innerStreamId == KdbxInnerStream::salsa20) {
        // Here the nonce is a constant, so the key material supplies the key alone.
        plain = salsa20Xor(values.bytes, keyMaterial.left(32), QByteArray::fromHex("E830094B97205D2A"));
    } else {
        logError(QStringLiteral("[KdbxParser] 未知內部流密碼 ID: %1").arg(innerStreamId));
        throw KdbxErr::corruptedData(QStringLiteral("無法解密 Protected 欄位"));
    }
    // Set up before the checks below, so the decrypted bytes are overwritten on every way out,
    // exceptions included.
    const auto wipePlain = qScopeGuard([&] {
        if (plain) importwipe::bytes(*plain);
    });
    if (!plain || plain->size() != total) throw KdbxErr::corruptedData(QStringLiteral("無法解密 Protected 欄位"));

    QStringList revealed;
    revealed.reserve(values.ends.size());
    qsizetype start = 0;
    for (const qsizetype end : values.ends) {
        // Guards the slice below. With ends 5, 5 and 8 the values are bytes 0 to 4, an empty one,
        // and 5 to 7; equal ends are therefore allowed.
        if (end < start || end > total) throw KdbxErr::corruptedData(QStringLiteral("Protected 欄位長度不符"));
        // A revealed value is exactly the decrypted text: a leading U+FEFF is part of the secret.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder(QByteArrayView(*plain).sliced(start, end - start));
        // Being stateless, the decoder also reports a character cut off at the value's end. One
        // bad value, even a past version's, fails the whole read.
        if (decoder.hasError()) throw KdbxErr::corruptedData(QStringLiteral("Protected 欄位不是有效 UTF-8"));
        revealed.append(std::move(text));
        start = end;
    }
    // References follow document order, so for a repeated key the last protected value stays. One
    // that points outside either list is skipped.
    for (const KdbxProtectedValues::Ref& ref : values.refs) {
        if (ref.entry >= 0 && ref.entry < entries.size() && ref.value >= 0 && ref.value < revealed.size())
            setField(entries[ref.entry], ref.field, revealed[ref.value]);
    }
}
