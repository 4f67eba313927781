// The bars and lines of the item screens in a narrow pane (one of a split in the smallest window),
// as real widgets on the offscreen platform: each keeps every word it shows whole, and whatever
// does not fit is still reached, by a shorter face, an ellipsis with the whole text in the
// tooltip, or the formatting bar's More menu.

#include "Items/Views/EditorBottomBarV.h"
#include "Items/Views/ElidedLineV.h"
#include "Notes/Markdown/MdInsert.h"
#include "Notes/Markdown/MdToolbar.h"
#include "Passwords/Screens/PswdCardV.h"
#include "Platform/NotificationHub.h"

#include "TestSupport.h"
#include "WidgetChecks.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A window that holds one widget at a given width.
struct Holder {
    explicit Holder(QWidget* w)
    {
        auto* col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        w->setParent(&window);
        col->addWidget(w);
        col->addStretch(1);
        window.show();
    }
    void setWidth(int width)
    {
        window.resize(width, 600);
        mvtest::processEvents();
    }
    QWidget window;
};

TEST(NarrowBars, TheEditorsBottomBarShowsEveryWordWholeFromTheWidestToTheNarrowestPane)
{
    EditorBottomBarV::Config config;
    config.objectName = QStringLiteral("bar");
    config.closeHint = QStringLiteral("Ctrl+E");
    config.saveHint = QStringLiteral("Ctrl+S");
    auto* bar = new EditorBottomBarV(config, nullptr);
    auto* words = new QLabel(QStringLiteral("1234 words"), bar);
    bar->addAfterVersion(words);
    Holder holder(bar);
    EditorBottomBarV::State state;
    state.existing = true;
    state.paneFocused = true;
    state.version = 12;
    state.canSave = true;
    bar->setState(state);

    // The chords show where the bar has the room, and in no pane of a split.
    const struct {
        int width;
        std::optional<bool> chords;
    } cases[] = {{700, true}, {400, {}}, {300, {}}, {226, false}, {200, false}};
    for (const auto& c : cases) {
        holder.setWidth(c.width);
        ASSERT_EQ(bar->width(), c.width);
        const QStringList faults = mvtest::cutOrOverlapped(bar);
        EXPECT_TRUE(faults.isEmpty()) << c.width << " wide:\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        EXPECT_LE(bar->layout()->sizeHint().width(), c.width) << c.width;
        if (c.chords) {
            EXPECT_EQ(bar->backButton()->text().contains(QStringLiteral("Ctrl+E")), *c.chords) << c.width;
            EXPECT_EQ(bar->saveButton()->text().contains(QStringLiteral("Ctrl+S")), *c.chords) << c.width;
        }
        // Whatever the face, the buttons are named, and their tooltips keep the chords.
        EXPECT_EQ(mvtest::accessibleNameOf(bar->backButton()), QStringLiteral("Back")) << c.width;
        EXPECT_EQ(mvtest::accessibleNameOf(bar->saveButton()), QStringLiteral("Save")) << c.width;
        EXPECT_EQ(bar->backButton()->toolTip(), QStringLiteral("Back (Ctrl+E)"));
        EXPECT_EQ(bar->saveButton()->toolTip(), QStringLiteral("Save (Ctrl+S)"));
        EXPECT_TRUE(words->isVisible() && bar->versionLabel()->isVisible()) << c.width;
    }
    // A word count that grows as the user types, in a pane of a split: the bar fits it anew.
    holder.setWidth(226);
    words->setText(QStringLiteral("123456789 words"));
    mvtest::processEvents();
    EXPECT_TRUE(mvtest::cutOrOverlapped(bar).isEmpty()) << mvtest::cutOrOverlapped(bar).join(u'\n').toStdString();
    EXPECT_LE(bar->layout()->sizeHint().width(), 226);
    words->setText(QStringLiteral("1234 words"));
    // Back at full width, the chords come back.
    holder.setWidth(700);
    EXPECT_TRUE(bar->saveButton()->text().contains(QStringLiteral("Ctrl+S")));
    EXPECT_FALSE(bar->grab().toImage().isNull());
}

TEST(NarrowBars, ALineGivesUpItsEndWithTheWholeLineInItsTooltipAndName)
{
    auto* line = new ElidedLineV;
    const QString title = QStringLiteral("Quarterly planning of the garden allotment and its shed");
    line->setLine(title);
    Holder holder(line);
    const struct {
        int width;
        bool whole;
    } cases[] = {{900, true}, {200, false}, {60, false}};
    for (const auto& c : cases) {
        holder.setWidth(c.width);
        EXPECT_EQ(line->isWhole(), c.whole) << c.width;
        EXPECT_EQ(mvtest::accessibleNameOf(line), title) << c.width;
        EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width()) << c.width;
        if (c.whole) {
            EXPECT_EQ(line->text(), title);
            EXPECT_TRUE(line->toolTip().isEmpty());
        } else {
            EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
            EXPECT_TRUE(title.startsWith(line->text().chopped(1))) << line->text().toStdString();
            EXPECT_EQ(line->toolTip(), title);
        }
    }
    // Outside text that looks like markup shows in the tooltip as written.
    line->setLine(QStringLiteral("<b>bold</b> and a long tail that cannot fit in the narrow pane"));
    holder.setWidth(120);
    EXPECT_TRUE(mvtest::markupLabels(&holder.window, QStringLiteral("<b>")).isEmpty());
}

TEST(NarrowBars, TheFormattingBarOffersTheButtonsOutOfSightInItsMoreMenu)
{
    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    QObject owner;
    QStringList searches;
    NotificationHub::shared().observe(MdNotification::openSearch, &owner,
                                      [&](const Notification& n) { searches.append(n.object.toString()); });
    auto* bar = new MdToolbar(QStringLiteral("note_a"));
    Holder holder(bar);

    holder.setWidth(1400);
    EXPECT_FALSE(bar->moreButton()->isVisible()) << "every button is in sight";

    holder.setWidth(220);
    QToolButton* more = bar->moreButton();
    ASSERT_TRUE(more->isVisible());
    EXPECT_EQ(mvtest::accessibleNameOf(more), QStringLiteral("More"));
    EXPECT_TRUE(QRect(QPoint(0, 0), bar->size()).contains(QRect(more->mapTo(bar, QPoint(0, 0)), more->size())));
    ASSERT_TRUE(more->menu());
    emit more->menu()->aboutToShow();
    QStringList listed;
    for (QAction* a : more->menu()->actions()) listed << QString(a->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    // Exactly the buttons not wholly in sight are listed, in the bar's order.
    QStringList outOfSight;
    QWidget* viewport = bar->button(QStringLiteral("bold"))->parentWidget()->parentWidget();
    for (const char* id : {"bold", "H3", "checklist", "tablecells", "highlighter", "paintbrush.fill", "magnifyingglass"}) {
        MdToolbarButton* b = bar->button(QLatin1String(id));
        const QRect at(b->mapTo(viewport, QPoint(0, 0)), b->size());
        if (!viewport->rect().contains(at)) outOfSight << mvtest::accessibleNameOf(b);
    }
    ASSERT_TRUE(outOfSight.contains(QStringLiteral("Find & Replace")));
    for (const QString& name : outOfSight) EXPECT_TRUE(listed.contains(name)) << name.toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("Bold")));
    // An action chosen from the menu does what its button does.
    for (QAction* a : more->menu()->actions())
        if (a->text() == QStringLiteral("Find && Replace")) a->trigger();
    EXPECT_EQ(searches, QStringList{QStringLiteral("note_a")});
    // A colour picker chosen from the menu opens by the More button, in sight.
    for (QAction* a : more->menu()->actions())
        if (a->text() == QStringLiteral("Background Color")) a->trigger();
    ASSERT_TRUE(bar->backgroundPicker()->isVisible());
    const QPoint below = more->mapToGlobal(QPoint(more->width() / 2, more->height()));
    EXPECT_LE(std::abs(bar->backgroundPicker()->geometry().center().x() - below.x()), 2);
    bar->backgroundPicker()->hide();
}

TEST(NarrowBars, APasswordCardHoldsItsRowsAndActionsInANarrowPane)
{
    PswdData data;
    data.item.id = QStringLiteral("7");
    data.item.title = QStringLiteral("Example bank of the northern valleys");
    data.item.url = QStringLiteral("https://bank.example.org/login/with/a/long/path");
    data.item.username = QStringLiteral("someone.with.a.long.name@example.org");
    data.password = QStringLiteral("correct-horse-battery-staple-and-more");
    auto* card = new PswdCardV(data, false);
    for (const char* name : {"Delete", "Share", "Copy Share Link", "Edit"}) {
        QToolButton* b = pswdHeaderButton(QStringLiteral("+"), QString::fromLatin1(name), false, card);
        card->actionsRow()->addWidget(b);
    }
    Holder holder(card);
    for (int width : {700, 260, 190}) {
        holder.setWidth(width);
        const QStringList faults = mvtest::cutOrOverlapped(&holder.window);
        EXPECT_TRUE(faults.isEmpty()) << width << " wide:\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        EXPECT_LE(card->minimumSizeHint().width(), width) << width;
        // The mask shows as many dots as fit, at most one for each character.
        const QString mask = card->pswdValue()->text();
        EXPECT_FALSE(mask.isEmpty());
        EXPECT_EQ(mask, QString(mask.size(), QChar(0x2022)));
        EXPECT_LE(mask.size(), 16);
        EXPECT_EQ(mask.size() == 16, width == 700) << width;
    }
    // Revealed in the narrowest pane, the whole password shows, on as many lines as it takes.
    card->setShowsPassword(true);
    mvtest::processEvents();
    EXPECT_EQ(card->pswdValue()->text(), data.password);
    EXPECT_GE(card->pswdValue()->height(), card->pswdValue()->heightForWidth(card->pswdValue()->width()));
    EXPECT_GT(card->pswdValue()->height(), 2 * card->pswdValue()->fontMetrics().height() - 2);
    EXPECT_LE(card->minimumSizeHint().width(), 190);
    EXPECT_FALSE(card->grab().toImage().isNull());
}

}  // namespace
