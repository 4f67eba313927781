/*
 * Fills a QTextDocument from a styled text and answers questions of geometry and copying about the
 * result. A build takes the runs in order: a table's runs become one QTextTable, icon runs become
 * images, and other text goes in with a cached character format, each line feed opening a block
 * except the one that ends a table. A map, if given, records where each run went, because text and
 * document positions drift apart at tables. The page size is taken away in the constructor and
 * comes back after the first `buildTo` or in the destructor. A finished build can go on with a
 * longer text through `extend`.
 */
#include "Notes/Markdown/MdDocument.h"

#include "Notes/Markdown/MdPalette.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

// Sizes are in pixels. The builder keeps one font per role in an array of 17 indexed by the role's
// value, so a new role needs that array enlarged as well as a case here.
QFont mdFont(MdFontRole role)
{
    const auto system = [](int px, QFont::Weight weight = QFont::Normal) {
        QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        f.setPixelSize(px);
        f.setWeight(weight);
        return f;
    };
    switch (role) {
    case MdFontRole::none:
    case MdFontRole::body:
        return system(16);
    case MdFontRole::bodyItalic: {
        QFont f = system(16);
        f.setItalic(true);
        return f;
    }
    case MdFontRole::bold:
        return system(16, QFont::Bold);
    case MdFontRole::h1:
        return system(26, QFont::Bold);
    case MdFontRole::h2:
        return system(21, QFont::Bold);
    case MdFontRole::h3:
        return system(18, QFont::DemiBold);
    case MdFontRole::h4:
        return system(15, QFont::Medium);
    case MdFontRole::h5:
        return system(14, QFont::Medium);
    case MdFontRole::h6:
        return system(13, QFont::Medium);
    case MdFontRole::code: {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPixelSize(14);
        f.setWeight(QFont::Normal);
        return f;
    }
    case MdFontRole::checkbox:
        return system(18);
    case MdFontRole::spacer6:
        return system(6);
    case MdFontRole::spacer2:
        return system(2);
    case MdFontRole::rule:
        return system(10);
    case MdFontRole::tableHeader:
        return system(15, QFont::Bold);
    case MdFontRole::tableBody:
        return system(15);
    }
    return system(16);
}

double mdBottomPadding()
{
    // Room for five body lines, each with the 6 that base paragraphs have as bottom margin: a line
    // spacing of 19 gives 125. It is computed on the first call and kept, so the application
    // object must exist by then.
    static const double padding = (QFontMetricsF(mdFont(MdFontRole::body)).lineSpacing() + 6) * 5;
    return padding;
}

// Takes the last point at or before `textPos` and adds the distance from it: with a point of text
// 10 and document 14, position 12 gives 16. Without points, or before the first one, the position
// is returned unchanged. The search needs ascending points, which is why the builder adds them in
// run order.
int MdDocumentMap::toDocument(int textPos) const
{
    if (m_points.empty()) return textPos;
    auto it = std::upper_bound(m_points.begin(), m_points.end(), textPos,
                               [](int p, const Point& pt) { return p < pt.text; });
    if (it == m_points.begin()) return textPos;
    --it;
    return it->doc + (textPos - it->text);
}

// The reverse lookup on the same points, now searched by document position, so those must ascend
// as well. With the point 10 and 14, document position 16 gives 12.
int MdDocumentMap::toText(int docPos) const
{
    if (m_points.empty()) return docPos;
    auto it = std::upper_bound(m_points.begin(), m_points.end(), docPos,
                               [](int p, const Point& pt) { return p < pt.doc; });
    if (it == m_points.begin()) return docPos;
    --it;
    return it->text + (docPos - it->doc);
}

namespace {

enum { kIconCheckmark, kIconEye, kIconEyeSlash, kIconCount };

// Small icons drawn with the painter: a checkmark and an open or struck-through eye.
QImage drawIcon(int kind, const QColor& color, QSizeF size)
{
    // Twice the pixels with a matching device pixel ratio: a 16 by 13 icon has 32 by 26 pixels,
    // while the painter below still works in the 16 by 13 units.
    const qreal scale = 2;
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const qreal w = size.width();
    const qreal h = size.height();
    if (kind == kIconCheckmark) {
        QPainterPath path;
        path.moveTo(w * 0.15, h * 0.55);
        path.lineTo(w * 0.42, h * 0.82);
        path.lineTo(w * 0.88, h * 0.2);
        p.drawPath(path);
        return image;
    }
    QPainterPath eye;
    eye.moveTo(w * 0.06, h * 0.5);
    // The control points lie outside the icon, but the curve goes only halfway to them: the upper
    // lid peaks at 0.2 of the height and the lower one at 0.8, so both stay inside the image.
    eye.quadTo(w * 0.5, h * -0.1, w * 0.94, h * 0.5);
    eye.quadTo(w * 0.5, h * 1.1, w * 0.06, h * 0.5);
    p.drawPath(eye);
    p.drawEllipse(QPointF(w * 0.5, h * 0.5), h * 0.18, h * 0.18);
    if (kind == kIconEyeSlash) p.drawLine(QPointF(w * 0.15, h * 0.92), QPointF(w * 0.85, h * 0.08));
    return image;
}

// What a run's character format is made of. Runs that differ only in what the reading view reads
// (source lines, checkbox lines, secret ordinals, table cells) share one format: building a format
// costs far more than finding it, and a note of many secrets has as many distinct runs.
struct FormatKey {
    MdFontRole font = MdFontRole::none;
    bool underline = false;
    bool strike = false;
    QColor fg;
    QColor bg;
    QString link;
    bool chipDecoration = false;

    // Must take in everything `charFormat` reads. An attribute used there but left out here would
    // let runs that look different share one format.
    explicit FormatKey(const MdAttrs& a)
        : font(a.font), underline(a.underline), strike(a.strike), fg(a.fg), bg(a.bg), link(a.link),
          chipDecoration(mdIsChipDecoration(a))
    {
    }
    friend bool operator==(const FormatKey&, const FormatKey&) = default;
};

struct FormatKeyHash {
    size_t operator()(const FormatKey& k) const
    {
        // An invalid colour has no useful value to hash, so it gets a fixed one. Equality still
        // compares the colours themselves, so a clash costs time and never mixes formats.
        const auto rgba = [](const QColor& c) { return c.isValid() ? quint64(c.rgba64()) : quint64(1); };
        return qHashMulti(0, int(k.font), k.underline, k.strike, rgba(k.fg), rgba(k.bg), k.link, k.chipDecoration);
    }
};

}  // namespace

// The build's constructor fills this by position, so a field added or moved here must be matched
// in that list. `doc` is held by reference and `map` may be null.
struct MdDocumentBuild::Builder {
    QTextDocument& doc;
    MdStyledText text;
    bool isDark;
    MdDocumentMap* map;
    QTextCursor cur;
    std::array<QFont, 17> fonts;
    std::array<QString, kIconCount> iconNames;
    // True once the block at the cursor has its paragraph format; until then the first content put
    // into it decides the format.
    bool blockStarted = false;
    // True while the cursor stands in the block behind a table and the line feed that ends the
    // table in the runs has not been met.
    bool afterTable = false;
    // Index of the first run not yet inserted; it is all that a later step needs to go on.
    size_t nextRun = 0;
    // Runs that share attributes share one format, and so do runs that look the same.
    std::unordered_map<quint32, QTextCharFormat> formats;
    std::unordered_map<FormatKey, QTextCharFormat, FormatKeyHash> formatsByLook;

    // Looks first by attribute id, then by appearance, and builds a format only if both miss. The
    // returned reference holds while more formats are added, since an unordered_map does not move
    // its elements, but not after `extend` clears the map.
    const QTextCharFormat& formatOfRun(size_t r)
    {
        const quint32 id = text.runs()[r].id;
        auto it = formats.find(id);
        if (it == formats.end()) {
            const MdAttrs& a = text.runAttrs(r);
            auto look = formatsByLook.find(FormatKey(a));
            if (look == formatsByLook.end()) look = formatsByLook.emplace(FormatKey(a), charFormat(a)).first;
            it = formats.emplace(id, look->second).first;
        }
        return it->second;
    }

    QTextCharFormat charFormat(const MdAttrs& a) const
    {
        QTextCharFormat f;
        // Sets every font property, underline and strike-out included, so those two must be
        // switched on after this call or they would be lost.
        f.setFont(fonts[size_t(a.font)], QTextCharFormat::FontPropertiesAll);
        if (a.fg.isValid()) f.setForeground(a.fg);
        if (a.bg.isValid()) f.setBackground(a.bg);
        if (a.underline) f.setFontUnderline(true);
        if (a.strike) f.setFontStrikeOut(true);
        if (mdIsChipDecoration(a)) f.setProperty(kMdChipDecorationProperty, true);
        if (!a.link.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(a.link);
        }
        return f;
    }

    // Indexed by the value of MdParaRole, so the order must follow that enum.
    std::array<QTextBlockFormat, 5> blockFormats{blockFormat(MdParaRole::none), blockFormat(MdParaRole::base),
                                                 blockFormat(MdParaRole::code), blockFormat(MdParaRole::rule),
                                                 blockFormat(MdParaRole::tableCell)};

    static QTextBlockFormat blockFormat(MdParaRole role)
    {
        QTextBlockFormat f;
        switch (role) {
        case MdParaRole::base:
            f.setBottomMargin(6);
            break;
        case MdParaRole::code:
            f.setLeftMargin(10);
            f.setRightMargin(10);
            break;
        case MdParaRole::rule:
            f.setAlignment(Qt::AlignHCenter);
            break;
        case MdParaRole::none:
        case MdParaRole::tableCell:
            break;
        }
        return f;
    }

    // The first run to reach a block sets its paragraph format; later runs in the same block leave
    // it alone.
    void startBlockIfNeeded(const MdAttrs& a)
    {
        if (blockStarted) return;
        cur.setBlockFormat(blockFormat(a.para));
        blockStarted = true;
    }

    // `end` is the position in the styled text just after `piece`.
    void insertRunText(QStringView piece, const MdAttrs& a, const QTextCharFormat& f, int end = -1)
    {
        if (a.attachment != MdAttachment::none) {
            startBlockIfNeeded(a);
            const int kind = a.attachment == MdAttachment::checkmark ? kIconCheckmark
                             : a.attachment == MdAttachment::eye     ? kIconEye
                                                                     : kIconEyeSlash;
            // One image for each character: an image takes one document position, just as the
            // character did, so offsets inside the run still agree with the map.
            for (qsizetype i = 0; i < piece.size(); ++i) {
                QTextImageFormat image;
                // Merged before the image's own properties are set, so the icon keeps the link and
                // the chip mark of its run.
                image.merge(f);
                image.setName(iconNames[size_t(kind)]);
                // These sizes repeat the ones `setUp` draws the icons in; change both together or
                // the images are scaled.
                image.setWidth(kind == kIconCheckmark ? 13 : 16);
                image.setHeight(kind == kIconCheckmark ? 11 : 13);
                image.setVerticalAlignment(QTextCharFormat::AlignBaseline);
                cur.insertImage(image);
            }
            return;
        }
        qsizetype from = 0;
        // `from` may equal the size: after a closing line feed the last round finds an empty part
        // and no further line feed, and ends the loop.
        while (from <= piece.size()) {
            const qsizetype nl = piece.indexOf(u'\n', from);
            const QStringView part = piece.mid(from, (nl < 0 ? piece.size() : nl) - from);
            if (!part.isEmpty()) {
                startBlockIfNeeded(a);
                cur.insertText(part.toString(), f);
            }
            if (nl < 0) break;
            if (afterTable) {
                // The block after a table frame already exists: the line break that ends the
                // table in the runs has no character of its own in the document.
                afterTable = false;
            } else {
                // An empty line has inserted nothing yet, so its block takes the paragraph role of
                // the line feed itself before the next block opens.
                startBlockIfNeeded(a);
                // The new block takes the paragraph style of its first character right away:
                // changing a block's format afterwards costs far more.
                const int next = end - int(piece.size()) + int(nl) + 1;
                // `next` is the text position right after the line feed: with `end` 20, a piece of
                // 5 and the line feed at 2 in it, that is 18. Table cells pass no `end`, and at
                // the end of the text nothing follows, so both take the path below.
                if (end >= 0 && next < text.length()) {
                    const MdAttrs& following = text.attrsAt(next);
                    if (following.table < 0 && following.attachment == MdAttachment::none) {
                        cur.insertBlock(blockFormats[size_t(following.para)], f);
                        blockStarted = true;
                        from = nl + 1;
                        continue;
                    }
                }
                // What follows is a table, an icon or not known here, so the block opens plain and
                // `startBlockIfNeeded` may format it later.
                cur.insertBlock(QTextBlockFormat(), f);
                blockStarted = false;
            }
            from = nl + 1;
        }
    }

    // Takes in all consecutive runs with the same table id and returns the index of the last one;
    // the loop in `appendTo` then steps past it.
    size_t buildTable(size_t first)
    {
        const auto& runs = text.runs();
        const int id = text.runAttrs(first).table;
        size_t last = first;
        while (last + 1 < runs.size() && text.runAttrs(last + 1).table == id) ++last;
        const MdTableLayout& layout = text.tables[size_t(id)];

        // Column widths: each cell's text in its row's font plus 20, at least 40.
        std::vector<double> widths(size_t(layout.columns), 40.0);
        {
            // A cell can be made of several runs, so its text is joined before it is measured.
            std::vector<QString> cellText(size_t(layout.rows * layout.columns));
            for (size_t r = first; r <= last; ++r) {
                const MdAttrs& a = text.runAttrs(r);
                if (a.row < 0 || a.col < 0) continue;
                const QString piece = text.text().mid(runs[r].start, text.runEnd(r) - runs[r].start);
                cellText[size_t(a.row * layout.columns + a.col)] += piece;
            }
            const QFontMetricsF header(fonts[size_t(MdFontRole::tableHeader)]);
            const QFontMetricsF body(fonts[size_t(MdFontRole::tableBody)]);
            for (int r = 0; r < layout.rows; ++r) {
                for (int c = 0; c < layout.columns; ++c) {
                    QString t = cellText[size_t(r * layout.columns + c)];
                    // The line feed that closes a cell is not part of its width.
                    if (t.endsWith(u'\n')) t.chop(1);
                    // Text 30 wide gives 50; text 10 wide gives 30, and the column stays at its
                    // minimum of 40.
                    const double w = (r == 0 ? header : body).horizontalAdvance(t) + 20;
                    widths[size_t(c)] = std::max(widths[size_t(c)], w);
                }
            }
        }

        QTextTableFormat tf;
        tf.setBorderCollapse(true);
        tf.setBorder(1);
        tf.setBorderBrush(layout.border);
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setCellSpacing(0);
        tf.setCellPadding(6);
        tf.setMargin(0);
        tf.setAlignment(Qt::AlignLeft);
        QList<QTextLength> constraints;
        // Adds the cell padding of 6 on both sides and the border of 1, so a content width of 50
        // becomes a column of 63.
        for (double w : widths) constraints.append(QTextLength(QTextLength::FixedLength, w + 12 + 1));
        tf.setColumnWidthConstraints(constraints);
        if (!blockStarted) cur.setBlockFormat(QTextBlockFormat());
        QTextTable* table = cur.insertTable(layout.rows, layout.columns, tf);
        for (int c = 0; c < layout.columns; ++c) {
            QTextTableCellFormat cell;
            cell.setBackground(layout.headerBg);
            table->cellAt(0, c).setFormat(cell);
        }
        for (size_t r = first; r <= last; ++r) {
            const MdAttrs& a = text.runAttrs(r);
            // The end of the cell, so each further run of the same cell goes in behind the ones
            // before it.
            QTextCursor cellCursor = table->cellAt(a.row, a.col).lastCursorPosition();
            if (map) map->add(runs[r].start, cellCursor.position());
            QStringView piece = QStringView(text.text()).mid(runs[r].start, text.runEnd(r) - runs[r].start);
            // The cell's own boundary ends its text; a line feed left in would open an empty
            // second block in the cell.
            if (piece.endsWith(u'\n')) piece.chop(1);
            if (piece.isEmpty()) continue;
            // `insertRunText` writes at `cur`, so the cell's cursor is swapped in for the call and
            // out again afterwards. Marking the block as started keeps paragraph formats out of
            // the cell.
            std::swap(cur, cellCursor);
            blockStarted = true;
            insertRunText(piece, a, formatOfRun(r));
            std::swap(cur, cellCursor);
        }
        // From the last cell, the next block is the one behind the table. The line feed that ends
        // the table in the runs is then swallowed, since this block already exists.
        cur = QTextCursor(table->lastCursorPosition());
        cur.movePosition(QTextCursor::NextBlock);
        blockStarted = false;
        afterTable = true;
        return last;
    }

    // Icons and the root frame's margins: everything but the runs.
    void setUp()
    {
        for (size_t k = 0; k < fonts.size(); ++k) fonts[k] = mdFont(MdFontRole(k));
        const MdPalette palette = MdPalette::make(isDark);
        const QSizeF sizes[kIconCount] = {{13, 11}, {16, 13}, {16, 13}};
        const QColor colors[kIconCount] = {MdSystemColor::get(MdSystemColor::green, isDark), palette.link, palette.link};
        for (int k = 0; k < kIconCount; ++k) {
            iconNames[size_t(k)] = QStringLiteral("mdicon://%1/%2").arg(k).arg(isDark ? 1 : 0);
            doc.addResource(QTextDocument::ImageResource, QUrl(iconNames[size_t(k)]),
                            drawIcon(k, colors[k], sizes[k]));
        }

        QTextFrameFormat root = doc.rootFrame()->frameFormat();
        root.setLeftMargin(0);
        root.setRightMargin(0);
        root.setTopMargin(4);
        root.setBottomMargin(4 + mdBottomPadding());
        // A text that begins with a code block starts 4 points lower, so the block's band has
        // room above its first line.
        if (!text.runs().empty() && text.runAttrs(0).codeBlock) root.setTopMargin(8);
        doc.rootFrame()->setFrameFormat(root);
    }

    // Appends whole runs (a table at once) until the text before `textPos` is in.
    void appendTo(int textPos)
    {
        const auto& runs = text.runs();
        // The test is on a run's start, so a run that reaches past `textPos` goes in whole. With
        // runs starting at 0, 10 and 25, a `textPos` of 12 inserts the first two and `builtTo`
        // then gives 25.
        for (; nextRun < runs.size() && runs[nextRun].start < textPos; ++nextRun) {
            const size_t r = nextRun;
            const MdAttrs& a = text.runAttrs(r);
            if (a.table >= 0 && size_t(a.table) < text.tables.size()) {
                nextRun = buildTable(r);
                continue;
            }
            // Added before the insertion, while the cursor still stands where the run's first
            // character will go.
            if (map) map->add(runs[r].start, cur.position());
            const QStringView piece = QStringView(text.text()).mid(runs[r].start, text.runEnd(r) - runs[r].start);
            // Text that follows a table without a line feed goes straight into the block behind
            // it, so there is nothing left to swallow.
            if (afterTable && piece != u"\n" && !piece.startsWith(u'\n')) afterTable = false;
            insertRunText(piece, a, formatOfRun(r), text.runEnd(r));
        }
    }

    int builtTo() const { return nextRun < text.runs().size() ? text.runs()[nextRun].start : text.length(); }
};

// Empties the document and turns its undo history off. The document must outlive the build, whose
// destructor may still write the page size, and the map must last as long as steps are taken. The
// page size is read in the initializer, before it is set to zero.
MdDocumentBuild::MdDocumentBuild(QTextDocument& doc, MdStyledText text, bool isDark, MdDocumentMap* map)
    : m_pageSize(doc.pageSize())
{
    // With no page size the layout ignores the edits, so nothing is laid out while the first
    // blocks go in. Putting the size back is then one change of the whole document, which the
    // layout takes from the top in steps: what is asked for (the first screen to paint, a block's
    // rectangle, the document's size) is laid out then and the rest follows from the event loop.
    doc.setPageSize(QSizeF(0, 0));
    doc.clear();
    doc.setUndoRedoEnabled(false);
    doc.setDocumentMargin(0);
    if (map) map->clear();
    m_b.reset(new Builder{doc, std::move(text), isDark, map, QTextCursor(&doc), {}, {}, false, false, 0, {}, {}});
    m_b->setUp();
}

MdDocumentBuild::~MdDocumentBuild()
{
    // Dropped before its first step: the document must not stay without a page size.
    if (m_pageSize) m_b->doc.setPageSize(*m_pageSize);
}

bool MdDocumentBuild::isDone() const
{
    return m_b->nextRun >= m_b->text.runs().size();
}

int MdDocumentBuild::builtTo() const
{
    return m_b->builtTo();
}

const MdStyledText& MdDocumentBuild::text() const
{
    return m_b->text;
}

void MdDocumentBuild::buildTo(int textPos)
{
    // An empty text is done from the start, but its first call must still get through to put the
    // page size back.
    if (isDone() && !m_pageSize) return;
    // Later steps go in as one change each, so the layout takes each chunk at once.
    m_b->cur.beginEditBlock();
    m_b->appendTo(textPos);
    m_b->cur.endEditBlock();
    // Comes after the edit block is closed, so the whole first step goes in without layout. The
    // reset marks the size as restored, for later steps and for the destructor.
    if (m_pageSize) {
        m_b->doc.setPageSize(*m_pageSize);
        m_pageSize.reset();
    }
}

// Returns true only if `longer` begins with exactly what has been built; otherwise nothing changes
// and the caller needs a new build. It only swaps the text: the added runs go in with the next
// `buildTo`. A build that is not done, or still holds the page size, is refused.
bool MdDocumentBuild::extend(const MdStyledText& longer)
{
    if (!isDone() || m_pageSize) return false;
    const MdStyledText& built = m_b->text;
    const auto& have = built.runs();
    const auto& want = longer.runs();
    if (want.size() < have.size() || longer.tables.size() < built.tables.size()) return false;
    // Its runs so far must be these runs, and its next run must start where they end.
    if (want.size() > have.size() ? want[have.size()].start != built.length() : longer.length() != built.length()) {
        return false;
    }
    if (QStringView(longer.text()).left(built.length()) != QStringView(built.text())) return false;
    // Attributes are compared by value, because ids belong to each text. Runs already in the
    // document are not formatted again, so any difference rules out going on.
    for (size_t i = 0; i < have.size(); ++i) {
        if (have[i].start != want[i].start || !(built.runAttrs(i) == longer.runAttrs(i))) return false;
    }
    // A run only holds its table's index, so equal runs say nothing about the table's size or
    // colours.
    for (size_t t = 0; t < built.tables.size(); ++t) {
        const MdTableLayout& x = built.tables[t];
        const MdTableLayout& y = longer.tables[t];
        if (x.columns != y.columns || x.rows != y.rows || x.border != y.border || x.headerBg != y.headerBg) return false;
    }
    // `nextRun` needs no change: the old runs are the first ones of the new text, so it already
    // points at the first added run. The formats found by look also stay valid.
    m_b->text = longer;
    // The formats found by attribute id belong to the other text's attributes.
    m_b->formats.clear();
    return true;
}

void mdBuildDocument(QTextDocument& doc, const MdStyledText& text, bool isDark, MdDocumentMap* map)
{
    MdDocumentBuild build(doc, text, isDark, map);
    build.finish();
}

// Gives one rectangle, in document coordinates, for each laid-out line the range covers; `docTo`
// is exclusive and an empty range gives none.
std::vector<QRectF> mdRangeLineRects(const QTextDocument& doc, int docFrom, int docTo)
{
    std::vector<QRectF> rects;
    if (docTo <= docFrom) return rects;
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock block = doc.findBlock(docFrom); block.isValid() && block.position() < docTo; block = block.next()) {
        const QTextLayout* tl = block.layout();
        if (!tl) continue;
        // Asking for the block's rectangle makes the layout reach this block, so it must come
        // before its lines are counted.
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        const int from = std::max(docFrom, block.position()) - block.position();
        const int to = std::min(docTo, block.position() + block.length() - 1) - block.position();
        for (int i = 0; i < tl->lineCount(); ++i) {
            const QTextLine line = tl->lineAt(i);
            const int ls = line.textStart();
            const int le = ls + line.textLength();
            const int a = std::max(from, ls);
            const int b = std::min(to, le);
            if (a > b || (a == b && !(from == to))) continue;
            if (a == b) continue;
            const qreal x1 = line.cursorToX(a);
            const qreal x2 = line.cursorToX(b);
            // In right-to-left text the end lies left of the start, hence the smaller x and the
            // absolute width.
            rects.emplace_back(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height());
        }
    }
    return rects;
}

// The smallest rectangle around all the line parts, so a range over several lines also covers what
// lies between them. An empty range gives a null rectangle.
QRectF mdRangeRect(const QTextDocument& doc, int docFrom, int docTo)
{
    QRectF r;
    for (const QRectF& part : mdRangeLineRects(doc, docFrom, docTo)) r = r.united(part);
    return r;
}

bool mdIsChipDecoration(const MdAttrs& a)
{
    // A chip's own text carries the secret; its copy mark, eye icon and the spaces before them
    // carry only the chip's ordinal.
    return a.secretIdx >= 0 && a.secret < 0;
}

// Works on a scratch document, so the one on screen is untouched. Drops the icons and the chip
// marks, which `charFormat` tagged with a property, and keeps the rest with its formatting.
QTextDocumentFragment mdCopyFragment(const QTextCursor& selection)
{
    QTextDocument copy;
    QTextCursor at(&copy);
    at.insertFragment(QTextDocumentFragment(selection));
    // Taken out from the end, so the positions still to visit stay where they are.
    for (QTextBlock block = copy.lastBlock(); block.isValid(); block = block.previous()) {
        // The ranges are gathered first, because removing text while the iterator walks the block
        // would upset it.
        std::vector<std::pair<int, int>> drop;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            if (format.isImageFormat() || format.boolProperty(kMdChipDecorationProperty))
                drop.emplace_back(f.position(), f.position() + f.length());
        }
        // Last range first: with 5 to 6 and 9 to 10, removing 9 to 10 leaves 5 to 6 where it was.
        for (auto range = drop.rbegin(); range != drop.rend(); ++range) {
            at.setPosition(range->first);
            at.setPosition(range->second, QTextCursor::KeepAnchor);
            at.removeSelectedText();
        }
    }
    // The fragment holds its own copy of the content, so the scratch document can go at return.
    return QTextDocumentFragment(&copy);
}
