#pragma once

// A list of decoded rows kept as one compact block of bytes, for a list that is held long and
// read seldom (the server client's cached full list). As maps, 10,000 rows cost some 13 MiB of
// tree nodes; packed, a few MiB in one allocation. Unpacking gives back rows equal to those
// packed, value kinds included (signed and unsigned integers, float and double, null and empty
// texts), with each map key made once and shared by every row that uses it.

#include "Packages/Tervin/PlainValue.h"

#include <QByteArray>

#include <vector>

class PackedRows {
public:
    using Rows = std::vector<PlainMap>;

    PackedRows() = default;
    explicit PackedRows(const Rows& rows);

    Rows unpack() const;
    qsizetype rowCount() const { return m_count; }
    qsizetype byteSize() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
    qsizetype m_count = 0;
};
