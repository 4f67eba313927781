/*
 * Builds a pseudo-random Markdown text with a set number of lines and keeps one 5,000-line copy
 * for the life of the process. One engine drives everything: it picks the kind of each block, then
 * the words inside it and their styling. The lines are collected, cut to the wanted count and
 * joined. Because all draws come from that single sequence, adding, removing or moving one changes
 * the text after it, and with it what the benchmarks measure.
 */
#pragma once

// The 5,000-line note the Markdown and note-screen benchmarks open and render: generated from a
// fixed seed, so every run and every binary measures the same text.

#include <QString>
#include <QStringList>

#include <iterator>
#include <random>

namespace mdbench {

// A note of everyday shape: headings, paragraphs with inline styles and links, lists, checklists,
// tables, code blocks, hidden text and auto numbers.
inline QString makeNote(int lines)
{
    // Draws are reduced with % and not through a standard distribution, whose algorithm is left to
    // the library, while the engine's own sequence is fixed by the standard.
    std::mt19937 rng(7);
    static const char* words[] = {"budget", "meeting", "travel", "server", "backup", "invoice", "family",
                                  "garden", "recipe", "call", "renew", "passport", "insurance", "review"};
    // Each word costs two draws, one for the word and one for its style. Five of the twelve style
    // values add markup and the other seven leave the word plain.
    const auto sentence = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) {
            if (i) s += u' ';
            const QString w = QString::fromLatin1(words[rng() % std::size(words)]);
            switch (rng() % 12) {
            case 0: s += QStringLiteral("**") + w + QStringLiteral("**"); break;
            case 1: s += u'*' + w + u'*'; break;
            case 2: s += u'`' + w + u'`'; break;
            case 3: s += QStringLiteral("[") + w + QStringLiteral("](https://example.org/") + w + u')'; break;
            case 4: s += QStringLiteral("~~") + w + QStringLiteral("~~"); break;
            default: s += w;
            }
        }
        return s;
    };
    QStringList out;
    // A pass adds one to five lines, so the list can overshoot by up to four. The trim after the
    // loop restores the exact count and may cut a table or code block short.
    while (out.size() < lines) {
        switch (rng() % 10) {
        case 0:
            out.append(QStringLiteral("## Section [#:s] ") + sentence(3));
            break;
        case 1:
            out.append(QStringLiteral("- ") + sentence(6));
            out.append(QStringLiteral("  - ") + sentence(4));
            break;
        case 2:
            out.append(QStringLiteral("- [ ] ") + sentence(4));
            out.append(QStringLiteral("- [x] ") + sentence(4));
            break;
        case 3:
            out.append(QStringLiteral("| item | note | amount |"));
            out.append(QStringLiteral("|---|---|--:|"));
            // The two-argument arg() fills %1 and %2 in one step, leaving %3 for the amount: 0, 17
            // and 34.
            for (int r = 0; r < 3; ++r) out.append(QStringLiteral("| %1 | %2 | %3 |").arg(sentence(1), sentence(2)).arg(r * 17));
            break;
        case 4:
            out.append(QStringLiteral("```"));
            for (int r = 0; r < 3; ++r) out.append(QStringLiteral("let x%1 = %2;").arg(r).arg(rng() % 100));
            out.append(QStringLiteral("```"));
            break;
        case 5:
            out.append(QStringLiteral("Password: [hide]") + sentence(1) + QStringLiteral("[/hide] ") + sentence(3));
            break;
        case 6:
            out.append(QString());
            break;
        default:
            // Values 7 to 9 land here, so about three blocks in ten are paragraphs, of 8 to 15
            // words each.
            out.append(sentence(8 + int(rng() % 8)));
        }
    }
    while (out.size() > lines) out.removeLast();
    return out.join(u'\n');
}

inline const QString& note5000()
{
    // Generated on the first call only. As a static in an inline function it is shared by all
    // source files of the binary, and the returned reference stays valid until exit.
    static const QString text = makeNote(5000);
    return text;
}

}  // namespace mdbench
