/*
 * Strips Markdown markers with an ordered list of regular expressions, then counts the runs of
 * non-space characters that remain. Each rule works on the result of the one before it. For
 * example, "- [x] buy **milk**" loses "- [x] " to the task rule and the asterisks to the bold
 * rule, and "buy milk" counts 2.
 */
#include "Notes/Markdown/MdWordCount.h"

#include <QRegularExpression>

#include <utility>
#include <vector>

namespace {

const std::vector<std::pair<QRegularExpression, QString>>& wordCountRules()
{
    static const std::vector<std::pair<QRegularExpression, QString>> rules = [] {
        // Order matters: after the inline-code rule, a fence would have lost its backticks and its
        // code would be counted. The bullet rule, run before the task rule, would leave "[x]"
        // behind as a word.
        const std::pair<const char*, const char*> patterns[] = {
            {"```[\\s\\S]*?```", " "},
            {"(?m)^#{1,6}\\s+", ""},
            {"(?m)^>\\s*", ""},
            {"(?m)^[-*+]\\s+\\[[ xX]\\]\\s*", ""},
            {"(?m)^[-*+]\\s+", ""},
            {"(?m)^\\d+\\.\\s+", ""},
            {"(?m)^---$|^\\*\\*\\*$|^___$", ""},
            {"`([^`]*)`", "\\1"},
            {"\\[([^\\]]*?)\\]\\([^)]*?\\)", "\\1"},
            {"\\*\\*([^*]*)\\*\\*", "\\1"},
            {"\\*([^*]*)\\*", "\\1"},
            {"~~([^~]*)~~", "\\1"},
            {"==([^=]*)==", "\\1"},
            {"\\[u\\](.*?)\\[/u\\]", "\\1"},
            {"\\[b\\](.*?)\\[/b\\]", "\\1"},
            {"\\[i\\](.*?)\\[/i\\]", "\\1"},
            {"\\[~\\](.*?)\\[/~\\]", "\\1"},
            {"\\[--\\]", ""},
            {"\\[#[^\\]\\n]*\\]", ""},
            {"\\[c:[^\\]]*\\](.*?)\\[/c\\]", "\\1"},
            {"\\[bg:[^\\]]*\\](.*?)\\[/bg\\]", "\\1"},
            {"(?m)^\\|[\\s\\-:|]+\\|$", ""},
        };
        std::vector<std::pair<QRegularExpression, QString>> out;
        for (const auto& [pattern, replacement] : patterns) {
            QRegularExpression re(QString::fromLatin1(pattern));
            if (!re.isValid()) continue;
            re.optimize();
            out.emplace_back(std::move(re), QString::fromLatin1(replacement));
        }
        return out;
    }();
    return rules;
}

}  // namespace

QString stripMarkdownForWordCount(const QString& text)
{
    QString out = text;
    for (const auto& [re, replacement] : wordCountRules()) out.replace(re, replacement);
    // Turns "|a|b|" into two words. It must follow the rules, since the last one needs the bars to
    // recognise a table's separator row.
    out.replace(u'|', u' ');
    return out;
}

int countMarkdownWords(const QString& text)
{
    const QString stripped = stripMarkdownForWordCount(text);
    int count = 0;
    bool inWord = false;
    for (const uint c : stripped.toUcs4()) {
        const bool space = QChar::isSpace(char32_t(c)) || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (space) {
            inWord = false;
        } else if (!inWord) {
            // A word counts at its first character, so repeated spaces add nothing and empty text
            // gives 0.
            inWord = true;
            ++count;
        }
    }
    return count;
}
