#pragma once

// The renderer's output before it becomes a text document: the rendered characters and, over
// them, runs of attributes. Tests read it without widgets; MdDocument turns it into a
// QTextDocument. Positions are UTF-16 offsets into `text`, the same units the reading view uses
// for its checkbox, secret and search ranges.

#include <QColor>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

enum class MdFontRole : std::uint8_t {
    none,         // no font given ("\n" between blocks)
    body,         // system 16
    bodyItalic,   // italic form of the body font
    bold,         // bold system 16
    h1, h2, h3, h4, h5, h6,
    code,         // monospaced 14
    checkbox,     // system 18
    spacer6,      // system 6: the spacer of an empty line
    spacer2,      // system 2: the spacer after a closed code block
    rule,         // system 10
    tableHeader,  // bold 15
    tableBody,    // system 15
};

enum class MdParaRole : std::uint8_t {
    none,
    base,       // paragraph spacing 6
    code,       // spacing 0, indents 10 / 10 / -10
    rule,       // centred
    tableCell,  // the cell's own block
};

enum class MdAttachment : std::uint8_t { none, checkmark, eye, eyeSlash };

struct MdAttrs {
    MdFontRole font = MdFontRole::none;
    MdParaRole para = MdParaRole::none;
    MdAttachment attachment = MdAttachment::none;
    bool underline = false;
    bool strike = false;
    bool codeBlock = false;
    bool inlineCode = false;
    std::int8_t checkboxChecked = -1;  // "mdCheckboxChecked": -1 absent, 0 false, 1 true
    int srcLine = -1;                  // "mdSrcLine"
    int checkboxLine = -1;             // "mdCheckboxLine"
    int secret = -1;                   // "mdSecret": index into MdStyledText::secretValues
    int secretIdx = -1;                // "mdSecretIdx"
    int eye = -1;                      // "mdEye"
    int table = -1;                    // table cell: index into MdStyledText::tables
    int row = -1;
    int col = -1;
    QColor fg;                // invalid: absent
    QColor bg;
    QColor strikeColor;
    QColor codeBlockBg;       // "codeBlockBg"
    QColor codeBlockBorder;   // "codeBlockBorder"
    QColor inlineCodeBorder;  // "inlineCodeBorder"
    QString link;             // the URL of a link, empty when none

    friend bool operator==(const MdAttrs&, const MdAttrs&) = default;
};

struct MdTableLayout {
    int columns = 0;
    int rows = 0;
    std::vector<double> widths;  // content width of each column, points
    QColor border;
    QColor headerBg;
};

struct MdRange {
    int location = 0;
    int length = 0;
    int end() const { return location + length; }
    bool contains(int pos) const { return pos >= location && pos < end(); }
    friend bool operator==(const MdRange&, const MdRange&) = default;
};

class MdStyledText {
public:
    struct Run {
        int start = 0;
        quint32 id = 0;  // index into the attribute pool
    };

    MdStyledText();

    const QString& text() const { return m_text; }
    int length() const { return int(m_text.size()); }
    const std::vector<Run>& runs() const { return m_runs; }
    // End of run i (the start of the next one, or the length).
    int runEnd(size_t i) const { return i + 1 < m_runs.size() ? m_runs[i + 1].start : length(); }
    const MdAttrs& runAttrs(size_t i) const { return m_pool->attrs[m_runs[i].id]; }

    std::vector<QString> secretValues;
    std::vector<MdTableLayout> tables;

    void append(QStringView s, const MdAttrs& attrs);
    void append(QChar c, const MdAttrs& attrs) { append(QStringView(&c, 1), attrs); }
    void append(const char16_t* s, const MdAttrs& attrs) { append(QStringView(s), attrs); }
    void append(const QString& s, const MdAttrs& attrs) { append(QStringView(s), attrs); }

    // Changes the attributes of every character in [from, from + len), splitting runs at the
    // range's edges.
    void modify(int from, int len, const std::function<void(MdAttrs&)>& change);
    // `modify` for many ranges at once, in one pass over the runs: `change` gets the index of the
    // range and the attributes of each character in it, range by range in the given order (where
    // ranges overlap, the later change sees the earlier one).
    void modifyEach(const std::vector<MdRange>& ranges, const std::function<void(size_t, MdAttrs&)>& change);
    // The attributes at a position and the run that holds it.
    const MdAttrs& attrsAt(int pos, MdRange* run = nullptr) const;
    // Maximal ranges over which `key` gives one value; `key` maps attributes to an int, and
    // ranges whose value is `absent` are skipped.
    void enumerate(const std::function<int(const MdAttrs&)>& key, int absent,
                   const std::function<void(MdRange, int)>& visit) const;
    // The longest range around `pos` over which `key` keeps its value at `pos`.
    MdRange longestRange(int pos, const std::function<int(const MdAttrs&)>& key) const;
    // Replaces the characters of `range` by `with` (its runs, secret values and tables are not
    // merged: secret indices in `with` must already refer to this text's list).
    void replace(MdRange range, const MdStyledText& with);

    // An empty text that shares this one's attributes, secret values and tables; runs of this
    // text can be appended to it by id.
    MdStyledText emptySibling() const;
    void appendRun(QStringView s, quint32 id);
    // Changes the attributes of every run in place, without splitting: `change` gets the run's
    // start and its attributes. Runs that share attributes are changed once.
    void changeEveryRun(const std::function<void(int start, MdAttrs&)>& change, bool sameForSameAttrs);
    void reserve(qsizetype characters, size_t runs);

    // Consecutive runs with equal attributes merged: (text, attributes) in order. For tests and
    // the document builder.
    std::vector<std::pair<QString, MdAttrs>> segments() const;

private:
    size_t runIndexAt(int pos) const;
    void splitAt(int pos);
    // Equal attributes share one pool entry, so runs stay small and compare by id.
    quint32 intern(const MdAttrs& attrs);

    QString m_text;
    std::vector<Run> m_runs;
    // The pool only grows and its entries never change, so texts copied from one another can
    // share it.
    struct Pool {
        std::deque<MdAttrs> attrs;
        std::unordered_multimap<size_t, quint32> index;
    };
    explicit MdStyledText(std::shared_ptr<Pool> pool) : m_pool(std::move(pool)) {}
    std::shared_ptr<Pool> m_pool;
};
