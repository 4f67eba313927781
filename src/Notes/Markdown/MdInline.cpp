#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/MdRender.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace {

// Grapheme-cluster boundaries of one block's text: markers only match on whole characters, so
// "*" followed by a combining accent is not an emphasis marker.
class Bounds {
public:
    explicit Bounds(QStringView s) : m_size(s.size())
    {
        bool simple = true;
        for (QChar c : s) {
            if (c.unicode() >= 0x300 || c == u'\r') {
                simple = false;
                break;
            }
        }
        if (simple) return;
        m_at.assign(size_t(m_size) + 1, false);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s.data(), s.size());
        for (qsizetype p = 0; p >= 0; p = finder.toNextBoundary()) m_at[size_t(p)] = true;
        m_at[size_t(m_size)] = true;
    }
    bool at(qsizetype p) const { return m_at.empty() ? (p >= 0 && p <= m_size) : (p >= 0 && p <= m_size && m_at[size_t(p)]); }
    qsizetype next(qsizetype p) const
    {
        if (m_at.empty()) return p + 1;
        do {
            ++p;
        } while (p < m_size && !m_at[size_t(p)]);
        return p;
    }
    qsizetype prev(qsizetype p) const
    {
        if (m_at.empty()) return p - 1;
        do {
            --p;
        } while (p > 0 && !m_at[size_t(p)]);
        return p;
    }

private:
    qsizetype m_size;
    std::vector<bool> m_at;
};

// First occurrence of `marker` at or after `from` that starts and ends on character boundaries.
qsizetype findMarker(QStringView s, const Bounds& b, QStringView marker, qsizetype from)
{
    for (qsizetype i = s.indexOf(marker, from); i >= 0; i = s.indexOf(marker, i + 1)) {
        if (b.at(i) && b.at(i + marker.size())) return i;
    }
    return -1;
}

std::vector<MdHiddenText> hiddenTexts(QStringView s, const Bounds& b)
{
    std::vector<MdHiddenText> out;
    for (qsizetype c = s.indexOf(u"[hide]"); c >= 0; c = s.indexOf(u"[hide]", c + 1)) {
        if (!b.at(c) || !b.at(c + 6)) continue;
        const qsizetype close = findMarker(s, b, u"[/hide]", c + 6);
        // No closer after this opener means none after any later one either.
        if (close < 0) break;
        out.push_back({c, close});
        c = close + 6;
    }
    return out;
}

// The hidden texts of one block's text, sorted and disjoint.
class Hidden {
public:
    Hidden(QStringView s, const Bounds& b) : m_all(hiddenTexts(s, b)) {}
    const MdHiddenText* opensAt(qsizetype p) const
    {
        const auto it = std::lower_bound(m_all.begin(), m_all.end(), p,
                                         [](const MdHiddenText& h, qsizetype q) { return h.open < q; });
        return it != m_all.end() && it->open == p ? &*it : nullptr;
    }
    // The first hidden text that ends after `from`: the one `from` lies in, or the next one.
    std::vector<MdHiddenText>::const_iterator endingAfter(qsizetype from) const
    {
        return std::upper_bound(m_all.begin(), m_all.end(), from,
                                [](qsizetype q, const MdHiddenText& h) { return q < h.after(); });
    }
    const MdHiddenText* overlapping(qsizetype from, qsizetype to) const
    {
        const auto it = endingAfter(from);
        return it != m_all.end() && it->open < to ? &*it : nullptr;
    }
    std::vector<MdHiddenText>::const_iterator end() const { return m_all.end(); }

private:
    std::vector<MdHiddenText> m_all;
};

// Closing markers are searched again from every later opener; remembering the last answer per
// marker keeps a line full of unclosed openers linear: an answer found from an earlier position
// still holds for every position up to it, and "none" holds for every later position. Markers
// inside hidden text are skipped: what a secret holds never changes how the text around it
// renders.
class MarkerSearch {
public:
    MarkerSearch(QStringView s, const Bounds& b, const Hidden& h) : m_s(s), m_b(b), m_h(h) {}
    qsizetype find(QStringView marker, qsizetype from)
    {
        for (Entry& e : m_entries) {
            if (e.marker != marker) continue;
            if (from >= e.from && (e.found < 0 || e.found >= from)) return e.found;
            e.from = from;
            e.found = findOutsideHidden(marker, from);
            return e.found;
        }
        m_entries.push_back({marker, from, findOutsideHidden(marker, from)});
        return m_entries.back().found;
    }

private:
    qsizetype findOutsideHidden(QStringView marker, qsizetype from) const
    {
        qsizetype i = m_s.indexOf(marker, from);
        while (i >= 0) {
            if (const MdHiddenText* h = m_h.overlapping(i, i + marker.size())) {
                i = m_s.indexOf(marker, std::max(i + 1, h->after()));
            } else if (m_b.at(i) && m_b.at(i + marker.size())) {
                return i;
            } else {
                i = m_s.indexOf(marker, i + 1);
            }
        }
        return -1;
    }

    struct Entry {
        QStringView marker;
        qsizetype from;
        qsizetype found;
    };
    QStringView m_s;
    const Bounds& m_b;
    const Hidden& m_h;
    std::vector<Entry> m_entries;
};

bool opensWith(QStringView s, const Bounds& b, qsizetype c, QStringView marker)
{
    return s.mid(c).startsWith(marker) && b.at(c + marker.size());
}

struct Construct {
    qsizetype innerFrom = 0;
    qsizetype innerTo = 0;
    qsizetype after = 0;  // index after the closing marker
    MdAttrs attrs;
};

// The chip look of hidden text (and of inline code), over the marks of what it sits in.
MdAttrs chipAttrs(const MdPalette& p, const MdAttrs& under)
{
    MdAttrs a = under;
    a.font = MdFontRole::code;
    a.fg = p.link;
    a.bg = p.codeBg;
    a.inlineCode = true;
    a.inlineCodeBorder = p.codeBorder;
    return a;
}

// s[from, to) with `attrs`, each hidden text in it as a secret chip over those attributes (its
// markers dropped, an empty one leaving nothing).
void appendMasked(MdStyledText& out, QStringView s, qsizetype from, qsizetype to, const MdAttrs& attrs,
                  const Hidden& hidden, const MdPalette& p)
{
    for (auto it = hidden.endingAfter(from); it != hidden.end() && it->after() <= to; ++it) {
        if (it->open < from) continue;
        out.append(s.mid(from, it->open - from), attrs);
        const QStringView inner = s.mid(it->innerFrom(), it->close - it->innerFrom());
        if (!inner.isEmpty()) {
            MdAttrs a = chipAttrs(p, attrs);
            a.secret = int(out.secretValues.size());
            out.secretValues.push_back(inner.toString());
            out.append(inner, a);
        }
        from = it->after();
    }
    out.append(s.mid(from, to - from), attrs);
}

}  // namespace

int mdCharacterCount(QStringView s)
{
    const Bounds b(s);
    int count = 0;
    for (qsizetype p = 0; p < s.size(); p = b.next(p)) ++count;
    return count;
}

std::vector<MdHiddenText> markdownHiddenTexts(QStringView text)
{
    return hiddenTexts(text, Bounds(text));
}

void appendPlainWithSecrets(MdStyledText& out, QStringView text, const MdAttrs& base, const MdPalette& palette)
{
    const Bounds b(text);
    appendMasked(out, text, 0, text.size(), base, Hidden(text, b), palette);
}

void appendInlineMarkdown(MdStyledText& out, QStringView s, const MdInlineStyle& style, const MdAttrs& extra)
{
    const MdPalette& p = *style.palette;
    const Bounds b(s);
    const Hidden hidden(s, b);
    MarkerSearch search(s, b, hidden);
    MdAttrs base = extra;
    base.font = style.baseFont;
    base.fg = style.baseColor;
    const MdFontRole italic = MdFontRole::bodyItalic;

    const auto tryAt = [&](qsizetype r, qsizetype c) -> std::optional<Construct> {
        const QChar ch = s[c];
        const auto pair = [&](QStringView open, QStringView close, const MdAttrs& attrs) -> std::optional<Construct> {
            if (!opensWith(s, b, c, open)) return std::nullopt;
            const qsizetype at = search.find(close, c + open.size());
            if (at < 0) return std::nullopt;
            return Construct{c + open.size(), at, at + close.size(), attrs};
        };
        MdAttrs a = base;
        if (ch == u'=') {
            a.bg = mdPlainYellow(0.35);
            return pair(u"==", u"==", a);
        }
        if (ch == u'[') {
            if (auto m = [&] { MdAttrs u = base; u.underline = true; return pair(u"[u]", u"[/u]", u); }()) return m;
            if (auto m = [&] { MdAttrs u = base; u.font = MdFontRole::bold; u.fg = p.strong; return pair(u"[b]", u"[/b]", u); }()) return m;
            if (auto m = [&] { MdAttrs u = base; u.font = italic; return pair(u"[i]", u"[/i]", u); }()) return m;
            if (auto m = [&] { MdAttrs u = base; u.strike = true; return pair(u"[~]", u"[/~]", u); }()) return m;
            for (const bool bg : {false, true}) {
                const QStringView open = bg ? u"[bg:" : u"[c:";
                const QStringView close = bg ? u"[/bg]" : u"[/c]";
                if (!opensWith(s, b, c, open)) continue;
                const qsizetype nameEnd = search.find(u"]", c + open.size());
                if (nameEnd < 0) continue;
                const qsizetype closer = search.find(close, nameEnd + 1);
                if (closer < 0) continue;
                const auto color = markdownColor(s.mid(c + open.size(), nameEnd - c - open.size()).toString(), style.isDark);
                MdAttrs u = base;
                if (bg) {
                    if (color) {
                        u.bg = *color;
                        u.bg.setAlphaF(0.45f);
                    } else {
                        u.bg = mdPlainYellow(0.35);
                    }
                } else if (color) {
                    u.fg = *color;
                }
                return Construct{nameEnd + 1, closer, closer + close.size(), u};
            }
            // Hidden text: the whole of it, markers included, masked when appended.
            if (const MdHiddenText* h = hidden.opensAt(c)) return Construct{c, h->after(), h->after(), base};
            // Link: "[" text "](" address ")".
            const qsizetype close = search.find(u"]", c + 1);
            if (close >= 0 && close + 1 < s.size() && s[close + 1] == u'(') {
                const qsizetype paren = search.find(u")", close + 2);
                if (paren >= 0) {
                    MdAttrs u = base;
                    const QString address = s.mid(close + 2, paren - close - 2).toString();
                    // An address holding hidden text opens nothing: the secret never leaves in a link.
                    const auto url =
                        hidden.overlapping(close + 2, paren) ? std::nullopt : mdOpenableWebUrl(address, false);
                    if (url) {
                        u.fg = p.link;
                        u.underline = true;
                        u.link = url->toString(QUrl::FullyEncoded);
                    }
                    return Construct{c + 1, close, paren + 1, u};
                }
            }
            return std::nullopt;
        }
        if (ch == u'*') {
            MdAttrs bold = base;
            bold.font = MdFontRole::bold;
            bold.fg = p.strong;
            if (opensWith(s, b, c, u"**")) {
                if (auto m = pair(u"**", u"**", bold)) return m;
            }
            // Single star: not after a star, not last, not before a star, closed by the next star
            // that is not itself followed by a star.
            if (c > r && s[b.prev(c)] == u'*') return std::nullopt;
            const qsizetype nextPos = b.next(c);
            if (!b.at(c + 1) || nextPos >= s.size() || s[nextPos] == u'*') return std::nullopt;
            const qsizetype closer = search.find(u"*", c + 1);
            if (closer < 0) return std::nullopt;
            if (closer + 1 < s.size() && s[closer + 1] == u'*') return std::nullopt;
            MdAttrs it = base;
            it.font = italic;
            return Construct{c + 1, closer, closer + 1, it};
        }
        if (ch == u'~') {
            a.strike = true;
            return pair(u"~~", u"~~", a);
        }
        if (ch == u'`') {
            if (!b.at(c + 1)) return std::nullopt;
            const qsizetype closer = search.find(u"`", c + 1);
            if (closer < 0) return std::nullopt;
            MdAttrs code = chipAttrs(p, extra);
            code.fg = p.codeText;
            return Construct{c + 1, closer, closer + 1, code};
        }
        return std::nullopt;
    };

    qsizetype r = 0;
    qsizetype c = 0;
    const qsizetype n = s.size();
    while (c < n) {
        const QChar ch = s[c];
        std::optional<Construct> m;
        if (ch == u'=' || ch == u'[' || ch == u'*' || ch == u'~' || ch == u'`') {
            if (b.at(c)) m = tryAt(r, c);
        }
        if (!m) {
            c = b.next(c);
            continue;
        }
        appendMasked(out, s, r, c, base, hidden, p);
        appendMasked(out, s, m->innerFrom, m->innerTo, m->attrs, hidden, p);
        r = c = m->after;
    }
    appendMasked(out, s, r, n, base, hidden, p);
}
