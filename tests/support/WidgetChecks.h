#pragma once

// Checks on rendered screens shared by the widget tests: which labels would read outside text as
// markup, which texts are drawn with too little contrast against what lies behind them, which
// one-line labels cut their text, and which controls are cut by the room they are given or drawn
// over one another.

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QScrollBar>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <cmath>

namespace mvtest {

// A short description of a widget for failure messages: its class, object name and text.
inline QString describe(const QWidget* w)
{
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    return QStringLiteral("%1#%2 \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(60));
}

// True when the label would draw its text as markup rather than as written.
inline bool drawsAsMarkup(const QLabel* l)
{
    return l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

// The labels under `root` that show `marker`, and among them those that read it as markup.
inline QList<QLabel*> labelsShowing(const QWidget* root, const QString& marker)
{
    QList<QLabel*> out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text().contains(marker)) out << l;
    return out;
}
// Tool tips count too: Qt draws one as markup when it looks like markup.
inline QStringList markupLabels(const QWidget* root, const QString& marker)
{
    QStringList out;
    for (QLabel* l : labelsShowing(root, marker))
        if (drawsAsMarkup(l)) out << describe(l);
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(const_cast<QWidget*>(root));
    for (QWidget* w : all)
        if (w->toolTip().contains(marker) && Qt::mightBeRichText(w->toolTip())) out << describe(w) + QStringLiteral(" (tool tip)");
    return out;
}

// The contrast ratio of two opaque colours (1 to 21), as the accessibility guidelines define it.
inline double contrastRatio(const QColor& a, const QColor& b)
{
    const auto lum = [](const QColor& c) {
        const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of what is drawn in `area` of `image`: the most frequent colour is the background,
// the pixel that differs most from it is the ink. 1 when the area is one flat colour.
inline double inkContrast(const QImage& image, const QRect& area)
{
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty()) return 1.0;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb bg = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), bg = it.key();
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(QColor::fromRgb(it.key()), QColor::fromRgb(bg)));
    return best;
}

// The visible labels, buttons and fields with text under `root` whose ink, as `root` renders, has less
// than `minRatio` contrast against the background behind it.
inline QStringList lowContrastTexts(QWidget* root, double minRatio)
{
    const QImage image = root->grab().toImage();
    const double scale = image.width() / double(std::max(1, root->width()));
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->width() < 4 || w->height() < 4) continue;
        // A pop-over or dialog of its own draws in its own window, not in this one's image.
        if (w->window() != root->window()) continue;
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w); e && e->echoMode() == QLineEdit::Normal) text = e->text();
        // Texts only: a lone symbol keeps its designed colour (a green dot, an orange warning sign).
        if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); })) continue;
        // What shows of it: a widget scrolled out of view draws nothing to check.
        QRect local = w->contentsRect().intersected(w->visibleRegion().boundingRect());
        // Inside a button's frame: its border line would otherwise outnumber each shade of a
        // gradient face and pass for the background.
        if (qobject_cast<QAbstractButton*>(w) && local.width() > 12 && local.height() > 12) local.adjust(3, 3, -3, -3);
        if (local.width() < 4 || local.height() < 4) continue;
        const QRect inRoot(w->mapTo(root, local.topLeft()) * scale, local.size() * scale);
        const double ratio = inkContrast(image, inRoot);
        if (ratio < minRatio) out << QStringLiteral("%1 (%2:1)").arg(describe(w)).arg(ratio, 0, 'f', 2);
    }
    return out;
}

// The colour a symbol button draws its icon in: the most opaque pixel of the icon at 16 pixels.
inline QColor iconInk(const QAbstractButton* b)
{
    const QImage img = b->icon().pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).alpha() > best.alpha()) best = img.pixelColor(x, y);
    return best;
}

// What of a label's text does not fit the room it is given (empty when all of it fits): a
// one-line label's text, or a wrapping label's widest unbreakable run (words joined by no-break
// spaces) or its wrapped lines.
inline QString labelTextFault(const QLabel* l)
{
    if (l->text().isEmpty() || drawsAsMarkup(l) || !l->pixmap().isNull()) return {};
    const int room = l->contentsRect().width();
    if (!l->wordWrap()) {
        const int need = l->fontMetrics().horizontalAdvance(l->text());
        return need > room + 1 ? QStringLiteral("needs %1 px for its text, has %2").arg(need).arg(room) : QString();
    }
    int widest = 0;
    for (const QString& run : l->text().split(QRegularExpression(QStringLiteral("[ \\t\\n]")), Qt::SkipEmptyParts))
        widest = std::max(widest, l->fontMetrics().horizontalAdvance(run));
    if (widest > room + 1) return QStringLiteral("has a run of %1 px that cannot wrap in %2").arg(widest).arg(room);
    const int high = l->heightForWidth(l->width());
    return high > l->height() + 1 ? QStringLiteral("needs %1 px high for its lines, has %2").arg(high).arg(l->height()) : QString();
}

// The visible labels under `root` whose text does not fit the room they are given.
inline QStringList cutLabels(const QWidget* root)
{
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(root)) continue;
        if (const QString fault = labelTextFault(l); !fault.isEmpty()) out << describe(l) + QLatin1Char(' ') + fault;
    }
    return out;
}

// A widget the user reads or works: a button, a field, a box, a slider, a text or list view, or
// a label that shows something. Scroll bars belong to their areas and are not counted, nor are
// plain scroll areas (they only hold other widgets).
inline bool isControl(const QWidget* w)
{
    if (qobject_cast<const QScrollBar*>(w)) return false;
    if (auto* l = qobject_cast<const QLabel*>(w)) return !l->text().isEmpty() || !l->pixmap().isNull();
    if (qobject_cast<const QAbstractScrollArea*>(w)) return !qobject_cast<const QScrollArea*>(w);
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w);
}

// Whether a scroll area that scrolls only sideways may hold more than its width (a pane that
// scrolls its columns sideways when the window is at its smallest), or whatever it pushes past
// its width counts as cut.
enum class Sideways { cut, scrolls };

// The part of `w` that its ancestors up to `root` let show, in `root`'s coordinates, and whether
// one of them cuts it. Content that scrolls may lie beyond the area it scrolls in (a list, a
// grid, a page that scrolls down, a strip of buttons that scrolls sideways without a bar): past
// a scroll area's viewport only the part seen through the viewport must fit the ancestors above.
// A scroll area that lays its content out to its width must fit that width, unless it is such a
// strip (or, where `sideways` allows it, an area that scrolls only sideways): content pushed past
// it behind a sideways scroll bar is cut.
inline std::pair<QRect, bool> shownPart(const QWidget* w, const QWidget* root, Sideways sideways = Sideways::cut)
{
    QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
    bool cut = false;
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        const QRect ar(a->mapTo(root, QPoint(0, 0)), a->size());
        auto* area = a->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(a->parentWidget()) : nullptr;
        if (area && area->viewport() == a) {
            auto* page = qobject_cast<const QScrollArea*>(area);
            const bool fitsWidth = page && page->widgetResizable() &&
                                   page->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
                                   !(sideways == Sideways::scrolls && page->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff);
            if (fitsWidth && (r.left() < ar.left() - 1 || r.right() > ar.right() + 1)) cut = true;
            r &= ar;
            if (r.isEmpty()) break;  // scrolled out of view
        } else if (!ar.adjusted(-1, -1, 1, 1).contains(r)) {
            cut = true;
        }
        r &= ar;
        if (a == root) break;
    }
    return {r, cut};
}

// The room a control's face needs: a button's text and icon side by side, a field's line of
// text, a box's least size; nothing for a label (see cutLabels).
inline QSize faceNeeds(const QWidget* w)
{
    const QFontMetrics fm = w->fontMetrics();
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) return w->minimumSizeHint();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        auto* tool = qobject_cast<const QToolButton*>(w);
        QString text = b->text();
        text.remove(QLatin1Char('&'));
        const bool hasIcon = !b->icon().isNull();
        const bool showsText = !text.isEmpty() && !(tool && hasIcon && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
        const bool showsIcon = hasIcon && !(tool && tool->toolButtonStyle() == Qt::ToolButtonTextOnly);
        int width = showsText ? fm.horizontalAdvance(text) : 0;
        int height = showsText ? fm.height() : 0;
        if (showsIcon) {
            width += b->iconSize().width() + (showsText ? 2 : 0);
            height = std::max(height, b->iconSize().height());
        }
        return {width, height};
    }
    if (qobject_cast<const QLineEdit*>(w)) return {fm.averageCharWidth(), fm.height()};
    if (qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) return w->minimumSizeHint();
    return {0, 0};
}

// The visible controls under `root` that its window does not show whole: cut by an ancestor's
// edge, given less room than their face needs (a button narrower than its text, a label's line
// wider than the label), or drawn over another control. One line each. Controls that take no room
// (a mark kept at width 0 while it means nothing), and those in windows of their own (pop-overs,
// dialogs), are not looked at.
inline QStringList cutOrOverlapped(const QWidget* root, Sideways sideways = Sideways::cut)
{
    QStringList out;
    QList<std::pair<const QWidget*, QRect>> shown;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->window() != root->window() || !isControl(w)) continue;
        if (w->width() <= 0 || w->height() <= 0) continue;
        const auto [part, cut] = shownPart(w, root, sideways);
        if (cut) out << describe(w) + QStringLiteral(" is cut by an edge of what holds it");
        if (part.isEmpty()) continue;  // scrolled out of view
        const QSize needs = faceNeeds(w);
        if (w->width() < needs.width() || w->height() < needs.height())
            out << describe(w) + QStringLiteral(" has %1x%2 of the %3x%4 its face needs")
                                     .arg(w->width()).arg(w->height()).arg(needs.width()).arg(needs.height());
        if (auto* l = qobject_cast<const QLabel*>(w))
            if (const QString fault = labelTextFault(l); !fault.isEmpty()) out << describe(w) + QLatin1Char(' ') + fault;
        shown.append({w, part});
    }
    for (qsizetype i = 0; i < shown.size(); ++i) {
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            const auto& [a, ra] = shown[i];
            const auto& [b, rb] = shown[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            const QRect both = ra & rb;
            if (both.width() > 1 && both.height() > 1)
                out << describe(a) + QStringLiteral(" and ") + describe(b) + QStringLiteral(" overlap");
        }
    }
    return out;
}

// A list row as the view's delegate paints it into a row `width` wide, on the view's base colour.
inline QImage paintedRow(const QAbstractItemView* view, const QModelIndex& index, int width)
{
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
    QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
    option.rect = QRect(0, 0, width, delegate->sizeHint(option, index).height());
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(view->palette().color(QPalette::Base));
    QPainter painter(&image);
    delegate->paint(&painter, option, index);
    return image;
}

// What assistive technology reads as the widget's name.
inline QString accessibleNameOf(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// The visible widgets under `root` whose accessible name is made only of symbols (no letter or
// digit): a glyph that a screen reader would read out as "black square" or skip confusingly.
inline QStringList symbolOnlyNames(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        const QString name = accessibleNameOf(w).trimmed();
        if (name.isEmpty()) continue;
        if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
            out << describe(w) + QStringLiteral(" named \"") + name + u'"';
    }
    return out;
}

// True when `text` holds a pictographic or symbol character (a pencil, a check mark, a calendar,
// a minus sign) that a font may lack and draw as an empty box; Latin-1 signs such as the "+" of a
// key hint or the "©" of a notice are not counted, nor the four plain arrows that every text font
// has and sentences use ("Settings → Passwords").
inline bool holdsGlyph(const QString& text)
{
    for (char32_t c : text.toUcs4()) {
        if (c < 0x100 || (c >= 0x2190 && c <= 0x2193)) continue;
        const auto cat = QChar::category(c);
        if (cat == QChar::Symbol_Other || (cat == QChar::Symbol_Math && c > 0x7f)) return true;
    }
    return false;
}

// True when some pixel of the picture is not transparent: a drawn symbol left some ink.
inline bool hasInk(const QImage& picture)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) > 0) return true;
    return false;
}

// The visible labels, buttons and list rows under `root` whose text holds a glyph a font may lack
// (a symbol shown as text rather than drawn): one line each.
inline QStringList glyphTexts(const QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i)
                if (holdsGlyph(list->item(i)->text())) out << describe(w) + QStringLiteral(" row \"%1\"").arg(list->item(i)->text());
            continue;
        }
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (holdsGlyph(text)) out << describe(w);
    }
    return out;
}

// The buttons of the table that do not show their symbol as a drawn icon (an icon with ink, and
// no glyph in the text), or whose accessible name is not the one given: one line each.
inline QStringList undrawnFaces(const QList<std::pair<QAbstractButton*, QString>>& table)
{
    QStringList out;
    for (const auto& [b, name] : table) {
        if (!b) {
            out << QStringLiteral("missing button \"%1\"").arg(name);
            continue;
        }
        if (!hasInk(b->icon().pixmap(b->iconSize()).toImage())) out << describe(b) + QStringLiteral(" has no drawn symbol");
        if (holdsGlyph(b->text())) out << describe(b) + QStringLiteral(" shows a glyph");
        if (accessibleNameOf(b) != name)
            out << describe(b) + QStringLiteral(" is named \"%1\", not \"%2\"").arg(accessibleNameOf(b), name);
    }
    return out;
}

}  // namespace mvtest
