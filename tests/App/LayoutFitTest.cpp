// The item screens of the real window, at its smallest size and at the size it opens with, against
// the stand-in server and Safe: every control shows whole, none is drawn over another; and with
// two items side by side in the smallest window, each pane holds every control it shows.

#include "App/ColorHelpers.h"
#include "Notes/Markdown/MdToolbar.h"
#include "Notes/Screens/NoteDetailFrameV.h"
#include "Passwords/Editor/PswdFormV.h"
#include "Platform/MsgBannerCenter.h"
#include "Passwords/Screens/PswdCardV.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "History/NoteRevisionV.h"
#include "History/PswdRevisionV.h"
#include "Sheets/Grid/SheetGridCanvas.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"

#include "StandInFixture.h"
#include "WidgetChecks.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <functional>

using namespace apptest;

namespace {

class LayoutFitTest : public EndToEndPaired {
protected:
    QWidget* content(bool passwords) const
    {
        DetailAreaV* area = passwords ? main->passwordsScreen()->detailArea() : main->notesScreen()->detailArea();
        return area->pane(PaneId::left)->content();
    }
    template <typename View>
    View* await(bool passwords, int ms = 15'000)
    {
        View* v = nullptr;
        mvtest::runUntil([&] { return (v = qobject_cast<View*>(content(passwords))) != nullptr; }, ms);
        return v;
    }
    void click(QAbstractButton* b)
    {
        ASSERT_TRUE(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        mvtest::processEvents();
    }
    // Leaves the editor that the pane shows, if any, without saving.
    void leaveEditor(bool passwords)
    {
        auto* editor = qobject_cast<ItemEditorV*>(content(passwords));
        if (!editor) return;
        click(editor->backButton());
        if (QMessageBox* question = editor->closeQuestion())
            for (QAbstractButton* b : question->buttons())
                if (question->buttonRole(b) == QMessageBox::DestructiveRole) click(b);
    }
};

// One screen of the table: how to bring it up from the one before, and when it is ready.
struct Screen {
    const char* name;
    std::function<bool()> show;
};

TEST_F(LayoutFitTest, EveryItemScreenShowsItsControlsWholeAtTheSmallestAndTheDefaultSize)
{
    MirvantaWindow& window = app->window();
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, 10'000)) << logText();

    const Screen screens[] = {
        {"a note's view",
         [&] {
             main->viewModel().selectSection(MenuItem::notes);
             main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
             leaveEditor(false);
             return await<NoteDetailFrameV>(false) != nullptr;
         }},
        {"a note's editor",
         [&] {
             click(await<NoteDetailFrameV>(false)->editButton());
             auto* form = await<NoteFormView>(false);
             return form && mvtest::runUntil([&] { return !form->formVM()->content().isEmpty(); }, 10'000);
         }},
        {"a note's history",
         [&] {
             leaveEditor(false);
             click(await<NoteDetailFrameV>(false)->versionButton());
             auto* pane = await<NoteRevisionV>(false);
             return pane && mvtest::runUntil([&] { return !pane->vm()->isLoadingContent() && !pane->vm()->revisions().isEmpty(); }, 15'000);
         }},
        {"a new note",
         [&] {
             click(main->notesScreen()->newNoteButton());
             return await<NoteFormView>(false) != nullptr;
         }},
        {"a spreadsheet's view",
         [&] {
             main->notesScreen()->screenVM()->openNote(QStringLiteral("103"), false);
             leaveEditor(false);
             return await<SheetDetailView>(false) != nullptr;
         }},
        {"a spreadsheet's editor",
         [&] {
             click(await<SheetDetailView>(false)->editButton());
             return await<SheetFormView>(false) != nullptr;
         }},
        {"a password's view",
         [&] {
             main->viewModel().selectSection(MenuItem::passwords);
             if (!mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, 10'000)) return false;
             main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("202"), false);
             leaveEditor(true);
             return await<PswdDetailV>(true) != nullptr;
         }},
        {"a password's editor",
         [&] {
             click(await<PswdDetailV>(true)->editButton());
             return await<PswdFormV>(true) != nullptr;
         }},
        {"a password's history",
         [&] {
             leaveEditor(true);
             click(await<PswdDetailV>(true)->card()->revisionButton());
             auto* pane = await<PswdRevisionV>(true);
             return pane && mvtest::runUntil([&] { return !pane->vm()->isLoadingContent() && !pane->vm()->revisions().isEmpty(); }, 15'000);
         }},
        {"a new password",
         [&] {
             click(main->passwordsScreen()->newPswdButton());
             return await<PswdFormV>(true) != nullptr;
         }},
    };

    // The least size is set shortly after the start; at it the content keeps its designed least
    // size of 900 x 700: the menu bar does not take its height off the screens.
    ASSERT_TRUE(mvtest::runUntil([&] { return window.minimumSize() == window.leastSize(); }, 60'000));
    const int aboveContent = window.height() - window.contentView()->height();
    EXPECT_EQ(window.minimumSize(), QSize(900, 700 + aboveContent));

    // At its smallest the window may scroll a pane's columns sideways; at its default size
    // nothing is out of sight.
    const struct {
        const char* name;
        QSize size;
        mvtest::Sideways sideways;
    } sizes[] = {{"the smallest window", window.minimumSize(), mvtest::Sideways::scrolls},
                 {"the default window", QSize(1200, 800), mvtest::Sideways::cut}};
    for (const auto& size : sizes) {
        window.resize(size.size);
        mvtest::processEvents();
        EXPECT_EQ(window.size(), size.size) << size.name;
        for (const Screen& s : screens) {
            ASSERT_TRUE(s.show()) << s.name << " did not come up: " << logText();
            // The toasts of the loads float over the screen for a few seconds, by design.
            for (const MsgBannerPayload& m : QList(MsgBannerCenter::shared().messages())) MsgBannerCenter::shared().dismiss(m.id);
            mvtest::processEvents();
            const QStringList faults = mvtest::cutOrOverlapped(&window, size.sideways);
            EXPECT_TRUE(faults.isEmpty()) << s.name << " at " << size.name << " (" << window.width() << "x"
                                          << window.height() << "):\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        }
    }
}

}  // namespace

namespace {

// What of one pane of a split does not fit it: a control past the pane's edge or cut by what holds
// it, a text wider than its control that does not give up its end to an ellipsis with the whole
// text in its tooltip, a sideways scroll bar (but a spreadsheet's), a control without a name, a toolbar action neither
// in sight nor in the toolbar's overflow menu, or a pane that draws nothing.
QStringList paneFaults(DetailTabView* pane)
{
    QStringList out = mvtest::cutOrOverlapped(pane, mvtest::Sideways::cut);
    const QRect paneRect = pane->rect();
    for (QWidget* w : pane->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(pane) || w->window() != pane->window() || w->width() <= 0 || w->height() <= 0) continue;
        // A spreadsheet's columns scroll sideways, as a sheet does; a page never does.
        const auto inGrid = [pane](QWidget* bar) {
            for (QWidget* p = bar->parentWidget(); p && p != pane; p = p->parentWidget())
                if (qobject_cast<SheetGridCanvas*>(p)) return true;
            return false;
        };
        if (auto* bar = qobject_cast<QScrollBar*>(w); bar && bar->orientation() == Qt::Horizontal && !inGrid(bar))
            out << mvtest::describe(w) + QStringLiteral(" is a sideways scroll bar");
        if (!mvtest::isControl(w)) continue;
        const auto [part, cut] = mvtest::shownPart(w, pane, mvtest::Sideways::cut);
        if (part.isEmpty()) continue;  // scrolled out of view
        if (!paneRect.contains(part))
            out << mvtest::describe(w) + QStringLiteral(" lies past the pane's edge (%1,%2 %3x%4 in %5 wide)")
                                             .arg(part.x()).arg(part.y()).arg(part.width()).arg(part.height()).arg(paneRect.width());
        // A label reads its text; one that shows only a symbol is decoration.
        if (!qobject_cast<QLabel*>(w) && mvtest::accessibleNameOf(w).trimmed().isEmpty())
            out << mvtest::describe(w) + QStringLiteral(" has no name");
        // A field the keyboard is not in shows the start of a text wider than itself.
        if (auto* f = qobject_cast<QLineEdit*>(w); f && !f->hasFocus() && f->cursorPosition() != 0 &&
                                                   f->fontMetrics().horizontalAdvance(f->displayText()) > f->width())
            out << mvtest::describe(w) + QStringLiteral(" shows the end of its text, cut at the start");
        QString shown;
        if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
        if (shown.endsWith(QChar(0x2026))) {
            const QString kept = shown.chopped(1);
            const QString tip = w->toolTip();
            if (tip.size() <= kept.size() || !tip.startsWith(kept) || !mvtest::accessibleNameOf(w).startsWith(kept))
                out << mvtest::describe(w) + QStringLiteral(" gives up its end without the whole text in its tooltip and name");
        }
    }
    // Every action of a formatting bar is in sight whole, or in its overflow menu.
    for (MdToolbar* bar : pane->findChildren<MdToolbar*>()) {
        if (!bar->isVisibleTo(pane)) continue;
        QStringList inMenu;
        if (QToolButton* more = bar->moreButton(); more && more->isVisibleTo(pane) && more->menu()) {
            emit more->menu()->aboutToShow();
            for (QAction* a : more->menu()->actions())
                if (a->isVisible() && a->isEnabled()) inMenu << QString(a->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        }
        for (MdToolbarButton* b : bar->findChildren<MdToolbarButton*>()) {
            if (b == bar->repeatButton()) continue;
            const QRect whole(b->mapTo(pane, QPoint(0, 0)), b->size());
            const QRect seen = mvtest::shownPart(b, pane, mvtest::Sideways::cut).first;
            if (seen != whole && !inMenu.contains(mvtest::accessibleNameOf(b)))
                out << QStringLiteral("the toolbar's \"%1\" is neither in sight nor in its overflow menu").arg(mvtest::accessibleNameOf(b));
        }
    }
    const QImage drawn = pane->grab().toImage();
    if (drawn.isNull() || drawn.size() != pane->size() * drawn.devicePixelRatio()) out << QStringLiteral("the pane does not draw");
    else if (mvtest::inkContrast(drawn, drawn.rect()) < 1.5) out << QStringLiteral("the pane draws one flat colour");
    return out;
}

TEST_F(LayoutFitTest, EachPaneOfASplitHoldsEveryControlItShowsAtTheSmallestWindow)
{
    MirvantaWindow& window = app->window();
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, 10'000)) << logText();
    ASSERT_TRUE(mvtest::runUntil([&] { return window.minimumSize() == window.leastSize(); }, 60'000));

    const auto area = [&](bool passwords) {
        return passwords ? main->passwordsScreen()->detailArea() : main->notesScreen()->detailArea();
    };
    const auto paneContent = [&](bool passwords, PaneId pane) { return area(passwords)->pane(pane)->content(); };
    const auto edit = [&](bool passwords, PaneId pane) {
        QWidget* c = paneContent(passwords, pane);
        // A split before this one may have left the item in its editor.
        if (qobject_cast<ItemEditorV*>(c)) return true;
        QAbstractButton* b = passwords ? static_cast<QAbstractButton*>(qobject_cast<PswdDetailV*>(c)->editButton())
                                       : qobject_cast<NoteDetailFrameV*>(c)->editButton();
        click(b);
        return mvtest::runUntil([&] { return qobject_cast<ItemEditorV*>(paneContent(passwords, pane)) != nullptr; }, 15'000);
    };

    // Two notes side by side, a note beside a spreadsheet, then two passwords; each pair read, then
    // the right one edited, then both.
    const struct {
        const char* name;
        bool passwords;
        const char* left;
        const char* right;
    } splits[] = {{"two notes", false, "101", "102"}, {"a note and a spreadsheet", false, "101", "103"},
                  {"two passwords", true, "201", "202"}};
    for (const auto& split : splits) {
        // Opened in a wide window and then narrowed: what the wide panes laid out narrows with them.
        window.resize(1200, 800);
        mvtest::processEvents();
        main->viewModel().selectSection(split.passwords ? MenuItem::passwords : MenuItem::notes);
        ASSERT_TRUE(!split.passwords || mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, 10'000));
        for (const auto& [id, inSplit] : {std::pair{split.left, false}, std::pair{split.right, true}}) {
            if (split.passwords) {
                main->passwordsScreen()->screenVM()->openPswd(QString::fromLatin1(id), inSplit);
            } else {
                main->notesScreen()->screenVM()->openNote(QString::fromLatin1(id), inSplit);
            }
        }
        const PaneId right = PaneId::right, left = PaneId::left;
        ASSERT_TRUE(mvtest::runUntil([&] {
            return qobject_cast<DetailTabContentV*>(paneContent(split.passwords, left)) &&
                   qobject_cast<DetailTabContentV*>(paneContent(split.passwords, right));
        }, 15'000)) << split.name << ": " << logText();
        window.resize(window.minimumSize());
        mvtest::processEvents();
        const struct {
            const char* name;
            std::function<bool()> reach;
        } states[] = {{"both read", [] { return true; }},
                      {"the right one edited", [&] { return edit(split.passwords, right); }},
                      {"both edited", [&] { return edit(split.passwords, left); }}};
        for (const auto& state : states) {
            ASSERT_TRUE(state.reach()) << split.name << ", " << state.name << ": " << logText();
            for (const MsgBannerPayload& m : QList(MsgBannerCenter::shared().messages())) MsgBannerCenter::shared().dismiss(m.id);
            mvtest::processEvents();
            // Light, then dark: the looks restyle the faces, and every face must still fit.
            const QPalette before = QApplication::palette();
            for (const bool dark : {false, true}) {
                QApplication::setPalette(dark ? AppPalette::dark() : AppPalette::light());
                mvtest::processEvents();
                for (PaneId pane : {left, right}) {
                    DetailTabView* view = area(split.passwords)->pane(pane);
                    ASSERT_TRUE(view->isVisible());
                    EXPECT_LT(view->width(), window.width() / 2) << "not a split";
                    const QStringList faults = paneFaults(view);
                    EXPECT_TRUE(faults.isEmpty()) << split.name << ", " << state.name << ", " << (dark ? "dark" : "light")
                                                  << ", the " << (pane == left ? "left" : "right") << " pane ("
                                                  << view->width() << " wide):\n  "
                                                  << faults.join(QStringLiteral("\n  ")).toStdString();
                }
            }
            QApplication::setPalette(before);
        }
        // The address shown from its start takes the keyboard, by a command or by Tab, with the
        // caret at its end, where typing goes on; a click puts the caret where it lands.
        if (auto* form = qobject_cast<PswdFormV*>(paneContent(split.passwords, right))) {
            QLineEdit* url = form->urlField();
            ASSERT_EQ(url->cursorPosition(), 0) << url->text().toStdString();
            QFocusEvent in(QEvent::FocusIn, Qt::ShortcutFocusReason);
            QApplication::sendEvent(url, &in);
            EXPECT_EQ(url->cursorPosition(), url->text().size());
        }
    }
}

}  // namespace
