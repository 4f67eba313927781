/*
 * Turns markdown into one styled text plus the secret, eye and checkbox ranges that go with it.
 * Auto numbers are expanded first, then each line goes to a reader that collects table rows and
 * code lines until they end and sends other lines through a chain of block tests. Finishing
 * flushes what is still collected, sets paragraph roles, masks secrets and gathers checkboxes.
 * Reading may be spread over steps, and `finish` reads whatever is left; it moves the text out, so
 * it must be the last call.
 */
#include "Notes/Markdown/MdAutoNumber.h"
#include "Notes/Markdown/MdRender.h"

namespace {

// Covers the Unicode space separators too, so no-break and ideographic spaces are trimmed like
// ordinary ones.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// `tableRows` and `tableLines` grow together: row k came from source line `tableLines[k]`. A table
// and a code block are never collected at the same time, because an opening fence flushes the
// table first.
struct BlockPass {
    bool isDark;
    MdPalette p;
    MdStyledText out;
    QStringList tableRows;
    std::vector<int> tableLines;
    std::vector<MdRange> tableRanges;
    bool inCode = false;
    QStringList codeLines;
    int firstCodeLine = 0;

    MdAttrs plain(MdFontRole font, const QColor& fg) const
    {
        MdAttrs a;
        a.font = font;
        a.fg = fg;
        return a;
    }

    void newline() { out.append(u'\n', MdAttrs{}); }

    // Does nothing without rows, so it can be called before any other kind of block. The range is
    // recorded before the line feed, which therefore stays outside the table and gets the base
    // paragraph role.
    void flushTable(bool trailingNewline)
    {
        if (tableRows.isEmpty()) return;
        const int start = out.length();
        appendMarkdownTable(out, tableRows, tableLines, isDark, p.text, p.strong);
        tableRanges.push_back({start, out.length() - start});
        if (trailingNewline) newline();
        tableRows.clear();
        tableLines.clear();
    }

    // Every code line, the last one included, ends in a line feed, and its first character carries
    // the source line. For "ab" and an empty line starting at 10 those characters are at 10 and
    // 13; the second is the line feed itself.
    void emitCode()
    {
        MdAttrs a;
        a.font = MdFontRole::code;
        a.fg = p.codeText;
        a.bg = p.codeBg;
        a.codeBlock = true;
        a.codeBlockBg = p.codeBg;
        a.codeBlockBorder = p.codeBorder;
        const int start = out.length();
        out.append(QString(codeLines.join(u'\n') + u'\n'), a);
        int pos = start;
        for (int k = 0; k < codeLines.size(); ++k) {
            const int line = firstCodeLine + k;
            out.modify(pos, 1, [line](MdAttrs& m) { m.srcLine = line; });
            pos += int(codeLines[k].size()) + 1;
        }
    }

    void indent(int level)
    {
        if (level > 0) out.append(QString(level * 16, u' '), MdAttrs{});
    }

    MdInlineStyle inlineStyle(const QColor& color) const { return MdInlineStyle{MdFontRole::body, color, &p, isDark}; }

    // The first matching test wins, so the order counts: "- [ ]" also starts with "- " and must be
    // tried as a checkbox before the bullets. `t` is already trimmed; `level` matters only to list
    // items and checkboxes.
    void emitBlock(int i, int level, const QString& t)
    {
        static const struct {
            const char16_t* marker;
            MdFontRole font;
        } kHeadings[] = {{u"###### ", MdFontRole::h6}, {u"##### ", MdFontRole::h5}, {u"#### ", MdFontRole::h4},
                         {u"### ", MdFontRole::h3},    {u"## ", MdFontRole::h2},    {u"# ", MdFontRole::h1}};
        // Each marker ends in a space, so at most one can match. "#tag", seven hashes and a bare
        // "#" fall through to ordinary text.
        for (const auto& h : kHeadings) {
            const QStringView marker(h.marker);
            if (!t.startsWith(marker)) continue;
            const QColor color = h.font == MdFontRole::h6   ? p.heading6
                                 : h.font == MdFontRole::h5 ? p.heading5
                                 : h.font == MdFontRole::h4 ? p.heading4
                                                            : p.heading;
            // Headings show their text as written; only hidden text is still masked.
            appendPlainWithSecrets(out, QStringView(t).mid(marker.size()), plain(h.font, color), p);
            return;
        }
        // Only an exact match is a rule; "----" goes on to the later tests.
        if (t == u"---" || t == u"***" || t == u"___" || t == u"[--]") {
            appendMarkdownRule(out, isDark);
            return;
        }
        if (t.startsWith(u'>')) {
            out.append(QStringView(u"▎ "), plain(MdFontRole::body, p.muted));
            QStringView rest = QStringView(t).mid(1);
            if (rest.startsWith(u' ')) rest = rest.mid(1);
            appendInlineMarkdown(out, rest, inlineStyle(p.muted));
            return;
        }
        // The size test comes before `t[4]` and `t[3]` are read. Only a space or a lower-case "x"
        // makes a checkbox; "- [X]" becomes a bullet.
        if (t.startsWith(u"- [") && t.size() >= 5 && t[4] == u']' && (t[3] == u' ' || t[3] == u'x')) {
            const bool checked = t[3] == u'x';
            indent(level);
            MdAttrs glyph = plain(MdFontRole::checkbox, checked ? p.checked : p.muted);
            glyph.checkboxLine = i;
            // Unchecked is stored as 0 because `finish` takes a run as a checkbox when this value
            // is not negative.
            glyph.checkboxChecked = checked ? 1 : 0;
            out.append(checked ? QStringView(u"☑︎") : QStringView(u"☐"), glyph);
            out.append(u' ', plain(MdFontRole::body, {}));
            QStringView rest = QStringView(t).mid(5);
            if (rest.startsWith(u' ')) rest = rest.mid(1);
            MdAttrs extra;
            if (checked) {
                extra.strike = true;
                extra.strikeColor = p.muted;
            }
            appendInlineMarkdown(out, rest, inlineStyle(p.muted), extra);
            return;
        }
        if (t.startsWith(u"- ") || t.startsWith(u"* ") || t.startsWith(u"+ ")) {
            indent(level);
            out.append(QStringView(u"• "), plain(MdFontRole::body, p.muted));
            appendInlineMarkdown(out, QStringView(t).mid(2), inlineStyle(p.text));
            return;
        }
        // Only the first dot counts, and a space must follow it: "12. tea" has its dot at 2 and
        // its text from 4, while "3.5" stays ordinary text.
        const qsizetype dot = t.indexOf(u'.');
        if (dot >= 0 && dot + 1 < t.size() && t[dot + 1] == u' ') {
            bool numeric = true;
            for (qsizetype k = 0; k < dot; ++k) {
                if (!t[k].isNumber() && !t[k].isSurrogate()) {
                    numeric = false;
                    break;
                }
            }
            // Digits outside the first plane come as surrogate pairs; check them whole.
            if (numeric) {
                for (const uint c : QStringView(t).left(dot).toUcs4()) {
                    if (!QChar::isNumber(char32_t(c))) numeric = false;
                }
            }
            if (numeric) {
                indent(level);
                out.append(t.left(dot) + QStringLiteral(". "), plain(MdFontRole::body, p.muted));
                appendInlineMarkdown(out, QStringView(t).mid(dot + 2), inlineStyle(p.text));
                return;
            }
        }
        appendInlineMarkdown(out, t, inlineStyle(p.text));
    }
};

}  // namespace

// Two columns make one level and a tab counts as four: a tab and one space weigh 5, which gives
// level 2. Other kinds of space end the count but are still trimmed.
std::pair<int, QString> markdownIndent(QStringView line)
{
    int weight = 0;
    for (QChar c : line) {
        if (c == u' ') {
            weight += 1;
        } else if (c == u'\t') {
            weight += 4;
        } else {
            break;
        }
    }
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && isHorizontalSpace(line[from])) ++from;
    while (to > from && isHorizontalSpace(line[to - 1])) --to;
    return {weight / 2, line.mid(from, to - from).toString()};
}

// `next` is the first line not yet read. The revealed, copied and hovered ordinals are only kept
// here until `finish` masks the secrets.
struct MdRenderSteps::Pass {
    BlockPass b;
    QSet<int> revealed;
    std::optional<int> copied;
    std::optional<int> hovered;
    QStringList lines;
    int next = 0;

    // Fences are tested before anything else and code lines before trimming, so code keeps its
    // indentation and its blank lines.
    void readLine(int i)
    {
        const int last = int(lines.size()) - 1;
        QString& line = lines[i];
        // A line written with CR LF reads like one written with LF.
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.startsWith(u"```")) {
            if (b.inCode) {
                b.emitCode();
                MdAttrs spacer;
                spacer.font = MdFontRole::spacer2;
                b.out.append(QStringView(u" \n"), spacer);
                b.codeLines.clear();
                b.inCode = false;
            } else {
                b.flushTable(true);
                b.inCode = true;
                b.firstCodeLine = i + 1;
            }
            return;
        }
        if (b.inCode) {
            b.codeLines.append(line);
            return;
        }
        auto [level, trimmed] = markdownIndent(line);
        // A blank line still gets a character of its own, small in size, so that something carries
        // its source line.
        if (trimmed.isEmpty()) {
            b.flushTable(true);
            MdAttrs spacer;
            spacer.font = MdFontRole::spacer6;
            spacer.srcLine = i;
            b.out.append(u' ', spacer);
            b.newline();
            return;
        }
        // Rows are held back, because the table can only be laid out once a line that is not a
        // row, or the end of the note, shows that it is complete.
        if (trimmed.startsWith(u'|')) {
            b.tableRows.append(trimmed);
            b.tableLines.push_back(i);
            return;
        }
        b.flushTable(true);
        const int start = b.out.length();
        b.emitBlock(i, level, trimmed);
        // A block that added nothing has no character to carry the source line.
        if (start < b.out.length()) b.out.modify(start, 1, [i](MdAttrs& m) { m.srcLine = i; });
        if (i != last) b.newline();
    }
};

MdRenderSteps::MdRenderSteps(const QString& markdown, bool isDark, const QSet<int>& revealed,
                             std::optional<int> copied, std::optional<int> hovered)
    : m_pass(new Pass{BlockPass{isDark, MdPalette::make(isDark), {}, {}, {}, {}, false, {}, 0}, revealed, copied,
                      hovered, {}, 0})
{
    // Expansion comes before the split and keeps every line feed, so the line indices recorded
    // later are those of the note as stored.
    const QString text = expandAutoNumbers(markdown);
    m_pass->b.out.reserve(text.size() + text.size() / 8, size_t(text.size() / 6) + 16);
    m_pass->lines = text.split(u'\n');
}

MdRenderSteps::~MdRenderSteps() = default;

bool MdRenderSteps::isDone() const
{
    return m_pass->next >= int(m_pass->lines.size());
}

void MdRenderSteps::step(int lines)
{
    // The sum is clamped to the line count, so a large `lines` simply reads to the end, and a
    // negative one reads nothing.
    const int end = int(std::min<qsizetype>(m_pass->lines.size(), qsizetype(m_pass->next) + std::max(lines, 0)));
    for (; m_pass->next < end; ++m_pass->next) m_pass->readLine(m_pass->next);
}

MdRenderResult MdRenderSteps::finish()
{
    step(int(m_pass->lines.size()));
    BlockPass& b = m_pass->b;
    b.flushTable(false);
    // A fence left open still shows its lines, without the spacer that a closing fence adds.
    if (b.inCode && !b.codeLines.isEmpty()) b.emitCode();

    // Paragraph styles: the base style everywhere but in tables and rules; code style on code.
    MdStyledText& out = b.out;
    {
        // `t` only moves forward: runs and table ranges both come in ascending order, so one pass
        // is enough. The ranges are positions in the text as emitted, so this must be done before
        // `maskSecrets` is given the text.
        size_t t = 0;
        out.changeEveryRun(
            [&](int start, MdAttrs& a) {
                while (t < b.tableRanges.size() && b.tableRanges[t].end() <= start) ++t;
                if (t < b.tableRanges.size() && b.tableRanges[t].contains(start)) return;
                if (a.para == MdParaRole::rule) return;
                a.para = a.codeBlock ? MdParaRole::code : MdParaRole::base;
            },
            false);
    }

    MdRenderResult result;
    auto [secrets, eyes] = maskSecrets(out, m_pass->revealed, m_pass->copied, m_pass->hovered, b.p.link, b.p.codeBg,
                                       b.p.codeBorder, b.isDark);
    result.secrets = std::move(secrets);
    result.eyes = std::move(eyes);
    // Read after masking, so the ranges are positions in the text that is returned.
    out.enumerate([](const MdAttrs& a) { return a.checkboxLine; }, -1, [&](MdRange range, int line) {
        const MdAttrs& a = out.attrsAt(range.location);
        if (a.checkboxChecked >= 0) result.checkboxes.push_back({range, line, a.checkboxChecked == 1});
    });
    result.text = std::move(out);
    return result;
}

MdRenderResult renderMarkdown(const QString& markdown, bool isDark, const QSet<int>& revealed,
                              std::optional<int> copied, std::optional<int> hovered)
{
    return MdRenderSteps(markdown, isDark, revealed, copied, hovered).finish();
}

// Finds where a note can be cut after at least `lines` lines: not in code, on a fence, on a blank
// line or on a table row, since a table could still gain rows. With `lines` 2, "a\n|x|\nb\nc"
// skips the row and returns 7, the line feed after "b", which the prefix leaves out.
std::optional<qsizetype> markdownLeadingLinesEnd(const QString& markdown, int lines)
{
    bool inCode = false;
    qsizetype from = 0;
    for (int i = 0;; ++i) {
        const qsizetype nl = markdown.indexOf(u'\n', from);
        if (nl < 0) return std::nullopt;  // the last line: the whole note
        QStringView line = QStringView(markdown).mid(from, nl - from);
        if (line.endsWith(u'\r')) line.chop(1);
        const bool fence = line.startsWith(u"```");
        if (fence) inCode = !inCode;
        if (i + 1 >= lines && !fence && !inCode) {
            // Auto numbers are expanded before the lines are read, and they never add a line.
            const QString trimmed = markdownIndent(line).second;
            if (!trimmed.isEmpty() && !trimmed.startsWith(u'|')) return nl;
        }
        from = nl + 1;
    }
}
