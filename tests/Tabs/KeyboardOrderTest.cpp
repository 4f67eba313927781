// The Tab order of a window made of regions: stops region by region whatever order the controls
// were made in, the toolkit's order inside a region, Tab and Shift+Tab round the ends.

#include "Tabs/KeyboardOrder.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A window whose regions were filled out of their order, as a screen built later is: the right
// pane's controls made before the list's, a late control of the left pane made last.
struct Window {
    QWidget top;
    QWidget* sidebar = new QWidget(&top);
    QWidget* right = new QWidget(&top);
    QWidget* list = new QWidget(&top);
    QWidget* left = new QWidget(&top);
    QWidget* rightInner = new QWidget(right);  // a region inside another, listed first
    QList<QWidget*> made;

    QPushButton* button(QWidget* parent, const char* name)
    {
        auto* b = new QPushButton(QString::fromLatin1(name), parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setFocusPolicy(Qt::StrongFocus);
        made << b;
        return b;
    }
    Window()
    {
        button(right, "r1");
        button(rightInner, "ri");
        button(sidebar, "s1");
        button(list, "l1");
        button(left, "p1");
        // Takes no Tab; a command may put the keyboard there (a pane parks it so).
        auto* parked = new QWidget(left);
        parked->setObjectName(QStringLiteral("parked"));
        button(right, "r2");
        button(&top, "loose");
        button(left, "p2");
    }
    QList<QWidget*> regions() const { return {sidebar, list, left, rightInner, right}; }
    static QStringList names(const QList<QWidget*>& ws)
    {
        QStringList out;
        for (QWidget* w : ws) out << w->objectName();
        return out;
    }
    QWidget* named(const char* name) const { return top.findChild<QWidget*>(QString::fromLatin1(name)); }
    QString focusName() const { return top.focusWidget() ? top.focusWidget()->objectName() : QStringLiteral("nothing"); }
};

TEST(KeyboardOrder, StopsGoRegionByRegionWithTheToolkitsOrderInsideEach)
{
    Window w;
    EXPECT_EQ(Window::names(KeyboardOrder::stops(&w.top, w.regions())),
              (QStringList{"s1", "l1", "p1", "p2", "ri", "r1", "r2", "loose"}));

    // What Tab does not stop at is left out: hidden, disabled, no keyboard focus, or only by click.
    w.named("p1")->hide();
    w.named("r1")->setEnabled(false);
    w.named("s1")->setFocusPolicy(Qt::NoFocus);
    w.named("l1")->setFocusPolicy(Qt::ClickFocus);
    EXPECT_EQ(Window::names(KeyboardOrder::stops(&w.top, w.regions())), (QStringList{"p2", "ri", "r2", "loose"}));
    // ...except the control that has the keyboard, at its place.
    EXPECT_EQ(Window::names(KeyboardOrder::stops(&w.top, w.regions(), w.named("l1"))),
              (QStringList{"l1", "p2", "ri", "r2", "loose"}));
}

TEST(KeyboardOrder, TabAndShiftTabGoRoundTheStops)
{
    Window w;
    const struct {
        const char* from;  // nullptr: nothing has the keyboard
        bool next;
        const char* to;
    } cases[] = {
        {nullptr, true, "s1"},  {nullptr, false, "loose"}, {"s1", true, "l1"},  {"l1", true, "p1"},
        {"p2", true, "ri"},     {"ri", false, "p2"},       {"loose", true, "s1"}, {"s1", false, "loose"},
        {"r2", true, "loose"},
    };
    for (const auto& c : cases) {
        if (QWidget* f = w.top.focusWidget()) f->clearFocus();
        if (c.from) w.named(c.from)->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(w.focusName(), c.from ? QString::fromLatin1(c.from) : QStringLiteral("nothing"));
        EXPECT_TRUE(KeyboardOrder::move(&w.top, w.regions(), c.next));
        EXPECT_EQ(w.focusName(), QString::fromLatin1(c.to)) << (c.from ? c.from : "nothing") << (c.next ? " Tab" : " Shift+Tab");
    }

    // A control that takes no Tab (the keyboard put there by a command) moves on from its place.
    w.named("parked")->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(w.focusName(), QStringLiteral("parked"));
    EXPECT_TRUE(KeyboardOrder::move(&w.top, w.regions(), true));
    EXPECT_EQ(w.focusName(), QStringLiteral("p2"));

    // A window without a stop: nothing moves.
    QWidget empty;
    new QWidget(&empty);
    EXPECT_FALSE(KeyboardOrder::move(&empty, {}, true));
}

}  // namespace
