#pragma once

// Auto-number tags: "[#]" and "[#:name]", "[#:name.sub]", "[#:name=7]" anywhere in a line
// become the next number of their counter when a note is shown. The pass keeps every line
// break, skips fenced code, inline code, hidden text and escaped tags, and only changes what is
// rendered: the stored note keeps its tags.

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

struct AutoNumberState {
    static constexpr int maxExpansions = 5000;
    int expansions = 0;
    QHash<QString, int> next;
    QHash<QString, int> current;
    QHash<QString, QHash<QString, int>> subNext;
};

struct AutoNumberTag {
    QString name;
    std::optional<QString> subName;
    std::optional<int> number;
    qsizetype end = 0;  // index after the closing "]"
};

QString expandAutoNumbers(const QString& text);
QString expandAutoNumbersInLine(const QString& line, AutoNumberState& state);
// `open` is the index of a "[" followed by "#" in the line's scalars.
std::optional<AutoNumberTag> parseAutoNumberTag(const std::vector<char32_t>& scalars, qsizetype open);
QString nextAutoNumber(const QString& name, const std::optional<QString>& subName, std::optional<int> number,
                       AutoNumberState& state);
// First index at or after `from` where `needle` occurs in `hay`.
std::optional<qsizetype> indexOfScalars(const std::vector<char32_t>& hay, const std::vector<char32_t>& needle,
                                        qsizetype from);
