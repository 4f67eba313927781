/*
 * Builds tables and rules as styled text, then applies two later passes over the whole text:
 * masking secrets and marking search matches. Table cells are written one after another, each
 * tagged with its table, row and column. `maskSecrets` swaps each secret for a chip with icons,
 * which moves the text behind it, and returns ranges measured in the new text. `markSearchMatches`
 * needs those ranges and the `secretIdx` marks set on the chips, so it has to run on the masked
 * text.
 */
#include "Notes/Markdown/MdRender.h"

#include <algorithm>

namespace {

QStringView trimHorizontal(QStringView s)
{
    // Tabs and Unicode space separators count as blank, the no-break space among them; line breaks
    // do not.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && blank(s[from])) ++from;
    while (to > from && blank(s[to - 1])) --to;
    return s.mid(from, to - from);
}

}  // namespace

QStringList markdownTableCells(QStringView row)
{
    QStringList cells;
    // A "|" inside hidden text belongs to the secret: splitting there would show both halves.
    const std::vector<MdHiddenText> hidden = markdownHiddenTexts(row);
    // This index only moves forward along with `i`, so the hidden texts must come in text order.
    size_t h = 0;
    qsizetype from = 0;
    // The loop runs one step past the last character, so the end of the row closes the final cell
    // just as a "|" would.
    for (qsizetype i = 0; i <= row.size(); ++i) {
        if (i < row.size()) {
            if (row[i] != u'|') continue;
            while (h < hidden.size() && hidden[h].after() <= i) ++h;
            if (h < hidden.size() && hidden[h].open <= i) continue;
        }
        cells.append(trimHorizontal(row.mid(from, i - from)).toString());
        from = i + 1;
    }
    // Outer bars leave an empty piece at each end: "| a | b |" splits into "", "a", "b", "" and
    // yields "a" and "b". At most one is dropped per side, so in "| | b |" the empty first cell
    // survives and the columns stay aligned.
    if (!cells.isEmpty() && cells.first().isEmpty()) cells.removeFirst();
    if (!cells.isEmpty() && cells.last().isEmpty()) cells.removeLast();
    return cells;
}

// A row without cells, or with only empty ones, passes as well, since no character speaks against
// it.
bool isMarkdownTableSeparator(QStringView row)
{
    for (const QString& cell : markdownTableCells(row)) {
        for (QChar c : cell) {
            if (c != u'-' && c != u':' && c != u' ') return false;
        }
    }
    return true;
}

// `lineIndices` runs parallel to `rows` and must be at least as long. The first row kept becomes
// the header and fixes the number of columns: shorter rows are filled with empty cells, and
// surplus cells are left out.
void appendMarkdownTable(MdStyledText& out, const QStringList& rows, const std::vector<int>& lineIndices,
                         bool isDark, const QColor& textColor, const QColor& headerColor)
{
    std::vector<QStringList> kept;
    std::vector<int> keptLines;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (isMarkdownTableSeparator(rows[r])) continue;
        QStringList cells = markdownTableCells(rows[r]);
        if (cells.isEmpty()) continue;
        kept.push_back(std::move(cells));
        keptLines.push_back(lineIndices[size_t(r)]);
    }
    if (kept.empty()) return;

    const MdPalette p = MdPalette::make(isDark);
    MdTableLayout layout;
    layout.columns = int(kept.front().size());
    layout.rows = int(kept.size());
    layout.border = p.tableBorder;
    layout.headerBg = p.tableHeaderBg;
    // Taken before the push, so it is the index the new layout will get.
    const int table = int(out.tables.size());
    out.tables.push_back(layout);

    for (int r = 0; r < layout.rows; ++r) {
        for (int c = 0; c < layout.columns; ++c) {
            const QString cell = c < kept[size_t(r)].size() ? kept[size_t(r)][c] : QString();
            MdAttrs a;
            a.font = r == 0 ? MdFontRole::tableHeader : MdFontRole::tableBody;
            a.fg = r == 0 ? headerColor : textColor;
            a.para = MdParaRole::tableCell;
            a.table = table;
            a.row = r;
            a.col = c;
            const int start = out.length();
            // Cell text is shown as written; hidden text is still masked.
            appendPlainWithSecrets(out, cell, a, p);
            // The newline carries the cell's attributes too, so even an empty cell has one
            // character to hold its place in the table and, in the first column, the source line.
            out.append(u'\n', a);
            if (c == 0) {
                const int line = keptLines[size_t(r)];
                out.modify(start, 1, [line](MdAttrs& m) { m.srcLine = line; });
            }
        }
    }
}

// The rule is ordinary text made of box-drawing characters, and no newline is added after it.
void appendMarkdownRule(MdStyledText& out, bool isDark)
{
    MdAttrs a;
    a.font = MdFontRole::rule;
    a.fg = MdPalette::make(isDark).rule;
    a.para = MdParaRole::rule;
    out.append(QString(33, QChar(0x2500)), a);
}

// `revealed`, `copied` and `hovered` hold ordinals, the place of a secret in text order, and not
// indices into `secretValues`. The same ordinal is written to `secretIdx` and `eye`.
std::pair<std::vector<MdSecretEntry>, std::vector<MdEyeEntry>> maskSecrets(
    MdStyledText& text, const QSet<int>& revealed, std::optional<int> copied, std::optional<int> hovered,
    const QColor& eyeColor, const QColor& chipBackground, const QColor& chipBorder, bool isDark)
{
    Q_UNUSED(eyeColor);  // the eye icon is drawn in the link colour by the document builder
    std::vector<std::pair<MdRange, int>> found;
    text.enumerate([](const MdAttrs& a) { return a.secret; }, -1,
                   [&](MdRange range, int secret) { found.emplace_back(range, secret); });

    // One pass over the text: runs between secrets are copied and each secret's chip is appended
    // in its place. (Replacing in place, secret by secret, would move the whole tail every time.)
    MdStyledText out = text.emptySibling();
    // Four extra per secret covers the icons: a space and checkmark when copied, then the thin
    // space and the eye.
    out.reserve(text.length() + qsizetype(found.size()) * 4, text.runs().size() + found.size() * 4);
    size_t runIndex = 0;
    // Calls must come with rising positions, as `runIndex` never goes back. It stops at a run that
    // reaches beyond `from`, so a run cut by a secret is used again for the text after it.
    const auto copyRange = [&](int from, int to) {
        const auto& runs = text.runs();
        while (runIndex < runs.size() && text.runEnd(runIndex) <= from) ++runIndex;
        for (size_t i = runIndex; i < runs.size() && runs[i].start < to; ++i) {
            const int a = std::max(from, runs[i].start);
            const int b = std::min(to, text.runEnd(i));
            if (a < b) out.appendRun(QStringView(text.text()).mid(a, b - a), text.runs()[i].id);
        }
    };
    const QColor copiedBackground = mdCopiedColor(isDark);
    QColor hoveredBackground = MdSystemColor::accent(isDark);
    hoveredBackground.setAlphaF(0.16f);
    int done = 0;
    for (size_t k = 0; k < found.size(); ++k) {
        const auto [range, secret] = found[k];
        if (range.location >= text.length()) continue;
        copyRange(done, range.location);
        // The secret's own characters are skipped here; the chip stands in for them.
        done = range.end();
        const int ordinal = int(k);
        const QString& value = text.secretValues[size_t(secret)];
        const bool isRevealed = revealed.contains(ordinal);
        const bool isCopied = copied && *copied == ordinal;
        const QString shown = isRevealed ? value : QString(mdCharacterCount(value), QChar(0x2022));

        MdAttrs at = text.attrsAt(range.location);
        const int srcLine = at.srcLine;
        // The source line is taken off the chip and put back on its first character only, so the
        // line is still marked at one place.
        at.srcLine = -1;
        // Copied wins over hovered when both name this secret.
        const QColor& background = isCopied                         ? copiedBackground
                                   : hovered && *hovered == ordinal ? hoveredBackground
                                                                    : chipBackground;
        // Every piece of the chip, icons included, carries the chip's marks and keeps the table
        // cell it stands in, so the document places it there.
        const auto piece = [&](QStringView s, MdAttrs a) {
            a.bg = background;
            a.inlineCode = true;
            a.inlineCodeBorder = chipBorder;
            a.secretIdx = ordinal;
            a.table = at.table;
            a.row = at.row;
            a.col = at.col;
            // Icons and spaces start from blank attributes and would otherwise lose the paragraph
            // role of the text around them.
            if (a.para == MdParaRole::none) a.para = at.para;
            out.append(s, a);
        };
        if (srcLine >= 0) {
            MdAttrs first = at;
            first.srcLine = srcLine;
            piece(QStringView(shown).left(1), first);
            piece(QStringView(shown).mid(1), at);
        } else {
            piece(shown, at);
        }
        if (isCopied) {
            piece(u" ", MdAttrs{});
            MdAttrs mark;
            mark.attachment = MdAttachment::checkmark;
            piece(u"\uFFFC", mark);
        }
        // The spaces and icons have `secretIdx` but no `secret`. The `secret` range therefore
        // covers just the shown value, while the `secretIdx` range covers the whole chip.
        piece(u"\u200A", MdAttrs{});
        MdAttrs eye;
        eye.attachment = isRevealed ? MdAttachment::eyeSlash : MdAttachment::eye;
        eye.eye = ordinal;
        piece(u"\uFFFC", eye);
    }
    if (!found.empty()) {
        // Copies what follows the last secret; without it the text would end at that chip.
        copyRange(done, text.length());
        text = std::move(out);
    }

    std::vector<MdSecretEntry> secrets;
    std::vector<MdEyeEntry> eyes;
    // Read again from the rewritten text, because the ranges in `found` are offsets into the old
    // one.
    text.enumerate([](const MdAttrs& a) { return a.secret; }, -1, [&](MdRange range, int secret) {
        const int idx = text.attrsAt(range.location).secretIdx;
        secrets.push_back({range, text.secretValues[size_t(secret)], idx >= 0 ? idx : 0});
    });
    text.enumerate([](const MdAttrs& a) { return a.eye; }, -1,
                   [&](MdRange range, int ordinal) { eyes.push_back({range, ordinal}); });
    return {std::move(secrets), std::move(eyes)};
}

std::vector<MdRange> markSearchMatches(MdStyledText& text, const std::vector<MdSecretEntry>& secrets,
                                       const QString& query, int currentMatchIndex, std::optional<int> copied,
                                       bool isDark)
{
    std::vector<MdRange> matches;
    if (query.isEmpty()) return matches;
    const QString& shown = text.text();
    // Offsets come from the displayed text itself, so matches stay where they are even where
    // a lower-cased copy would be longer or shorter.
    for (qsizetype at = shown.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = shown.indexOf(query, at + std::max<qsizetype>(query.size(), 1), Qt::CaseInsensitive)) {
        // The search resumes behind each match, so matches in the text do not overlap: "aa" in
        // "aaaa" is found at 0 and 2.
        matches.push_back({int(at), int(query.size())});
    }
    for (const MdSecretEntry& s : secrets) {
        const QStringView displayed = QStringView(shown).mid(s.range.location, s.range.length);
        if (displayed.contains(query, Qt::CaseInsensitive) || !s.value.contains(query, Qt::CaseInsensitive)) continue;
        // The query occurs in the value but not in what is displayed, so there are no characters
        // to point at and the whole chip, icons included, becomes the match.
        matches.push_back(text.longestRange(s.range.location, [](const MdAttrs& a) { return a.secretIdx; }));
    }
    // Chip matches were added at the end. `currentMatchIndex` counts matches in text order, so
    // sorting must come before the colours are chosen.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const MdRange& a, const MdRange& b) { return a.location < b.location; });
    std::vector<bool> inCopiedChip(matches.size(), false);
    for (size_t i = 0; i < matches.size(); ++i) {
        const int idx = text.attrsAt(matches[i].location).secretIdx;
        inCopiedChip[i] = copied && idx >= 0 && idx == *copied;
    }
    const QColor copiedBackground = mdCopiedColor(isDark);
    text.modifyEach(matches, [&](size_t i, MdAttrs& a) {
        // A copied chip keeps its copied colour and its text colour, even when it is the current
        // match.
        if (inCopiedChip[i]) {
            a.bg = copiedBackground;
            return;
        }
        // An index outside the list, such as -1, leaves every match in the ordinary match colour.
        a.bg = int(i) == currentMatchIndex ? searchCurrentMatchColor(isDark) : searchMatchColor(isDark);
        a.fg = searchMatchTextColor();
    });
    return matches;
}
