/*
 * Stores a list of rows as one byte buffer in which each key name appears once. The constructor
 * makes two passes: it numbers the keys, then writes the name list followed by each row with
 * numbers in place of names. unpack() reads the same sequence back into new maps. The write and
 * read functions mirror each other, so a change to the order or type of a field must be made on
 * both sides.
 */
#include "Net/PackedRows.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QStringList>

namespace {

// Every map key of the rows, numbered in first-use order.
void collectPackedRowKeys(const PlainMap& m, QHash<QString, quint32>& keys, QStringList& order);

void collectPackedRowValueKeys(const PlainValue& v, QHash<QString, quint32>& keys, QStringList& order)
{
    // Only arrays and maps can contain further keys; other kinds end the recursion.
    if (const PlainArray* a = v.arrayPtr()) {
        for (const PlainValue& e : *a) collectPackedRowValueKeys(e, keys, order);
    } else if (const PlainMap* m = v.mapPtr()) {
        collectPackedRowKeys(*m, keys, order);
    }
}

void collectPackedRowKeys(const PlainMap& m, QHash<QString, quint32>& keys, QStringList& order)
{
    for (const auto& [key, value] : m) {
        if (!keys.contains(key)) {
            // The number is the list size before the append, which makes it the name's index in
            // order. Rows {a, b} and {b, c} give a=0, b=1, c=2. Appending first would shift every
            // number by one.
            keys.insert(key, quint32(order.size()));
            order << key;
        }
        collectPackedRowValueKeys(value, keys, order);
    }
}

void writePackedRowMap(QDataStream& out, const PlainMap& m, const QHash<QString, quint32>& keys);

void writePackedRowValue(QDataStream& out, const PlainValue& v, const QHash<QString, quint32>& keys)
{
    // The kind goes first because the reader needs it to know which type follows. The values carry
    // no other marker, so reading a different width would displace everything after it.
    out << quint8(v.kind());
    switch (v.kind()) {
    case PlainValue::Kind::Null: break;
    case PlainValue::Kind::Bool: out << *v.boolPtr(); break;
    case PlainValue::Kind::Int: out << *v.intPtr(); break;
    case PlainValue::Kind::UInt: out << *v.uintPtr(); break;
    // With the stream's default precision a float is written as a double, and the reader's default
    // matches, so the value survives unchanged.
    case PlainValue::Kind::Float: out << *v.floatPtr(); break;
    case PlainValue::Kind::Double: out << *v.doublePtr(); break;
    case PlainValue::Kind::Text: out << *v.textPtr(); break;
    case PlainValue::Kind::Bytes: out << *v.bytesPtr(); break;
    case PlainValue::Kind::Array:
        out << quint64(v.arrayPtr()->size());
        for (const PlainValue& e : *v.arrayPtr()) writePackedRowValue(out, e, keys);
        break;
    case PlainValue::Kind::Map: writePackedRowMap(out, *v.mapPtr(), keys); break;
    // Of an opaque value only the type name is stored.
    case PlainValue::Kind::Opaque: out << v.opaquePtr()->typeName; break;
    }
}

void writePackedRowMap(QDataStream& out, const PlainMap& m, const QHash<QString, quint32>& keys)
{
    out << quint64(m.size());
    for (const auto& [key, value] : m) {
        // value() would return 0, the number of another key, for an unknown name. That cannot
        // happen because the constructor has collected the keys of all rows, nested ones included.
        // An entry {b: 3} with an Int takes 4 bytes for the number, 1 for the kind and 8 for the
        // value, however long the name is.
        out << keys.value(key);
        writePackedRowValue(out, value, keys);
    }
}

PlainMap readPackedRowMap(QDataStream& in, const QStringList& keys);

PlainValue readPackedRowValue(QDataStream& in, const QStringList& keys)
{
    quint8 kind = 0;
    in >> kind;
    switch (PlainValue::Kind(kind)) {
    case PlainValue::Kind::Null: return PlainValue();
    case PlainValue::Kind::Bool: { bool b = false; in >> b; return PlainValue(b); }
    case PlainValue::Kind::Int: { qint64 i = 0; in >> i; return PlainValue(i); }
    case PlainValue::Kind::UInt: { quint64 u = 0; in >> u; return PlainValue(u); }
    case PlainValue::Kind::Float: { float f = 0; in >> f; return PlainValue(f); }
    case PlainValue::Kind::Double: { double d = 0; in >> d; return PlainValue(d); }
    case PlainValue::Kind::Text: { QString t; in >> t; return PlainValue(std::move(t)); }
    case PlainValue::Kind::Bytes: { QByteArray b; in >> b; return PlainValue(std::move(b)); }
    case PlainValue::Kind::Array: {
        quint64 n = 0;
        in >> n;
        PlainArray a;
        // The count comes from the bytes written by the constructor, so it matches the elements
        // that follow.
        a.reserve(size_t(n));
        for (quint64 i = 0; i < n; ++i) a.push_back(readPackedRowValue(in, keys));
        return PlainValue(std::move(a));
    }
    case PlainValue::Kind::Map: return PlainValue(readPackedRowMap(in, keys));
    case PlainValue::Kind::Opaque: { PlainOpaque o; in >> o.typeName; return PlainValue(o); }
    }
    // Reached only by a kind number outside the enum, which reads as Null.
    return PlainValue();
}

PlainMap readPackedRowMap(QDataStream& in, const QStringList& keys)
{
    quint64 n = 0;
    in >> n;
    PlainMap m;
    for (quint64 i = 0; i < n; ++i) {
        quint32 key = 0;
        in >> key;
        // Read into a local first: the stream holds number then value, and a nested map consumes
        // its own entries before this one is inserted.
        PlainValue value = readPackedRowValue(in, keys);
        // Written in key order: each entry goes in at the end.
        m.emplace_hint(m.end(), keys.at(key), std::move(value));
    }
    return m;
}

}  // namespace

PackedRows::PackedRows(const Rows& rows) : m_count(qsizetype(rows.size()))
{
    QHash<QString, quint32> keys;
    QStringList order;
    // This pass must finish before writing starts, since the name list stands at the front of the
    // buffer and the reader needs it for the first row.
    for (const PlainMap& row : rows) collectPackedRowKeys(row, keys, order);
    QDataStream out(&m_bytes, QIODevice::WriteOnly);
    // unpack() sets the same version; different ones could encode the same types differently.
    out.setVersion(QDataStream::Qt_6_0);
    out << order;
    for (const PlainMap& row : rows) writePackedRowMap(out, row, keys);
    // The buffer grew while writing; its spare capacity is given back because nothing is appended
    // later.
    m_bytes.squeeze();
}

// Leaves the buffer untouched, so it can be called repeatedly and builds new rows each time. The
// number of rows comes from m_count, as the bytes do not contain it; for an empty list only the
// empty name list is read.
PackedRows::Rows PackedRows::unpack() const
{
    Rows rows;
    rows.reserve(size_t(m_count));
    QDataStream in(m_bytes);
    in.setVersion(QDataStream::Qt_6_0);
    QStringList keys;
    in >> keys;
    for (qsizetype i = 0; i < m_count; ++i) rows.push_back(readPackedRowMap(in, keys));
    return rows;
}
