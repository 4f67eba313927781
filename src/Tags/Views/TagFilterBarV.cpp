/*
 * Shows the manager's active tag filter on a self-painted menu button and changes it through a
 * menu or a clear button. User actions only call setActiveFilter; the look is renewed by refresh,
 * which runs on tagsChanged and activeFilterChanged. The menu is filled again each time it is
 * about to show, so it needs no update in between. Both the bar and its menu button hold the
 * manager by reference, so it must outlive them.
 */
#include "Tags/Views/TagFilterBarV.h"

#include "Platform/KeyMap.h"
#include "Tabs/OutsideText.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>

#include <cmath>
#include <string>

namespace {

QString filterBarUiText(const char* text)
{
    return QCoreApplication::translate("Tags", text);
}

// A menu text shows '&' as a mnemonic marker unless doubled.
// The hint of the window chord that toggles the tag at `position` (0 to 8).
QString filterChordHint(int position)
{
    // Positions count from 0 but key names from 1: position 0 asks for "window.tagFilter1".
    return KeyMap::hint("window.tagFilter" + std::to_string(position + 1));
}

// The menu button's face: the colour dot and the name of the filtering tag, or the tag symbol
// and "Tags" in the dimmed colour; no bezel.
class FilterMenuButton : public QToolButton {
public:
    FilterMenuButton(TagsMgr& mgr, QWidget* parent) : QToolButton(parent), m_mgr(mgr)
    {
        setAutoRaise(true);
        // A plain click opens the menu at once; the button has no action of its own.
        setPopupMode(QToolButton::InstantPopup);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // Empty when no filter is set and also when the lookup yields no tag; the face then falls back
    // to "Tags". It is looked up anew on each call, so measuring and painting follow the manager
    // without a stored copy.
    std::optional<Tag> filterTag() const
    {
        return m_mgr.activeFilter() ? m_mgr.tag(*m_mgr.activeFilter()) : std::nullopt;
    }

    QString shownName() const
    {
        const auto t = filterTag();
        return t ? t->name : filterBarUiText("Tags");
    }

    QSize sizeHint() const override
    {
        const auto t = filterTag();
        const QFontMetrics fm(labelFont(t.has_value()));
        // The exact (fractional) width, rounded up: a width rounded down makes the painter elide.
        const int exact = int(std::ceil(QFontMetricsF(labelFont(t.has_value())).horizontalAdvance(shownName())));
        // Only a tag name is held to labelMaxWidth; the translated word "Tags" may take the width
        // it needs.
        const int text = std::min(exact, t ? TagFilterBarV::labelMaxWidth : 10'000);
        const int lead = t ? 8 : 12;
        // Must mirror the steps in paintEvent: margin, dot or symbol, gap, text, margin. A name 50
        // pixels wide beside the 8 pixel dot gives 4 + 8 + 4 + 50 + 4 = 70.
        return {4 + lead + 4 + text + 4, std::max(fm.height(), 14) + 6};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QStyleOptionToolButton opt;
        initStyleOption(&opt);
        // The style should draw just the panel with its hover and pressed states. Text, icon and
        // menu mark are taken out because the face is painted by hand below.
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionToolButton::HasMenu;
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &opt, &p, this);
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
        const auto t = filterTag();
        const double cy = height() / 2.0;
        double x = 4;
        const QColor dim = TagLook::dimmed(palette().color(QPalette::WindowText));
        if (t) {
            p.setPen(Qt::NoPen);
            p.setBrush(TagLook::color(t->color));
            p.drawEllipse(QRectF(x, cy - 4, 8, 8));
            x += 8 + 4;
        } else {
            TagLook::paintSymbol(p, QRectF(x, cy - 6, 12, 12), QStringLiteral("tag"), dim);
            x += 12 + 4;
        }
        const QFont f = labelFont(t.has_value());
        p.setFont(f);
        p.setPen(t ? palette().color(QPalette::WindowText) : dim);
        const QFontMetrics fm(f);
        // The inverse of sizeHint: at a width of 70 with a tag, x is 16 and the room is 70 - 16 -
        // 4 = 50, so a name of 50 is not elided.
        const int room = int(width() - x - 4);
        // The cap applies here too, since a layout may make the button wider than its hint.
        const int limit = t ? std::min(room, TagFilterBarV::labelMaxWidth) : room;
        p.drawText(QRectF(x, 0, limit, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(shownName(), Qt::ElideRight, limit));
    }

private:
    QFont labelFont(bool tagShown) const
    {
        return TagLook::font(font(), 12, tagShown ? QFont::Medium : QFont::Normal);
    }
    TagsMgr& m_mgr;
};

// A round symbol button of fixed hint, without the panel a style would draw: the 18 pixel square
// less 2 on each side leaves 14 for the symbol.
class ClearButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor dim = TagLook::dimmed(palette().color(QPalette::WindowText));
        QColor face = dim;
        // Pressed is tested before hover because the pointer is normally over the button during a
        // press. The dimmed alpha of 0.55 times 0.6 gives about 0.33.
        if (isDown()) face.setAlphaF(face.alphaF() * 0.6f);
        else if (underMouse()) face = palette().color(QPalette::WindowText);
        TagLook::paintSymbol(p, QRectF(rect()).adjusted(2, 2, -2, -2), QStringLiteral("xmark.circle.fill"), face);
        if (hasFocus()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
};

}  // namespace

TagFilterBarV::TagFilterBarV(TagsMgr& tags, QWidget* parent)
    : QWidget(parent), m_mgr(tags), m_menuButton(new FilterMenuButton(tags, this)), m_clear(new ClearButton(this)),
      m_menu(new QMenu(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_menuButton, 0, Qt::AlignVCenter);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);

    // With a first hint of "Alt+1" this reads "Filter by Tag (Alt+1..9)".
    const QString tip = filterBarUiText("Filter by Tag") + QStringLiteral(" (") + filterChordHint(0) + QStringLiteral("..9)");
    m_menuButton->setToolTip(tip);
    m_menuButton->setAccessibleName(filterBarUiText("Filter by Tag"));
    m_menuButton->setMenu(m_menu);
    m_menu->setAccessibleName(filterBarUiText("Filter by Tag"));
    // Filling the menu at this moment means that tags and check marks are current whenever it
    // opens.
    connect(m_menu, &QMenu::aboutToShow, this, &TagFilterBarV::rebuildMenu);

    m_clear->setToolTip(filterBarUiText("Clear Filter"));
    m_clear->setAccessibleName(filterBarUiText("Clear Filter"));
    m_clear->setFocusPolicy(Qt::StrongFocus);
    m_clear->setCursor(Qt::PointingHandCursor);
    connect(m_clear, &QToolButton::clicked, this, [this] { m_mgr.setActiveFilter(std::nullopt); });

    connect(&m_mgr, &TagsMgr::tagsChanged, this, &TagFilterBarV::refresh);
    connect(&m_mgr, &TagsMgr::activeFilterChanged, this, &TagFilterBarV::refresh);
    // The signals report later changes only, so the first state is set here.
    refresh();
}

QString TagFilterBarV::labelText() const
{
    // The cast holds because the constructor creates this button as a FilterMenuButton. That class
    // has no Q_OBJECT macro, so qobject_cast could not be used.
    return static_cast<FilterMenuButton*>(m_menuButton)->shownName();
}

QMenu* TagFilterBarV::menu() const
{
    // Rebuilding deletes the previous actions, so action pointers from an earlier call or opening
    // must not be kept.
    const_cast<TagFilterBarV*>(this)->rebuildMenu();
    return m_menu;
}

void TagFilterBarV::refresh()
{
    const bool any = !m_mgr.tags().isEmpty();
    // Hiding the parts, not the bar: a holder that shows the bar again cannot bring back an empty one.
    m_menuButton->setVisible(any);
    // The clear button needs both a tag list that is not empty and a set filter.
    m_clear->setVisible(any && m_mgr.activeFilter().has_value());
    m_menuButton->setAccessibleDescription(labelText());
    // The button's hint changes with the shown name, so its layout has to measure it again; update
    // repaints it even if the size stays the same.
    m_menuButton->updateGeometry();
    m_menuButton->update();
    updateGeometry();
}

void TagFilterBarV::rebuildMenu()
{
    // Clearing deletes the actions the menu owns, and their connections go with them.
    m_menu->clear();
    const std::optional<QString>& active = m_mgr.activeFilter();
    QAction* all = m_menu->addAction(filterBarUiText("Tags"));
    all->setCheckable(true);
    all->setChecked(!active);
    connect(all, &QAction::triggered, this, [this] { m_mgr.setActiveFilter(std::nullopt); });
    m_menu->addSeparator();
    const QList<Tag> tags = m_mgr.tags();
    for (qsizetype i = 0; i < tags.size(); ++i) {
        const Tag& t = tags.at(i);
        // The name is converted before the chord is added, so the tab that separates the two
        // columns is not part of the converted text.
        QString text = OutsideText::literal(t.name);
        // The chord as text after a tab: shown in the shortcut column, bound to nothing.
        if (i < 9) text += QLatin1Char('\t') + filterChordHint(int(i));
        QAction* item = m_menu->addAction(text);
        item->setCheckable(true);
        item->setChecked(active && *active == t.id);
        item->setData(t.id);
        // The id is captured by value because the tag list is local and gone when the item is
        // chosen.
        connect(item, &QAction::triggered, this, [this, id = t.id] {
            const std::optional<QString>& now = m_mgr.activeFilter();
            // The filter is read at the time of the click, not when the menu was built. Choosing
            // tag A while A is active clears the filter; choosing it while B is active switches to
            // A.
            if (now && *now == id) m_mgr.setActiveFilter(std::nullopt);
            else m_mgr.setActiveFilter(id);
        });
    }
}

#include "moc_TagFilterBarV.cpp"
