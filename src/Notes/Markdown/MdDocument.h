#pragma once

// Styled runs to a QTextDocument: fonts by role, paragraph styles, tables with their cell
// borders, links, and the checkmark and eye icons of secret chips. Also the geometry helpers the
// reading view needs: where a range of the runs lies in the document and on screen.

#include "Notes/Markdown/MdStyledText.h"

#include <QFont>
#include <QRectF>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFormat>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

class QTextDocument;

QFont mdFont(MdFontRole role);

// Where each run of the styled text starts in the document. Table cells are separate blocks in
// the document and a table stands in its own frame, so positions shift around tables.
class MdDocumentMap {
public:
    int toDocument(int textPos) const;
    int toText(int docPos) const;
    void add(int textPos, int docPos) { m_points.push_back({textPos, docPos}); }
    void clear() { m_points.clear(); }
    bool isEmpty() const { return m_points.empty(); }
    friend bool operator==(const MdDocumentMap& a, const MdDocumentMap& b)
    {
        return std::equal(a.m_points.begin(), a.m_points.end(), b.m_points.begin(), b.m_points.end(),
                          [](const Point& x, const Point& y) { return x.text == y.text && x.doc == y.doc; });
    }

private:
    struct Point {
        int text;
        int doc;
    };
    std::vector<Point> m_points;
};

// The characters of a secret chip that are not its text (the copy mark, the eye icon and the
// spaces that set them apart) carry this property in the document.
inline constexpr int kMdChipDecorationProperty = QTextFormat::UserProperty + 1;
bool mdIsChipDecoration(const MdAttrs& a);

// The selection as the reader copies it: what it shows, without any icon (an object replacement
// character in text, an image in HTML) and without the rest of a secret chip's decoration, so a
// masked secret copies as its bullets.
QTextDocumentFragment mdCopyFragment(const QTextCursor& selection);

// Replaces the document's content by the styled text. `isDark` picks the icon colours.
void mdBuildDocument(QTextDocument& doc, const MdStyledText& text, bool isDark, MdDocumentMap* map = nullptr);

// The same build in steps, so a long note's first screen can be shown before the rest is in:
// creating it clears the document (and the map), each step appends whole runs (a table at once)
// at the end. Once every step is done the document and the map are those mdBuildDocument makes.
// Nothing else may change the document while a build is under way; dropping the build leaves the
// document with what is in so far.
class MdDocumentBuild {
public:
    MdDocumentBuild(QTextDocument& doc, MdStyledText text, bool isDark, MdDocumentMap* map = nullptr);
    ~MdDocumentBuild();
    MdDocumentBuild(const MdDocumentBuild&) = delete;
    MdDocumentBuild& operator=(const MdDocumentBuild&) = delete;

    // Appends runs until the text before `textPos` is in the document.
    void buildTo(int textPos);
    void finish() { buildTo(INT_MAX); }
    bool isDone() const;
    // The text position up to which the document holds the text.
    int builtTo() const;
    const MdStyledText& text() const;
    // Once every run is in: goes on with a longer text whose start is the text built so far (the
    // same characters and runs), as if the build had been of that text from the first step. False,
    // with nothing changed, when `longer` does not start so.
    bool extend(const MdStyledText& longer);

private:
    struct Builder;
    std::unique_ptr<Builder> m_b;
    std::optional<QSizeF> m_pageSize;  // held back until the first step is in
};

// The bounding rectangle, in document coordinates, of the characters [docFrom, docTo).
QRectF mdRangeRect(const QTextDocument& doc, int docFrom, int docTo);
// One rectangle per line part of the characters [docFrom, docTo).
std::vector<QRectF> mdRangeLineRects(const QTextDocument& doc, int docFrom, int docTo);

// The height of the empty space left under the text so its last line can scroll up.
double mdBottomPadding();
