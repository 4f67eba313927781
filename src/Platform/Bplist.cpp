/*
 * Reads and writes binary property lists. Reading checks the trailer at the end of the input, then
 * starts at the top object and follows references through the offset table to marker bytes, whose
 * high four bits give the type and low four a size or count. The first error is kept and ends the
 * whole read. Writing takes two steps: collect() numbers the values in a flat list, then encode()
 * writes them in that order, followed by the offset table and the trailer. Both directions apply
 * the same depth limit.
 */
#include "Platform/Bplist.h"


#include <cstring>
#include <limits>

namespace {

constexpr qint64 trailerSize = 32;
constexpr char magic[] = "bplist00";

// ---------------------------------------------------------------------------------------------
// Reader

class Reader {
public:
    // Only a pointer to the bytes is kept, so the array must outlive the reader.
    explicit Reader(const QByteArray& bytes) : m_data(reinterpret_cast<const quint8*>(bytes.constData())),
                                               m_size(bytes.size()) {}

    Bplist::ReadResult run()
    {
        Bplist::ReadResult r;
        // The least input is 41 bytes: 8 of header, 1 of object and 32 of trailer. This also makes
        // the trailer pointer below valid.
        if (m_size < 8 + trailerSize + 1)
            return fail("input too short for a binary property list");
        if (std::memcmp(m_data, magic, 8) != 0)
            return fail("not a binary property list (bad header)");
        const quint8* t = m_data + m_size - trailerSize;
        m_offsetSize = t[6];
        m_refSize = t[7];
        const quint64 numObjects = be(t + 8, 8);
        const quint64 top = be(t + 16, 8);
        const quint64 tableOffset = be(t + 24, 8);
        m_end = quint64(m_size - trailerSize);
        // Later steps divide by these sizes, shift by them and pass them to be(), whose result
        // holds eight bytes at most.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return fail("invalid offset or reference size in trailer");
        if (numObjects == 0 || top >= numObjects)
            return fail("invalid object count or top object in trailer");
        if (tableOffset < 8 || tableOffset > m_end)
            return fail("offset table outside the input");
        // Overflow-safe: numObjects * offsetSize must fit between the table start and the trailer.
        if (numObjects > (m_end - tableOffset) / m_offsetSize)
            return fail("offset table larger than the input");
        // One-byte references can name 1 << 8 = 256 objects. Size 8 is left out because shifting a
        // 64-bit value by 64 is undefined.
        if (m_refSize < 8 && numObjects > (quint64(1) << (8 * m_refSize)))
            return fail("more objects than the reference size can address");
        m_numObjects = numObjects;
        m_tableOffset = tableOffset;
        // The count has been checked against the table's room by now, so this allocation stays in
        // proportion to the input.
        m_onPath.assign(numObjects, false);
        auto v = object(top, 0);
        if (!v)
            return fail(m_error);
        r.value = std::move(v);
        return r;
    }

private:
    Bplist::ReadResult fail(const QString& e) { return {std::nullopt, e}; }

    static quint64 be(const quint8* p, int n)
    {
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // Keeps the first message only, so the innermost cause survives while the callers unwind. The
    // result is false so that a caller can report and fail in one statement.
    bool err(const QString& e)
    {
        if (m_error.isEmpty())
            m_error = e;
        return false;
    }

    // True when [pos, pos + len) lies inside the object area (before the trailer).
    bool fits(quint64 pos, quint64 len) const { return pos <= m_end && len <= m_end - pos; }

    // Turns an object number into its position. The product cannot overflow, since ref is below
    // the count and run() has fitted the whole table before the trailer. On success the marker
    // byte at out can be read without a further check.
    bool offsetOf(quint64 ref, quint64& out)
    {
        if (ref >= m_numObjects)
            return err(QStringLiteral("object reference out of range"));
        out = be(m_data + m_tableOffset + ref * m_offsetSize, m_offsetSize);
        if (out < 8 || out >= m_end)
            return err(QStringLiteral("object offset outside the input"));
        return true;
    }

    // Reads an integer object at pos (used for long counts); non-negative only.
    bool countInt(quint64 pos, quint64& value, quint64& after)
    {
        if (!fits(pos, 1))
            return err(QStringLiteral("truncated count"));
        const quint8 m = m_data[pos];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3)
            return err(QStringLiteral("invalid count marker"));
        // The low bits are the power of two of the length. The bytes 11 01 00 mean two bytes with
        // value 256, and after becomes pos + 3.
        const int n = 1 << (m & 0x0F);
        if (!fits(pos + 1, quint64(n)))
            return err(QStringLiteral("truncated count"));
        value = be(m_data + pos + 1, n);
        // Only the eight-byte form is signed, so only there does a set top bit mean a negative
        // number.
        if (n == 8 && value > quint64(std::numeric_limits<qint64>::max()))
            return err(QStringLiteral("negative count"));
        after = pos + 1 + quint64(n);
        return true;
    }

    // Gives the element count and the position where the contents begin. Counts up to 14 sit in
    // the marker: 0x5C is a string of 12 characters starting at pos + 1. A low half of 15 means
    // that an integer object with the count follows.
    bool count(quint64 pos, quint8 marker, quint64& value, quint64& after)
    {
        if ((marker & 0x0F) != 0x0F) {
            value = marker & 0x0F;
            after = pos + 1;
            return true;
        }
        return countInt(pos + 1, value, after);
    }

    // Decodes one object and, by recursion, everything below it. An object named from several
    // places is decoded anew each time. An empty result always comes with a message set through
    // err().
    std::optional<BplistValue> object(quint64 ref, int depth)
    {
        // Bounds the recursion, and with it the use of the stack. The top object has depth 0, so
        // maxDepth itself is still accepted.
        if (depth > Bplist::maxDepth) {
            err(QStringLiteral("nesting deeper than %1").arg(Bplist::maxDepth));
            return std::nullopt;
        }
        // Repeated references can multiply the work without any cycle: when each array names the
        // next one twice, 20 levels lead to 2^20 = 1048576 visits of the last object. The depth
        // limit alone would not stop that.
        if (++m_visits > Bplist::maxVisits) {
            err(QStringLiteral("more than %1 objects visited").arg(Bplist::maxVisits));
            return std::nullopt;
        }
        quint64 pos = 0;
        if (!offsetOf(ref, pos))
            return std::nullopt;
        const quint8 marker = m_data[pos];
        const quint8 type = marker >> 4;
        switch (type) {
        case 0x0:
            if (marker == 0x08)
                return BplistValue(false);
            if (marker == 0x09)
                return BplistValue(true);
            err(QStringLiteral("unsupported object type"));
            return std::nullopt;
        case 0x1: {
            const int lg = marker & 0x0F;
            if (lg > 4) {
                err(QStringLiteral("invalid integer size"));
                return std::nullopt;
            }
            const int n = 1 << lg;
            if (!fits(pos + 1, quint64(n))) {
                err(QStringLiteral("truncated integer"));
                return std::nullopt;
            }
            if (n == 16) {
                // 128-bit form: accepted when the value fits in 64 signed bits.
                const quint64 hi = be(m_data + pos + 1, 8);
                const quint64 lo = be(m_data + pos + 9, 8);
                // The upper half must only repeat the sign of the lower one: all ones for a
                // negative value, else zero. An upper half of zero with a lower half of all ones
                // is 2^64 - 1, which is refused and not read as -1.
                const bool neg = qint64(lo) < 0;
                if (hi != (neg ? ~quint64(0) : 0)) {
                    err(QStringLiteral("integer out of range"));
                    return std::nullopt;
                }
                return BplistValue(qint64(lo));
            }
            const quint64 v = be(m_data + pos + 1, n);
            // 1, 2 and 4 byte integers are unsigned; 8 byte ones are two's complement.
            return BplistValue(qint64(v));
        }
        case 0x2: {
            const int lg = marker & 0x0F;
            if (lg != 2 && lg != 3) {
                err(QStringLiteral("invalid real size"));
                return std::nullopt;
            }
            const int n = 1 << lg;
            if (!fits(pos + 1, quint64(n))) {
                err(QStringLiteral("truncated real"));
                return std::nullopt;
            }
            const quint64 bits = be(m_data + pos + 1, n);
            if (n == 4) {
                // be() has already put the bytes in order, so the bit pattern is copied as it
                // stands; a cast would convert the integer's value instead.
                const quint32 b32 = quint32(bits);
                float f;
                std::memcpy(&f, &b32, 4);
                return BplistValue(double(f));
            }
            double d;
            std::memcpy(&d, &bits, 8);
            return BplistValue(d);
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            quint64 n = 0, start = 0;
            if (!count(pos, marker, n, start))
                return std::nullopt;
            // The count of a UTF-16 string is in two-byte units, not in bytes.
            const quint64 unit = type == 0x6 ? 2 : 1;
            // The division comes first so that n * unit cannot wrap around and slip through
            // fits().
            if (n > m_end / unit || !fits(start, n * unit)) {
                err(QStringLiteral("data or string longer than the input"));
                return std::nullopt;
            }
            // QByteArray and QString copy from here, so the result does not depend on the input
            // staying alive.
            const char* p = reinterpret_cast<const char*>(m_data + start);
            if (type == 0x4)
                return BplistValue(QByteArray(p, qsizetype(n)));
            if (type == 0x5) {
                for (quint64 i = 0; i < n; ++i)
                    if (quint8(p[i]) >= 0x80) {
                        err(QStringLiteral("non-ASCII byte in an ASCII string"));
                        return std::nullopt;
                    }
                return BplistValue(QString::fromLatin1(p, qsizetype(n)));
            }
            // The units are stored high byte first and are put together one by one. A surrogate
            // pair counts as two units; a lone half is refused by the check below.
            QString s(qsizetype(n), Qt::Uninitialized);
            for (quint64 i = 0; i < n; ++i)
                s[qsizetype(i)] = QChar(char16_t(be(m_data + start + 2 * i, 2)));
            if (!s.isValidUtf16()) {
                err(QStringLiteral("invalid UTF-16 string"));
                return std::nullopt;
            }
            return BplistValue(s);
        }
        case 0xA:
        case 0xD: {
            quint64 n = 0, start = 0;
            if (!count(pos, marker, n, start))
                return std::nullopt;
            // A dictionary holds n key references followed by n value references.
            const quint64 refsPer = type == 0xD ? 2 : 1;
            // Besides guarding the product against overflow, this bounds n before the array
            // reserves room for it.
            if (n > m_end / (refsPer * m_refSize) || !fits(start, n * refsPer * m_refSize)) {
                err(QStringLiteral("container larger than the input"));
                return std::nullopt;
            }
            // Only containers between the top object and this one are marked, so an array may
            // appear twice side by side but not inside itself.
            if (m_onPath[ref]) {
                err(QStringLiteral("object contains itself"));
                return std::nullopt;
            }
            m_onPath[ref] = true;
            std::optional<BplistValue> result;
            if (type == 0xA) {
                BplistArray arr;
                arr.reserve(n);
                bool ok = true;
                for (quint64 i = 0; i < n && ok; ++i) {
                    auto child = object(be(m_data + start + i * m_refSize, m_refSize), depth + 1);
                    if (!child)
                        ok = false;
                    else
                        arr.push_back(std::move(*child));
                }
                if (ok)
                    result = BplistValue(std::move(arr));
            } else {
                BplistDict dict;
                bool ok = true;
                for (quint64 i = 0; i < n && ok; ++i) {
                    auto key = object(be(m_data + start + i * m_refSize, m_refSize), depth + 1);
                    if (!key) {
                        ok = false;
                        break;
                    }
                    if (!key->stringPtr()) {
                        // err() returns false, so this records the message and stops the loop's
                        // success in one step.
                        ok = err(QStringLiteral("dictionary key is not a string"));
                        break;
                    }
                    // The value's reference lies n places after its key's: with three pairs, key 0
                    // is reference 0 and its value reference 3.
                    auto val = object(be(m_data + start + (n + i) * m_refSize, m_refSize), depth + 1);
                    if (!val) {
                        ok = false;
                        break;
                    }
                    // emplace() leaves an existing entry alone, so without this test a repeated
                    // key would silently lose its second value.
                    if (!dict.emplace(*key->stringPtr(), std::move(*val)).second)
                        ok = err(QStringLiteral("duplicate dictionary key"));
                }
                if (ok)
                    result = BplistValue(std::move(dict));
            }
            // Failures reach this line too, because the loops leave through ok and not by
            // returning. The mark must go so that a later sibling can name the same object.
            m_onPath[ref] = false;
            return result;
        }
        // Other types, dates among them, fail the whole read; they are not skipped.
        default:
            err(QStringLiteral("unsupported object type"));
            return std::nullopt;
        }
    }

    const quint8* m_data;
    qint64 m_size;
    // Start of the trailer, and the upper bound for what fits() accepts.
    quint64 m_end = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_numObjects = 0;
    quint64 m_tableOffset = 0;
    // Counts over the whole read and is not reduced when an object is finished.
    qint64 m_visits = 0;
    // Indexed by object number; true while that container is being decoded.
    std::vector<bool> m_onPath;
    QString m_error;
};

// ---------------------------------------------------------------------------------------------
// Writer

struct Obj {
    // Points into the tree passed to write(), which must stay unchanged until encode() is done.
    const BplistValue* value = nullptr;  // scalar or container
    QString key;                         // for key objects (value == nullptr)
    std::vector<quint64> children;       // arrays: elements; dicts: keys then values
};

// Works once: collect() on the root, then encode(). An object's place in m_objs is the number by
// which references name it.
class Writer {
public:
    // Adds v and all below it, and sets index to the number of v. The array [true, 5] becomes
    // objects 0, 1 and 2, with children 1 and 2 in object 0. Equal values are not shared. On false
    // the list is left half filled and must not be encoded.
    bool collect(const BplistValue& v, int depth, quint64& index)
    {
        if (depth > Bplist::maxDepth)
            return false;
        index = m_objs.size();
        m_objs.push_back({&v, {}, {}});
        if (const auto* arr = v.arrayPtr()) {
            std::vector<quint64> kids;
            for (const auto& e : *arr) {
                quint64 k = 0;
                if (!collect(e, depth + 1, k))
                    return false;
                kids.push_back(k);
            }
            // The entry is looked up by index after the loop, since the recursion grows m_objs and
            // may move its elements.
            m_objs[index].children = std::move(kids);
        } else if (const auto* dict = v.dictPtr()) {
            std::vector<quint64> keys, vals;
            // All keys are numbered before the first value: for two pairs of plain values in
            // object 0, the keys are 1 and 2 and the values 3 and 4. Both loops walk the
            // dictionary in the same order, which keeps each key with its value.
            for (const auto& [k, e] : *dict) {
                keys.push_back(m_objs.size());
                m_objs.push_back({nullptr, k, {}});
            }
            for (const auto& [k, e] : *dict) {
                quint64 c = 0;
                if (!collect(e, depth + 1, c))
                    return false;
                vals.push_back(c);
            }
            keys.insert(keys.end(), vals.begin(), vals.end());
            m_objs[index].children = std::move(keys);
        }
        return true;
    }

    QByteArray encode()
    {
        QByteArray out(magic, 8);
        const quint64 n = m_objs.size();
        // 300 objects, for example, need two-byte references. The width goes into the trailer,
        // where the reader picks it up.
        const int refSize = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : 4;
        std::vector<quint64> offsets;
        offsets.reserve(n);
        for (const Obj& o : m_objs) {
            offsets.push_back(quint64(out.size()));
            if (!o.value) {
                string(out, o.key);
                continue;
            }
            const BplistValue& v = *o.value;
            if (const bool* b = v.boolPtr()) {
                out.append(char(*b ? 0x09 : 0x08));
            } else if (const qint64* i = v.intPtr()) {
                integer(out, *i);
            } else if (const double* d = v.realPtr()) {
                quint64 bits;
                std::memcpy(&bits, d, 8);
                out.append(char(0x23));
                putBe(out, bits, 8);
            } else if (const QString* s = v.stringPtr()) {
                string(out, *s);
            } else if (const QByteArray* data = v.dataPtr()) {
                header(out, 0x4, quint64(data->size()));
                out.append(*data);
            } else {
                const bool isDict = v.dictPtr() != nullptr;
                // The children hold keys and values, while the header counts pairs.
                const quint64 count = isDict ? o.children.size() / 2 : o.children.size();
                header(out, isDict ? 0xD : 0xA, count);
                for (quint64 c : o.children)
                    putBe(out, c, refSize);
            }
        }
        const quint64 tableOffset = quint64(out.size());
        // The table starts after the last object, so a width that holds its position holds each
        // object's offset as well.
        const int offSize = tableOffset <= 0xFF ? 1 : tableOffset <= 0xFFFF ? 2 : tableOffset <= 0xFFFFFFFFull ? 4 : 8;
        for (quint64 off : offsets)
            putBe(out, off, offSize);
        // Six zero bytes, two sizes and three eight-byte numbers make up the 32 bytes of
        // trailerSize.
        out.append(QByteArray(6, '\0'));
        out.append(char(offSize));
        out.append(char(refSize));
        putBe(out, n, 8);
        // The top object is number 0, because the root is collected first.
        putBe(out, 0, 8);
        putBe(out, tableOffset, 8);
        return out;
    }

private:
    // Writes the high byte first. Bits above n bytes are dropped, so the caller has to choose a
    // wide enough n.
    static void putBe(QByteArray& out, quint64 v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xFF));
    }
    // Uses the shortest form that the reader gives back unchanged: 200 becomes 10 C8 and 300
    // becomes 11 01 2C. Shorter forms are read as unsigned, so a negative number takes all eight
    // bytes.
    static void integer(QByteArray& out, qint64 v)
    {
        if (v < 0) {
            out.append(char(0x13));
            putBe(out, quint64(v), 8);
        } else if (v <= 0xFF) {
            out.append(char(0x10));
            putBe(out, quint64(v), 1);
        } else if (v <= 0xFFFF) {
            out.append(char(0x11));
            putBe(out, quint64(v), 2);
        } else if (v <= 0xFFFFFFFFll) {
            out.append(char(0x12));
            putBe(out, quint64(v), 4);
        } else {
            out.append(char(0x13));
            putBe(out, quint64(v), 8);
        }
    }
    // An array of 14 elements gets the single byte AE. With 15 it gets AF and then the integer 10
    // 0F, because a low half of 15 announces a separate count.
    static void header(QByteArray& out, int type, quint64 count)
    {
        if (count < 15) {
            out.append(char((type << 4) | int(count)));
        } else {
            out.append(char((type << 4) | 0x0F));
            integer(out, qint64(count));
        }
    }
    // A single character outside ASCII moves the whole string to UTF-16, since the reader refuses
    // such bytes in the short form. The size counts UTF-16 units in both forms: "é" becomes 61 00
    // E9.
    static void string(QByteArray& out, const QString& s)
    {
        bool ascii = true;
        for (QChar c : s)
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) {
            header(out, 0x5, quint64(s.size()));
            out.append(s.toLatin1());
        } else {
            header(out, 0x6, quint64(s.size()));
            for (QChar c : s)
                putBe(out, c.unicode(), 2);
        }
    }

    std::vector<Obj> m_objs;
};

}  // namespace

namespace Bplist {

ReadResult read(const QByteArray& bytes)
{
    return Reader(bytes).run();
}

// Gives nothing only when the value is nested deeper than maxDepth, the limit at which read()
// would refuse it too.
std::optional<QByteArray> write(const BplistValue& value)
{
    Writer w;
    quint64 top = 0;
    if (!w.collect(value, 0, top))
        return std::nullopt;
    return w.encode();
}

}  // namespace Bplist
