#pragma once

// Keeping the host's text and the editor page's document equal. The page counts UTF-16 code
// units and holds every line break as one line feed; the host's text may hold CR LF pairs or
// lone CRs, each of which the page counts as one unit. Edits arrive as lists of changes in page
// units against the document before the edit; they are checked, ordered and applied here.

#include <QString>
#include <QVariant>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace CodeMirrorDocSync {

struct Change {
    qint64 from = 0;
    qint64 to = 0;
    QString insert;
    friend bool operator==(const Change&, const Change&) = default;
};

enum class LineEnding { crlf, cr, lf };

constexpr qint64 kMaxOffset = 2147483647;
constexpr qint64 kMaxGeneration = 9007199254740991;  // 2^53 - 1

qint64 editorLength(const QString& text);
bool isWellFormedUTF16(const QString& text);
QString normalizedLineEndings(const QString& text);
LineEnding dominantLineEnding(const QString& text);
// Page offsets (ascending, distinct) to UTF-16 offsets in the text; none when one falls inside a
// surrogate pair or outside the text.
std::optional<std::map<qint64, qint64>> rawOffsets(const std::vector<qint64>& offsets, const QString& text);
// Ordered changes applied to a text without carriage returns.
std::optional<QString> apply(const std::vector<Change>& changes, const QString& text);
// Ordered changes applied keeping the text's own line endings; the flag tells whether they were
// kept (false: the text was turned to LF endings).
std::optional<std::pair<QString, bool>> applyPreservingLineEndings(const std::vector<Change>& changes,
                                                                   const QString& text);
QString applyToNormalized(const std::vector<Change>& changes, const QString& text);
// The changes (ordered, in page units of `oldText`) that turn the page's document of `oldText`
// into that of `newText`: the lines that differ, so that a caret on a line both keep stays on it.
// Past a bound on the work, one change covers what lies between the common start and end.
std::vector<Change> changesBetween(const QString& oldText, const QString& newText);
void sortChanges(std::vector<Change>& changes);

}  // namespace CodeMirrorDocSync

// Numbers in message bodies: only number values (never booleans), integral and within bounds.
std::optional<qint64> editorInt(const QVariant& value, qint64 lowest, qint64 highest);
std::optional<double> editorDouble(const QVariant& value, double lowest, double highest);

struct EditorChangesChecked {
    std::vector<CodeMirrorDocSync::Change> changes;  // ordered
    qint64 lengthAfter = 0;
};
// The checked, ordered changes and the length after the edit, or the refusal reason.
std::variant<EditorChangesChecked, QString> validateEditorChanges(const QVariantList& changes, qint64 editorLength);

struct ContentChangedReport {
    qint64 generation = 0;
    qint64 length = 0;
    QVariantList changes;
    std::optional<qint64> seq;  // the page's number of the edit
};
std::optional<ContentChangedReport> parseContentChangedReport(const QVariant& body);
std::optional<qint64> parseGenerationReport(const QVariant& body);
struct ViewportReport {
    qint64 line = 0;
    double fraction = 0;
    qint64 anchor = 0;
    qint64 head = 0;
};
std::optional<ViewportReport> parseViewportReport(const QVariant& body);
// The caret (anchor, head) a content change reports with its changes, when it has a sound one.
std::optional<std::pair<qint64, qint64>> parseEditSelection(const QVariant& body);
std::optional<std::pair<qint64, qint64>> parseSearchResultReport(const QVariant& body);
