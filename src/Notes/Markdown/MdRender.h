#pragma once

// The native Markdown renderer: a note's text in, styled runs out (MdStyledText), together with
// the checkbox glyphs, masked secrets and eye icons that the reading view makes clickable. The
// dialect is line-oriented: every source line is its own paragraph and nothing nests except the
// inline runs inside a block. Stateless: each call builds its palette and styles afresh, and it
// needs no GUI objects (fonts are chosen by role and made by MdDocument).

#include "Notes/Markdown/MdPalette.h"
#include "Notes/Markdown/MdStyledText.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct MdCheckboxEntry {
    MdRange range;  // the glyph
    int lineIndex = 0;
    bool isChecked = false;
    friend bool operator==(const MdCheckboxEntry&, const MdCheckboxEntry&) = default;
};

struct MdSecretEntry {
    MdRange range;  // the masked or revealed text
    QString value;  // the clear text
    int secretIndex = 0;
    friend bool operator==(const MdSecretEntry&, const MdSecretEntry&) = default;
};

struct MdEyeEntry {
    MdRange range;
    int secretIndex = 0;
    friend bool operator==(const MdEyeEntry&, const MdEyeEntry&) = default;
};

struct MdRenderResult {
    MdStyledText text;
    std::vector<MdCheckboxEntry> checkboxes;
    std::vector<MdSecretEntry> secrets;
    std::vector<MdEyeEntry> eyes;
};

// The whole note. `revealed` holds the ordinals of secrets shown in clear, `copied` the one whose
// value was just copied and `hovered` the one under the pointer.
MdRenderResult renderMarkdown(const QString& markdown, bool isDark, const QSet<int>& revealed = {},
                              std::optional<int> copied = std::nullopt, std::optional<int> hovered = std::nullopt);

// The same render in steps of source lines, for a long note: each step reads some lines, and
// finish() reads the rest and gives what renderMarkdown gives.
class MdRenderSteps {
public:
    MdRenderSteps(const QString& markdown, bool isDark, const QSet<int>& revealed = {},
                  std::optional<int> copied = std::nullopt, std::optional<int> hovered = std::nullopt);
    ~MdRenderSteps();
    MdRenderSteps(const MdRenderSteps&) = delete;
    MdRenderSteps& operator=(const MdRenderSteps&) = delete;

    void step(int lines);
    bool isDone() const;  // every line read: only finish() is left
    MdRenderResult finish();

private:
    struct Pass;
    std::unique_ptr<Pass> m_pass;
};

// Where the leading lines of a note end (before the line break after them) so that their render
// is the start of the whole note's render: after at least `lines` lines, at the end of a line of
// ordinary text outside code blocks and tables. None when the note has no such place after them.
std::optional<qsizetype> markdownLeadingLinesEnd(const QString& markdown, int lines);

// Indentation level (1 per leading space, 4 per leading tab, halved) and the line without
// leading and trailing blanks and tabs.
std::pair<int, QString> markdownIndent(QStringView line);

// The look of the text an inline pass appends.
struct MdInlineStyle {
    MdFontRole baseFont = MdFontRole::body;
    QColor baseColor;
    const MdPalette* palette = nullptr;
    bool isDark = false;
};

// Hidden text in one block's text: each "[hide]" with the first "[/hide]" after it, both on
// character boundaries, in order and never overlapping. A hidden text is found before anything
// else and is opaque: markers inside it close nothing around it, and it is masked inside every
// construct it sits in, so its clear text is never shown unless the reader reveals it.
struct MdHiddenText {
    qsizetype open = 0;   // index of "[hide]"
    qsizetype close = 0;  // index of "[/hide]"
    qsizetype innerFrom() const { return open + 6; }
    qsizetype after() const { return close + 7; }
};
std::vector<MdHiddenText> markdownHiddenTexts(QStringView text);

// One block's text with highlight, bracket tags, emphasis, strikethrough, inline code, hidden
// text and links, appended to `out`. `extra` is laid under every appended run (the strikethrough
// of a checked item).
void appendInlineMarkdown(MdStyledText& out, QStringView text, const MdInlineStyle& style,
                          const MdAttrs& extra = {});
// Text shown as written except for hidden text, which still becomes a secret chip: headings and
// table cells.
void appendPlainWithSecrets(MdStyledText& out, QStringView text, const MdAttrs& base, const MdPalette& palette);

// A row's cells: split on "|" outside hidden text, trimmed.
QStringList markdownTableCells(QStringView row);
bool isMarkdownTableSeparator(QStringView row);
void appendMarkdownTable(MdStyledText& out, const QStringList& rows, const std::vector<int>& lineIndices,
                         bool isDark, const QColor& textColor, const QColor& headerColor);
void appendMarkdownRule(MdStyledText& out, bool isDark);

// `isDark` picks the copied and hovered chip colours.
std::pair<std::vector<MdSecretEntry>, std::vector<MdEyeEntry>> maskSecrets(
    MdStyledText& text, const QSet<int>& revealed, std::optional<int> copied, std::optional<int> hovered,
    const QColor& eyeColor, const QColor& chipBackground, const QColor& chipBorder, bool isDark);

// Colours the matches of `query` (case-insensitive, in the displayed text, plus whole chips whose
// hidden value holds the query) in the colours of the appearance and returns them sorted by
// location.
std::vector<MdRange> markSearchMatches(MdStyledText& text, const std::vector<MdSecretEntry>& secrets,
                                       const QString& query, int currentMatchIndex, std::optional<int> copied,
                                       bool isDark);

// Number of user-perceived characters (grapheme clusters).
int mdCharacterCount(QStringView s);
