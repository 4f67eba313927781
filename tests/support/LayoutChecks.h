#pragma once

// Checks on laid-out screens: which controls are cut by what holds them, drawn over one another,
// or too narrow for their one line of text. A page inside a scroll area may run past the bottom
// of the visible area while the area shows its vertical scroll bar; nothing may run past its
// sides (pages never scroll sideways).

#include "WidgetChecks.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTextLayout>
#include <QTextOption>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

namespace mvtest {

// The controls a user sees and uses under `root`: buttons, texts, fields, lists and text views,
// progress bars; not the parts of a list or text view, nor decorations without a role (the
// focus ring).
inline QList<QWidget*> visibleControls(QWidget* root)
{
    QList<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        if (w->window() != root->window()) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QProgressBar*>(w) || qobject_cast<QAbstractScrollArea*>(w) ||
                             (qobject_cast<QLabel*>(w) && (!static_cast<QLabel*>(w)->text().isEmpty() ||
                                                          !static_cast<QLabel*>(w)->pixmap().isNull()));
        if (!control) continue;
        bool inside = false;
        for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget()) {
            // The parts of a list or a text view (and of the scroll area a page sits in) are its own.
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p); area && !area->inherits("QScrollArea")) inside = true;
            if (qobject_cast<QAbstractButton*>(p) || qobject_cast<QLineEdit*>(p)) inside = true;
        }
        if (!inside) out << w;
    }
    return out;
}

// What is wrong with the layout under `root`, one line per fault.
inline QStringList layoutFaults(QWidget* root)
{
    QStringList out;
    const QList<QWidget*> controls = visibleControls(root);
    for (QWidget* c : controls) {
        // Squeezed to nothing, or a wrapped text narrower than its longest word or shorter than
        // its lines.
        if (c->width() <= 0 || c->height() <= 0) {
            out << QStringLiteral("%1 is squeezed to %2x%3").arg(describe(c)).arg(c->width()).arg(c->height());
            continue;
        }
        if (auto* l = qobject_cast<QLabel*>(c); l && l->wordWrap() && !l->text().isEmpty() && !drawsAsMarkup(l)) {
            // Laid out in the width it has, as the label wraps it: a piece that cannot be broken
            // and is wider than that is cut.
            const int room = l->contentsRect().width();
            QTextLayout text(l->text(), l->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            text.setTextOption(option);
            text.beginLayout();
            qreal widest = 0;
            for (QTextLine line = text.createLine(); line.isValid(); line = text.createLine()) {
                line.setLineWidth(room);
                widest = std::max(widest, line.naturalTextWidth());
            }
            text.endLayout();
            if (widest > room + 1)
                out << QStringLiteral("%1 needs %2 px for a piece it cannot break, has %3").arg(describe(l)).arg(widest).arg(room);
            else if (l->height() < l->heightForWidth(l->width()))
                out << QStringLiteral("%1 needs %2 px for its lines, has %3").arg(describe(l)).arg(l->heightForWidth(l->width())).arg(l->height());
        }
        // Cut by an ancestor: every one must hold the control whole, except that a scroll area's
        // visible part may show only some of a page that scrolls vertically.
        QWidget* child = c;
        for (QWidget* a = c->parentWidget(); a && child != root; child = a, a = a->parentWidget()) {
            const QRect r(c->mapTo(a, QPoint(0, 0)), c->size());
            const QRect room = a->rect();
            auto* area = a->parentWidget() ? qobject_cast<QAbstractScrollArea*>(a->parentWidget()) : nullptr;
            const bool viewport = area && area->viewport() == a;
            const bool scrolls = viewport && area->verticalScrollBar()->isVisible() && area->verticalScrollBar()->maximum() > 0;
            const bool sideways = r.left() < room.left() || r.right() > room.right();
            const bool vertically = r.top() < room.top() || r.bottom() > room.bottom();
            if (sideways || (vertically && !(viewport && scrolls))) {
                out << QStringLiteral("%1 is cut by %2 (%3,%4 %5x%6 in %7x%8)")
                           .arg(describe(c), QString::fromLatin1(a->metaObject()->className()) + u'#' + a->objectName())
                           .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(room.width()).arg(room.height());
                break;
            }
            // What scrolls in a scroll area is measured against its visible part, not the frame
            // around it.
            if (viewport || a == root) break;
        }
        // One line of text wider than the room it has.
        if (auto* b = qobject_cast<QAbstractButton*>(c); b && !b->text().isEmpty()) {
            QString text = b->text();
            text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
            int need = b->fontMetrics().horizontalAdvance(text) + (b->icon().isNull() ? 0 : b->iconSize().width() + 4);
            if (qobject_cast<QCheckBox*>(b)) need += 20;
            if (need > b->width()) out << QStringLiteral("%1 needs %2 px, has %3").arg(describe(b)).arg(need).arg(b->width());
        }
    }
    out << cutLabels(root);
    // A page that needs a sideways scroll bar is wider than its window.
    for (QAbstractScrollArea* area : root->findChildren<QAbstractScrollArea*>()) {
        if (!area->inherits("QScrollArea") || !area->isVisibleTo(root)) continue;
        if (area->horizontalScrollBar()->isVisible() && area->horizontalScrollBar()->maximum() > 0)
            out << QStringLiteral("%1 scrolls sideways by %2 px").arg(describe(area)).arg(area->horizontalScrollBar()->maximum());
    }
    // Two controls drawn over each other (one inside the other is a part of it, not an overlap).
    for (qsizetype i = 0; i < controls.size(); ++i) {
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            // What shows of each: a control scrolled out of view covers nothing.
            const QRect va = a->visibleRegion().boundingRect();
            const QRect vb = b->visibleRegion().boundingRect();
            const QRect ra(a->mapTo(root, va.topLeft()), va.size());
            const QRect rb(b->mapTo(root, vb.topLeft()), vb.size());
            const QRect both = ra.intersected(rb);
            if (both.width() > 1 && both.height() > 1)
                out << QStringLiteral("%1 and %2 overlap").arg(describe(a), describe(b));
        }
    }
    return out;
}

}  // namespace mvtest
