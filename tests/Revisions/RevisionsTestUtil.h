#pragma once

// Helpers shared by the revision tests: slash-separated line texts for case tables, printers
// for readable failures, and generators of awkward texts for the property tests.

#include "Revisions/Diff.h"
#include "Revisions/LineDiff.h"

#include "TestSupport.h"

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <ostream>
#include <random>

namespace revtest {

// "a/b/c" is the text of the three lines a, b and c; "a/" is a followed by a line feed.
inline QString T(const char* slashed)
{
    return QString::fromUtf8(slashed).replace(u'/', u'\n');
}

// Lines that stress the line model: empty lines, carriage returns, characters outside the
// basic plane, combining marks, both spellings of one accented letter, and texts that look
// like patch syntax.
inline const QStringList& awkwardLines()
{
    static const QStringList lines = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("b"),
        QStringLiteral("a\r"),
        QStringLiteral("\r"),
        QString::fromUtf8("\xc3\xa9"),          // é precomposed
        QString::fromUtf8("e\xcc\x81"),         // e + combining acute
        QString::fromUtf8("\xf0\x9d\x84\x9e"),  // U+1D11E, outside the basic plane
        QString::fromUtf8("x\xcc\x81\xcc\xa7"),
        QStringLiteral(" indented"),
        QStringLiteral("-dash"),
        QStringLiteral("+plus"),
        QStringLiteral("@@ -1,1 +1,1 @@"),
        QStringLiteral("<<<<<<< LOCAL"),
        QStringLiteral("tab\there"),
    };
    return lines;
}

inline QString randomText(std::mt19937& rng, int maxLines)
{
    const QStringList& pool = awkwardLines();
    const int count = int(rng() % unsigned(maxLines + 1));
    QStringList lines;
    for (int i = 0; i < count; ++i) lines.append(pool[int(rng() % unsigned(pool.size()))]);
    QString text = lines.join(u'\n');
    if (rng() % 3 == 0) text += u'\n';
    if (rng() % 4 == 0) text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

// A variation of `text`: some lines replaced, deleted or inserted, sometimes a trailing line
// feed added or removed.
inline QString mutate(std::mt19937& rng, const QString& text)
{
    const QStringList& pool = awkwardLines();
    QStringList lines = text.split(u'\n');
    const int edits = int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        const int at = int(rng() % unsigned(lines.size() + 1));
        switch (rng() % 3) {
        case 0:
            lines.insert(at, pool[int(rng() % unsigned(pool.size()))]);
            break;
        case 1:
            if (at < lines.size()) lines.removeAt(at);
            break;
        default:
            if (at < lines.size()) lines[at] = pool[int(rng() % unsigned(pool.size()))];
            break;
        }
    }
    QString out = lines.join(u'\n');
    if (rng() % 5 == 0) out += u'\n';
    return out;
}

}  // namespace revtest

inline std::ostream& operator<<(std::ostream& os, DiffChangeType type)
{
    switch (type) {
    case DiffChangeType::equal: return os << "equal";
    case DiffChangeType::insert: return os << "insert";
    case DiffChangeType::delete_: return os << "delete";
    }
    return os;
}

inline std::ostream& operator<<(std::ostream& os, const DiffChange& c)
{
    return os << c.type << "(" << c.text.toStdString() << ")";
}

inline std::ostream& operator<<(std::ostream& os, const CharDiffSegment& s)
{
    return os << s.type << "[" << s.text.toStdString() << "]";
}

inline std::ostream& operator<<(std::ostream& os, const CharDiffLine& l)
{
    os << l.lineType << "{";
    for (const auto& s : l.segments) os << s << " ";
    return os << "}";
}

inline std::ostream& operator<<(std::ostream& os, const LineDiff::Op& op)
{
    const char* kind = op.kind == LineDiff::Op::Kind::equal ? " " : op.kind == LineDiff::Op::Kind::delete_ ? "-" : "+";
    return os << kind << op.line.toStdString();
}
