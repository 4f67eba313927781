#pragma once

// Styled runs to a QTextDocument: fonts by role, paragraph styles, tables with their cell
// borders, links, and the checkmark and eye icons of secret chips. Also the geometry helpers the
// reading view needs: where a range of the runs lies in the document and on screen.

#include "Notes/Markdown/MdStyledText.h"

#include <QFont>
#include <QRectF>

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

private:
    struct Point {
        int text;
        int doc;
    };
    std::vector<Point> m_points;
};

// Replaces the document's content by the styled text. `isDark` picks the icon colours.
void mdBuildDocument(QTextDocument& doc, const MdStyledText& text, bool isDark, MdDocumentMap* map = nullptr);

// The bounding rectangle, in document coordinates, of the characters [docFrom, docTo).
QRectF mdRangeRect(const QTextDocument& doc, int docFrom, int docTo);
// One rectangle per line part of the characters [docFrom, docTo).
std::vector<QRectF> mdRangeLineRects(const QTextDocument& doc, int docFrom, int docTo);

// The height of the empty space left under the text so its last line can scroll up.
double mdBottomPadding();
