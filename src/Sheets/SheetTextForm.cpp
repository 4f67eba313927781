/*
 * Turns sheets into lines of text and back. Writing goes tab by tab through LineOut: header,
 * settings, cells, row count, then the archive if it has rows, and the active tab last. Reading
 * collects each tab's lines in a TabState, and finishTab turns that into a SheetTab once the next
 * header or the end of the text is reached. Numbers from the text stay 64-bit and unchecked until
 * finishTab and buildRows clamp them, so range checks belong there. A text without a usable tab
 * header is read again as a single tab.
 */
#include "Sheets/SheetTextForm.h"

#include "Sheets/SheetJSONParts.h"
#include "Sheets/SheetText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// ---- Writing --------------------------------------------------------------------------------

void appendEscaped(QString& out, const QString& s, bool escapePipes)
{
    // The backslash must be escaped too, or a typed backslash followed by n would read back as a
    // line feed. Pipes matter only in tab headers; cell text is the last part of its line, so its
    // pipes can stay.
    for (QChar c : s) {
        if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n')) out += QLatin1String("\\n");
        else if (escapePipes && c == QLatin1Char('|')) out += QLatin1String("\\|");
        else out += c;
    }
}

QString widthText(double w)
{
    // Whole widths are written without a fraction, 100.0 as "100" and 62.5 as "62.5". The bound
    // lies just under 2^63, about 9.223e18, so the cast to qint64 cannot overflow.
    if (std::isfinite(w) && w == std::trunc(w) && std::fabs(w) < 9.2e18) return QString::number(qint64(w));
    return SheetText::shortestDouble(w);
}

QString base64(const QByteArray& json)
{
    return QString::fromLatin1(json.toBase64());
}

void appendInteger(QString& out, qint64 v)
{
    // Writes into the line directly, without a temporary QString for each number; 24 characters
    // hold any qint64.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += QLatin1String(buf, r.ptr - buf);
}

// The shortest text that reads back as the same double, as SheetText::shortestDouble writes it,
// without a text of its own per cell.
void appendDouble(QString& out, double d)
{
    // Leaves the spelling of nan and the infinities to shortestDouble; cNumber reads those words
    // back.
    if (!std::isfinite(d)) {
        out += SheetText::shortestDouble(d);
        return;
    }
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    const QLatin1String text(buf, r.ptr - buf);
    out += text;
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) out += QLatin1String(".0");
}

// Joins lines with line feeds, with none after the last one. The reference that line() returns is
// the whole text so far, so a line must be finished before the next one is started.
class LineOut {
public:
    // Starts a new line and gives the text to append it to.
    QString& line()
    {
        // Counting lines rather than testing for empty text keeps the separator right even when
        // the first line is empty.
        if (m_lines++ > 0) m_text += QLatin1Char('\n');
        return m_text;
    }
    void add(const QString& text) { line() += text; }
    void reserve(qsizetype n) { m_text.reserve(n); }
    // Moves the text out without resetting the count, so a LineOut serves for one text.
    QString take() { return std::move(m_text); }

private:
    QString m_text;
    qsizetype m_lines = 0;
};

// Writes one line per non-empty cell, such as "R:0|C:1|N:2.0" for the number 2 in the first row,
// second column. Cells beyond cols are not written, and empty ones leave no trace, which is why
// the caller adds the row count.
void writeCells(LineOut& out, const QList<SheetRow>& rows, int cols)
{
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const SheetRow& row = rows[r];
        const qsizetype n = std::min<qsizetype>(cols, row.size());
        for (qsizetype c = 0; c < n; ++c) {
            const SheetCellVal& cell = row[c];
            const SheetCellVal::Kind kind = cell.kind();
            if (kind == SheetCellVal::Kind::empty) continue;
            // Wrapped cells and formulas over several lines travel as their JSON; a cell without
            // a JSON form (a number that is not finite inside a wrapper) gets no line.
            const bool asJSON = kind == SheetCellVal::Kind::styled || kind == SheetCellVal::Kind::merge
                                || (kind == SheetCellVal::Kind::formula && cell.str().contains(QLatin1Char('\n')));
            std::optional<QByteArray> json;
            // Has to come before out.line(), which would already have begun a line for the skipped
            // cell.
            if (asJSON && !(json = SheetJSONParts::cellJSON(cell))) continue;

            QString& line = out.line();
            line += QLatin1String("R:");
            appendInteger(line, r);
            line += QLatin1String("|C:");
            appendInteger(line, c);
            if (json) {
                line += QLatin1String("|J:");
                line += QLatin1String(json->toBase64());
            } else if (kind == SheetCellVal::Kind::text) {
                line += QLatin1String("|T:");
                appendEscaped(line, cell.str(), false);
            } else if (kind == SheetCellVal::Kind::number) {
                line += QLatin1String("|N:");
                appendDouble(line, cell.num());
            } else {
                // A formula goes out raw, backslashes included, and readCellLine takes it back
                // without unescaping. That works only because formulas with a line feed took the
                // JSON branch.
                line += QLatin1String("|F:");
                line += cell.str();
            }
        }
    }
}

// Builds a line such as "META:cols=3|colW=100,100,62.5", followed by the optional settings that
// are present. The JSON parts are in Base64, whose alphabet has no pipe, so readMetaLine can split
// the line at every pipe.
QString metaLine(const SheetMeta& m)
{
    QString line = QStringLiteral("META:cols=") + QString::number(m.cols) + QStringLiteral("|colW=");
    for (qsizetype i = 0; i < m.colW.size(); ++i) {
        if (i) line += QLatin1Char(',');
        line += widthText(m.colW[i]);
    }
    auto addJSON = [&](const char* key, const std::optional<QByteArray>& json) {
        if (json) line += QLatin1Char('|') + QLatin1String(key) + base64(*json);
    };
    if (m.colCfg) addJSON("colCfg=B", SheetJSONParts::colCfgJSON(*m.colCfg));
    if (m.autoDate) addJSON("autoDate=B", SheetJSONParts::autoDateJSON(*m.autoDate));
    if (m.autoArchive) addJSON("autoArchive=B", SheetJSONParts::autoArchiveJSON(*m.autoArchive));
    // With positiveOnly a value of 0 or less gets no field, so the reader sees it as not set. Row
    // height and font size are written whatever their value.
    auto addInt = [&](const char* key, std::optional<int> v, bool positiveOnly) {
        if (v && (!positiveOnly || *v > 0)) line += QLatin1Char('|') + QLatin1String(key) + QLatin1Char('=') + QString::number(*v);
    };
    addInt("frozenRows", m.frozenRows, true);
    addInt("frozenCols", m.frozenCols, true);
    addInt("rowHeight", m.rowHeight, false);
    addInt("fontSize", m.fontSize, false);
    return line;
}

// ---- Reading --------------------------------------------------------------------------------

struct CellLine {
    // Position as the text claims it, possibly negative or huge; buildRows decides whether it is
    // inside the tab.
    qint64 row = 0;
    qint64 col = 0;
    SheetCellVal value;
};

// Everything read for the tab being built. Only finishing a tab resets it, so lines that come
// before any tab header count toward the next tab that opens.
struct TabState {
    // The id and name together mark an open tab: sheetFromText finishes a tab only when both are
    // set.
    std::optional<QString> id;
    std::optional<QString> name;
    // Used when no META line gives a readable column count.
    qint64 cols = 3;
    QList<double> colW;
    std::optional<QMap<QString, SheetColCfg>> colCfg;
    std::optional<SheetAutoDate> autoDate;
    std::optional<SheetAutoArchive> autoArchive;
    std::optional<qint64> frozenRows;
    std::optional<qint64> frozenCols;
    std::optional<qint64> rowHeight;
    std::optional<qint64> fontSize;
    QList<CellLine> cells;
    QList<CellLine> archived;
    // Counts from the ROWS and AROWS lines. They keep trailing empty rows, which have no cell
    // lines of their own.
    qint64 declaredRows = 0;
    qint64 declaredArchived = 0;
    // Set after ARCHIVE_START; cell lines then go to archived instead of cells.
    bool archiveMode = false;
};

// Reverses appendEscaped, and pipes must match the escapePipes it was written with. Unknown
// escapes and a lone backslash at the end are kept as they stand.
QString unescape(QStringView s, bool pipes)
{
    if (!s.contains(QLatin1Char('\\'))) return s.toString();
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c != QLatin1Char('\\') || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        const QChar n = s[i + 1];
        if (n == QLatin1Char('n')) out += QLatin1Char('\n');
        else if (n == QLatin1Char('\\')) out += QLatin1Char('\\');
        else if (n == QLatin1Char('|') && pipes) out += QLatin1Char('|');
        else {
            out += c;
            out += n;
        }
        // Skips the escaped character too. Otherwise the second of two backslashes would start an
        // escape of its own, and an escaped backslash before an n would become a line feed.
        ++i;
    }
    return out;
}

// Fields of a tab header; a backslash keeps the character after it in the field.
QList<QStringView> splitUnescapedPipes(QStringView s)
{
    // Splits "0|a\|b|Name" into "0", "a\|b" and "Name". The fields are views into the text and
    // still escaped, so the caller has to unescape them after splitting.
    QList<QStringView> fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\')) {
            ++i;
        } else if (s[i] == QLatin1Char('|')) {
            fields.append(s.mid(start, i - start));
            start = i + 1;
        }
    }
    fields.append(s.mid(std::min(start, s.size())));
    return fields;
}

std::optional<double> readDouble(QStringView s)
{
    return SheetText::cNumber(s);
}

std::optional<QByteArray> fromBase64(QStringView s)
{
    // Aborting on errors makes a damaged value fail as a whole instead of giving bytes decoded
    // from what is left of it.
    const auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return *r;
}

// Moves the view past the prefix only on a match, so a chain of tests can try one prefix after
// another on the same view.
bool takePrefix(QStringView& s, QLatin1String prefix)
{
    if (!s.startsWith(prefix)) return false;
    s = s.mid(prefix.size());
    return true;
}

// One "R:…|C:…|value" line, or nothing when it does not read.
std::optional<CellLine> readCellLine(QStringView line)
{
    // Only the first two pipes separate parts. In "R:0|C:1|T:a|b" the value is "T:a|b", and the
    // cell text comes out as "a|b".
    const qsizetype p1 = line.indexOf(QLatin1Char('|'));
    if (p1 < 0) return std::nullopt;
    const qsizetype p2 = line.indexOf(QLatin1Char('|'), p1 + 1);
    if (p2 < 0) return std::nullopt;
    QStringView rowPart = line.left(p1);
    QStringView colPart = line.mid(p1 + 1, p2 - p1 - 1);
    if (!takePrefix(rowPart, QLatin1String("R:")) || !takePrefix(colPart, QLatin1String("C:"))) return std::nullopt;
    const auto row = SheetText::cInteger(rowPart);
    const auto col = SheetText::cInteger(colPart);
    if (!row || !col) return std::nullopt;

    QStringView value = line.mid(p2 + 1);
    CellLine cell{*row, *col, {}};
    if (takePrefix(value, QLatin1String("T:"))) {
        cell.value = SheetCellVal::text(unescape(value, false));
    } else if (takePrefix(value, QLatin1String("N:"))) {
        const auto d = readDouble(value);
        if (!d) return std::nullopt;
        cell.value = SheetCellVal::number(*d);
    } else if (takePrefix(value, QLatin1String("F:"))) {
        cell.value = SheetCellVal::formula(value.toString());
    } else if (takePrefix(value, QLatin1String("J:"))) {
        const auto json = fromBase64(value);
        if (!json) return std::nullopt;
        auto v = SheetJSONParts::cellFromJSON(*json);
        if (!v) return std::nullopt;
        cell.value = *v;
    } else {
        return std::nullopt;
    }
    return cell;
}

// One META line; a field that does not read leaves what was there. The single-tab form reads
// no automation rules.
void readMetaLine(QStringView fields, TabState& st, bool withRules)
{
    // Fields may come in any order; when one is repeated, the last that reads wins, and unknown
    // ones are passed over.
    for (QStringView field : fields.tokenize(QLatin1Char('|'))) {
        QStringView v = field;
        if (takePrefix(v, QLatin1String("cols="))) {
            if (auto n = SheetText::cInteger(v)) st.cols = *n;
        } else if (takePrefix(v, QLatin1String("colW="))) {
            QList<double> widths;
            for (QStringView piece : v.tokenize(QLatin1Char(','))) {
                // A piece that does not read is left out: "100,x,80" gives 100 and 80, and with
                // three columns finishTab pads the list to 100, 80, 100.
                if (auto w = readDouble(piece)) widths.append(*w);
            }
            st.colW = widths;
        } else if (takePrefix(v, QLatin1String("colCfg=B"))) {
            if (auto json = fromBase64(v)) {
                if (auto cfg = SheetJSONParts::colCfgFromJSON(*json)) st.colCfg = cfg;
            }
        } else if (withRules && takePrefix(v, QLatin1String("autoDate=B"))) {
            if (auto json = fromBase64(v)) {
                if (auto rule = SheetJSONParts::autoDateFromJSON(*json)) st.autoDate = rule;
            }
        } else if (withRules && takePrefix(v, QLatin1String("autoArchive=B"))) {
            if (auto json = fromBase64(v)) {
                if (auto rule = SheetJSONParts::autoArchiveFromJSON(*json)) st.autoArchive = rule;
            }
        } else {
            // Maps each key to the TabState member it fills, so the integer settings share one
            // loop.
            const std::pair<QLatin1String, std::optional<qint64> TabState::*> ints[] = {
                {QLatin1String("frozenRows="), &TabState::frozenRows},
                {QLatin1String("frozenCols="), &TabState::frozenCols},
                {QLatin1String("rowHeight="), &TabState::rowHeight},
                {QLatin1String("fontSize="), &TabState::fontSize}};
            for (const auto& [key, member] : ints) {
                QStringView rest = field;
                if (!takePrefix(rest, key)) continue;
                if (auto n = SheetText::cInteger(rest)) st.*member = *n;
                break;
            }
        }
    }
}

std::optional<int> toInt(const std::optional<qint64>& v)
{
    if (!v) return std::nullopt;
    // Clamps before narrowing, so 5000000000 becomes 2147483647 instead of wrapping round.
    return int(std::clamp<qint64>(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Rows of `cols` cells, as many as declared or as the cells need (at least one), never more
// than `limit`; cells outside those bounds are dropped before anything is allocated for them.
QList<SheetRow> buildRows(const QList<CellLine>& cells, qint64 declared, int cols, int limit)
{
    // The same test serves for finding the highest row and for placing cells, so every index used
    // below lies within rows.
    auto inside = [&](const CellLine& c) { return c.row >= 0 && c.row < limit && c.col >= 0 && c.col < cols; };
    qint64 highest = -1;
    for (const CellLine& c : cells) {
        if (inside(c)) highest = std::max(highest, c.row);
    }
    // With 2 rows declared and a cell in row index 4 the count is 5; with nothing declared and no
    // cells it is 1. A huge claim stops at limit, and a negative one has no effect.
    const qint64 count = std::clamp<qint64>(std::max({declared, highest + 1, qint64(1)}), 1, limit);
    // Rows share one empty row until a cell is placed in them.
    const SheetRow empty(cols);
    QList<SheetRow> rows(count, empty);
    // Cells are placed in the order of their lines, so the last line for a position wins.
    for (const CellLine& c : cells) {
        if (inside(c)) rows[c.row][c.col] = c.value;
    }
    return rows;
}

SheetTab finishTab(const TabState& st, QString id, QString name)
{
    SheetTab tab;
    tab.id = std::move(id);
    tab.name = std::move(name);
    SheetMeta& m = tab.meta;
    // Must come first: the width padding and both buildRows calls below depend on the clamped
    // column count.
    m.cols = int(std::clamp<qint64>(st.cols, 1, SheetData::maxCols));
    m.colW = st.colW;
    while (m.colW.size() < m.cols) m.colW.append(100.0);
    m.colCfg = st.colCfg;
    m.autoDate = st.autoDate;
    m.autoArchive = st.autoArchive;
    m.frozenRows = toInt(st.frozenRows);
    m.frozenCols = toInt(st.frozenCols);
    m.rowHeight = toInt(st.rowHeight);
    m.fontSize = toInt(st.fontSize);
    m.holdStoredSizes();
    tab.data = buildRows(st.cells, st.declaredRows, m.cols, SheetData::maxRows);
    // Without a declared count or cell lines the archive stays unset, in line with the writer,
    // which leaves out an empty archive.
    if (st.declaredArchived > 0 || !st.archived.isEmpty())
        tab.archive = buildRows(st.archived, st.declaredArchived, m.cols, sheetTextMaxArchiveRows);
    return tab;
}

// The lines are views into text, which must outlive them. Only line feeds split, so a carriage
// return stays part of its line.
template <typename F> void forEachLine(const QString& text, F&& handle)
{
    for (QStringView line : QStringView(text).tokenize(QLatin1Char('\n'))) handle(line);
}

// Reads a text in which sheetFromText finished no tab. Every cell line counts as live data because
// archive markers are not recognised here, and the tab gets a new id and a fixed name.
SheetData readSingleTab(const QString& text)
{
    TabState st;
    forEachLine(text, [&](QStringView line) {
        QStringView rest = line;
        if (takePrefix(rest, QLatin1String("META:"))) {
            readMetaLine(rest, st, false);
        } else if (line.startsWith(QLatin1String("R:"))) {
            if (auto cell = readCellLine(line)) st.cells.append(*cell);
        } else if (takePrefix(rest, QLatin1String("ROWS:"))) {
            if (auto n = SheetText::cInteger(rest)) st.declaredRows = *n;
        }
    });
    SheetData sheet;
    sheet.tabs.append(finishTab(st, SheetData::newTabId(), QStringLiteral("Sheet 1")));
    return sheet;
}

}  // namespace

QString sheetToText(const QList<SheetTab>& tabs, int activeTabIdx)
{
    LineOut out;
    // Only an estimate, 16 characters for each possible cell, to spare reallocations while the
    // text grows.
    qsizetype cells = 0;
    for (const SheetTab& t : tabs) cells += t.data.size() * t.meta.cols;
    out.reserve(cells * 16);
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        const SheetTab& t = tabs[i];
        QString header = QStringLiteral("TAB:") + QString::number(i) + QLatin1Char('|');
        appendEscaped(header, t.id, true);
        header += QLatin1Char('|');
        appendEscaped(header, t.name, true);
        out.add(header);
        out.add(metaLine(t.meta));
        writeCells(out, t.data, t.meta.cols);
        out.add(QStringLiteral("ROWS:") + QString::number(t.data.size()));
        if (t.archive && !t.archive->isEmpty()) {
            out.add(QStringLiteral("ARCHIVE_START"));
            writeCells(out, *t.archive, t.meta.cols);
            out.add(QStringLiteral("AROWS:") + QString::number(t.archive->size()));
        }
    }
    out.add(QStringLiteral("ACTIVETAB:") + QString::number(activeTabIdx));
    return out.take();
}

QString sheetToText(const SheetData& sheet)
{
    return sheetToText(sheet.tabs, sheet.activeTabIdx);
}

// Dispatches each line by its prefix and passes over lines it does not know, such as conflict
// markers. Settings and cells gather in st until a tab is finished.
std::optional<SheetData> sheetFromText(const QString& text)
{
    QList<SheetTab> tabs;
    qint64 active = 0;
    TabState st;

    auto finish = [&] {
        // Without an open tab st is left alone, so lines read so far carry over to the next tab.
        if (st.id && st.name) {
            tabs.append(finishTab(st, *st.id, *st.name));
            st = TabState();
        }
    };

    forEachLine(text, [&](QStringView line) {
        QStringView rest = line;
        if (takePrefix(rest, QLatin1String("TAB:"))) {
            // The previous tab must be finished before its id and name are replaced.
            finish();
            const QList<QStringView> fields = splitUnescapedPipes(rest);
            st.id.reset();
            st.name.reset();
            // The fields are index, id and name. The index is not used, as tabs keep the order of
            // their headers; a header with fewer fields opens no tab.
            if (fields.size() >= 3) {
                st.id = unescape(fields[1], true);
                st.name = unescape(fields[2], true);
            }
            // finish() resets this only if a tab was open. An ARCHIVE_START before the first
            // header would otherwise send that tab's live cells to the archive.
            st.archiveMode = false;
        } else if (takePrefix(rest, QLatin1String("META:"))) {
            readMetaLine(rest, st, true);
        } else if (line == QLatin1String("ARCHIVE_START")) {
            st.archiveMode = true;
        } else if (line.startsWith(QLatin1String("R:"))) {
            if (auto cell = readCellLine(line)) (st.archiveMode ? st.archived : st.cells).append(*cell);
        } else if (takePrefix(rest, QLatin1String("ROWS:"))) {
            if (auto n = SheetText::cInteger(rest)) st.declaredRows = *n;
        } else if (takePrefix(rest, QLatin1String("AROWS:"))) {
            if (auto n = SheetText::cInteger(rest)) st.declaredArchived = *n;
        } else if (takePrefix(rest, QLatin1String("ACTIVETAB:"))) {
            if (auto n = SheetText::cInteger(rest)) active = *n;
        }
    });
    // The last tab has no header after it to finish it.
    finish();

    if (tabs.isEmpty()) return readSingleTab(text);
    SheetData sheet;
    sheet.tabs = tabs;
    sheet.makeTabIdsUnique();
    // An index past the last tab, such as 5 with two tabs, falls back to 0. The lower bound keeps
    // the cast to int from wrapping.
    sheet.activeTabIdx = active < tabs.size() ? int(std::max<qint64>(active, std::numeric_limits<int>::min())) : 0;
    return sheet;
}
