// The revision widgets on the offscreen platform: the diff view's states and rows, the panes
// against the stand-in (keyboard through the version list, hover cursor, close, password
// masking and the accessibility tree), each drawn in a light and a dark palette.

#include "RevisionPeerFixture.h"
#include "../Passwords/SecretCopyProbe.h"

#include "Passwords/PswdHooks.h"
#include "Tabs/SecretText.h"

#include "App/ColorHelpers.h"

#include "History/NoteRevisionV.h"
#include "History/PswdRevisionV.h"
#include "History/RevisionDiffV.h"
#include "History/RevisionListV.h"
#include "History/RevisionLook.h"
#include "History/RevisionStateViews.h"
#include "Sheets/Grid/SheetRevisionDiffV.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/TabLook.h"
#include "WidgetChecks.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

namespace {

using namespace revtest;

QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x00, 0x7a, 0xff));
    return p;
}

// Sets the button roles too, which the light palette leaves unset, so there they come from
// whatever the widget would otherwise use. setColor without a group covers active, inactive and
// disabled alike, so the look does not depend on whether the window is active.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    return p;
}

// Draws the widget in both palettes: something is drawn, not one flat colour.
void expectDrawsInBothPalettes(QWidget& w)
{
    // The dark palette comes last and stays on the widget, so whatever a test does after this call
    // runs in the dark look.
    for (const QPalette& pal : {lightPalette(), darkPalette()}) {
        w.setPalette(pal);
        // Lets the palette change and any pending layout be handled before the grab.
        QApplication::processEvents();
        const QImage img = w.grab().toImage();
        ASSERT_FALSE(img.isNull());
        // The corner pixel is the reference. Every third pixel in both directions is compared with
        // it until one differs, so a 400 by 300 image needs at most 134 * 100 = 13400 samples.
        // This shows that something is drawn, not that it can be read.
        const QRgb first = img.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < img.height() && !varied; y += 3)
            for (int x = 0; x < img.width() && !varied; x += 3) varied = img.pixel(x, y) != first;
        EXPECT_TRUE(varied) << "the widget draws one flat colour";
    }
}

// Every text of the accessibility tree under a widget.
void collectAccessibleTexts(QAccessibleInterface* iface, QStringList& out, int depth = 0)
{
    // A child may come back null, and the depth limit ends the walk should the tree ever lead back
    // into itself.
    if (!iface || depth > 40) return;
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
        out << iface->text(t);
    // Labels and editors can expose their content here rather than as a name or value, so a check
    // that a secret is absent has to read this as well.
    if (QAccessibleTextInterface* text = iface->textInterface()) out << text->text(0, text->characterCount());
    for (int i = 0; i < iface->childCount(); ++i) collectAccessibleTexts(iface->child(i), out, depth + 1);
}

// Only the second case expects a scroll bridge: the first has no rows to scroll, the third has no
// tab and the fourth is embedded.
TEST(RevisionDiffVTest, StatesAndScrollMemory)
{
    using T = DiffChangeType;
    // One change of each type, each a single line, which is where the expected count of three rows
    // comes from.
    const QList<DiffChange> changes{{T::equal, "a"}, {T::delete_, "b"}, {T::insert, "c"}};
    struct Case {
        const char* name;
        RevisionDiffInputs in;
        bool hasRows;
        bool hasBridge;
    };
    const Case cases[] = {
        {"no changes", {{}, true, false, PaneId::left, "tab", "revision-current", 40}, false, false},
        {"scrolling itself in a tab", {changes, true, false, PaneId::right, "tab", "revision-current", 40}, true, true},
        {"scrolling itself without a tab", {changes, true, false, PaneId::left, "", "revision-diff", 40}, true, false},
        {"embedded", {changes, false, true, PaneId::left, "tab", "revision-diff", 40}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RevisionDiffV v(c.in);
        v.resize(400, 300);
        v.show();
        EXPECT_EQ(v.rowsView() != nullptr, c.hasRows);
        EXPECT_EQ(v.findChild<RevisionNoChangesView*>() != nullptr, !c.hasRows);
        EXPECT_EQ(v.scrollBridge() != nullptr, c.hasBridge);
        expectDrawsInBothPalettes(v);
        // Without changes there is no rows view, so the checks below would go through a null
        // pointer.
        if (!c.hasRows) continue;
        EXPECT_EQ(v.rowsView()->model()->rowCount(), 3);
        // An embedded view has its own scroll bar off, so it must be tall enough for all its rows
        // or the last ones would be cut off. With rows 20 high that is 3 * 20 + 8 = 68.
        if (c.in.embedded) {
            const int rowH = v.rowsView()->sizeHintForRow(0);
            EXPECT_EQ(v.height(), 3 * rowH + 8);
            EXPECT_EQ(v.rowsView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }
    }
}

TEST(RevisionDiffVTest, RowsAreAccessibleAndAConcealedDiffKeepsItsTextOut)
{
    // The open run is the control: it proves that the walk reaches the line texts, so their
    // absence in the concealed run means they are withheld and not merely missed. The row
    // descriptions must be there in both runs.
    for (bool concealed : {false, true}) {
        RevisionDiffInputs in{{{DiffChangeType::delete_, "hunter2"}, {DiffChangeType::insert, "tr0ub4dor"}},
                              false, true, PaneId::left, QString(), "revision-diff", 40};
        in.concealed = concealed;
        RevisionDiffV v(in);
        v.show();
        QStringList texts;
        collectAccessibleTexts(QAccessible::queryAccessibleInterface(&v), texts);
        const QString all = texts.join(u'|');
        EXPECT_TRUE(all.contains(QStringLiteral("Deleted line 1"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("Inserted line 1"))) << all.toStdString();
        EXPECT_EQ(all.contains(QStringLiteral("hunter2")), !concealed) << all.toStdString();
        EXPECT_EQ(all.contains(QStringLiteral("tr0ub4dor")), !concealed) << all.toStdString();
    }
}

TEST(RevisionDiffVTest, ChangedLinesReadInBothAppearances)
{
    const QList<DiffChange> changes{{DiffChangeType::delete_, "old words here"}, {DiffChangeType::insert, "new words here"},
                                    {DiffChangeType::equal, "kept"}};
    RevisionDiffV v({changes, true, false, PaneId::left, QString(), "revision-diff", 40});
    v.resize(500, 200);
    v.show();
    QListView* list = v.rowsView();
    ASSERT_TRUE(list);
    for (const QPalette& pal : {lightPalette(), darkPalette()}) {
        v.setPalette(pal);
        QApplication::processEvents();
        const QImage image = v.grab().toImage();
        // The width of the text is measured with this font, so it has to match the one the
        // delegate paints with. Otherwise the rectangle would cut the text or take in empty
        // background.
        const QFontMetrics fm(RevisionLook::mono(list, 12));
        for (int r = 0; r < list->model()->rowCount(); ++r) {
            const QModelIndex i = list->model()->index(r, 0);
            // The line's text alone: its mark (or row tint) behind, its ink in front.
            QRect text = list->visualRect(i).adjusted(0, 1, 0, -1);
            // setLeft moves the left edge and keeps the right one, which changes the width. The
            // width of the text must therefore be set after it.
            text.setLeft(v.rowDelegate()->leadingWidth());
            text.setWidth(fm.horizontalAdvance(i.data().toString()));
            // visualRect is relative to the list's viewport, but the image was grabbed from the
            // whole view, so the rectangle is moved into the view's coordinates.
            text.translate(list->viewport()->mapTo(&v, QPoint(0, 0)));
            EXPECT_GE(mvtest::inkContrast(image, text), 3.0) << i.data().toString().toStdString() << " dark "
                                                             << (pal.color(QPalette::Window).lightness() < 128);
        }
    }
}

// Adds to the peer fixture the one wait that the pane tests share.
class RevisionPaneWidgetTest : public RevisionPeerFixture {
protected:
    template <class Pane>
    void waitForColumns(Pane& pane)
    {
        // The columns can be up while a version's content is still being fetched, so the state
        // alone is not enough: loading must have ended and the client must be idle. A failed
        // ASSERT here leaves only this helper, and the calling test goes on unless it checks
        // HasFatalFailure.
        ASSERT_TRUE(driveUntil([&] {
            return pane.bodyState() == RevisionPaneV::BodyState::columns && !pane.paneVM()->isLoadingContent()
                   && clientIdle();
        }, 0)) << "the pane did not load";
        // Handles the events still queued after the load, so that sizes and child widgets are
        // settled when the test reads them.
        QApplication::processEvents();
    }
};

// Four versions exist, but the list is expected to hold three rows: v4, v3 and v2 from the top.
// Version 1 has no row of its own and is met as the "Original" that v2 is compared with.
TEST_F(RevisionPaneWidgetTest, NotePaneKeyboardHoverCloseAndLooks)
{
    writeNote(3);
    int closes = 0;
    // release() gives up the unique_ptr, so from here on the test itself does not delete the view
    // model.
    NoteRevisionV pane(noteVM(openNote("n1", 4)).release(), PaneId::left, QStringLiteral("tab-1"), [&] { ++closes; });
    pane.resize(1000, 600);
    pane.show();
    waitForColumns(pane);
    ASSERT_TRUE(pane.contentColumn());
    EXPECT_EQ(pane.splitter()->count(), 2);
    EXPECT_EQ(pane.listView()->parentWidget()->width(), RevisionPaneV::listWidth);
    // Wider or narrower, the list keeps its width and the other columns their minimum.
    for (int width : {1400, 700}) {
        pane.resize(width, 600);
        QApplication::processEvents();
        EXPECT_EQ(pane.listView()->parentWidget()->width(), RevisionPaneV::listWidth) << width;
        for (int i = 0; i < pane.splitter()->count(); ++i)
            EXPECT_GE(pane.splitter()->widget(i)->width(), RevisionPaneV::minColumnWidth) << width;
    }
    // Narrower than its columns, the pane asks no more width of the window and scrolls its
    // columns sideways: the comparison column's far edge can be brought into the pane.
    EXPECT_LE(pane.minimumSizeHint().width(), 700);
    auto* scroller = qobject_cast<QScrollArea*>(pane.bodyWidget());
    ASSERT_TRUE(scroller);
    // Scrolled fully to the right, the far edge of the last column, mapped into the pane's
    // coordinates, must lie within the pane's width.
    scroller->horizontalScrollBar()->setValue(scroller->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    QWidget* last = pane.splitter()->widget(pane.splitter()->count() - 1);
    EXPECT_LE(last->mapTo(&pane, QPoint(last->width(), 0)).x(), pane.width());
    EXPECT_EQ(pane.splitter()->widget(0)->geometry().left(), 0);
    // The list stands outside the splitter, one pixel away from it, which is why the splitter
    // holds just the content and comparison columns. geometry() is relative to the parent widget.
    EXPECT_EQ(pane.splitter()->geometry().left(), RevisionPaneV::listWidth + 1);
    pane.resize(1000, 600);
    RevisionListV* list = pane.listView();
    ASSERT_EQ(list->model()->rowCount(), 3);
    // Each row's date and time show whole in the fixed-width list, on one line or as the date
    // above its time, however wide the locale writes them and with or without a scroll bar.
    for (int height : {600, 120}) {
        // The low height leaves too little room for the rows, so a scroll bar can take width from
        // them. The dates have to fit then as well.
        pane.resize(1000, height);
        QApplication::processEvents();
        for (int r = 0; r < list->model()->rowCount(); ++r) {
            const QModelIndex i = list->model()->index(r, 0);
            const QStringList lines = list->rowDelegate()->dateLines(i);
            const QFontMetrics fm(TabLook::font(list, 11));
            const PointInTime t = list->listModel()->itemAt(r)->mtime;
            // The delegate may choose one line or two, but the text must be the full time or
            // exactly its two parts, so a shortened date fails even though it would fit.
            EXPECT_TRUE(lines == QStringList{RevisionListModel::timeText(t)} || lines == RevisionListModel::timeParts(t))
                << lines.join(u'|').toStdString();
            for (const QString& line : lines)
                EXPECT_LE(fm.horizontalAdvance(line), list->rowDelegate()->dateRoom(i)) << line.toStdString() << " at height " << height;
            // The row must be as high as its lines together: two lines in a font 14 high need at
            // least 28.
            EXPECT_GE(list->visualRect(i).height(), int(lines.size()) * fm.height()) << height;
        }
    }
    pane.resize(1000, 600);
    QApplication::processEvents();
    EXPECT_TRUE(pane.compareColumn()->body()->findChild<QListView*>() != nullptr
                || qobject_cast<RevisionDiffV*>(pane.compareColumn()->body()));
    expectDrawsInBothPalettes(pane);

    // Down and Up move the selection; Return selects the row again (and fetches again).
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    // The selection moves at once, before any reply, so it is checked ahead of the wait. The
    // content is checked after it, and kTexts[2] is version 3 because the texts count from 0.
    EXPECT_EQ(pane.vm()->selectedRevision()->ver, 3);
    waitForColumns(pane);
    EXPECT_EQ(pane.vm()->selectedContent(), std::optional<QString>(kTexts[2]));
    // Taken after the previous fetch has ended, so the difference counts the requests made by
    // Return alone.
    const qsizetype fetched = fetches().size();
    QTest::keyClick(list, Qt::Key_Return);
    waitForColumns(pane);
    EXPECT_EQ(fetches().size(), fetched + 1);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(pane.vm()->selectedRevision()->ver, 4);
    waitForColumns(pane);

    // A click on a row selects its version, with one fetch.
    const QRect row2 = list->visualRect(list->model()->index(2, 0));
    const qsizetype beforeClick = fetches().size();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row2.center());
    EXPECT_EQ(pane.vm()->selectedRevision()->ver, 2);
    waitForColumns(pane);
    EXPECT_EQ(fetches().size(), beforeClick + 1);
    // Row 2 is v2, the oldest version in the list, so what it is compared with is the first text
    // of the note.
    EXPECT_EQ(pane.vm()->compareHeaderText(), QStringLiteral("Original"));

    // The pointing hand over a row, the earlier cursor again after leaving.
    const Qt::CursorShape before = list->viewport()->cursor().shape();
    QTest::mouseMove(list->viewport(), row2.center());
    EXPECT_EQ(list->hoveredRow(), 2);
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::PointingHandCursor);
    // No real pointer moves on the offscreen platform, so the leave event is made by hand.
    // sendEvent delivers it before returning, and the row and cursor can be checked right away.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list, &leave);
    EXPECT_EQ(list->hoveredRow(), -1);
    EXPECT_EQ(list->viewport()->cursor().shape(), before);

    EXPECT_EQ(pane.closeButton()->accessibleName(), QStringLiteral("Close"));
    QTest::mouseClick(pane.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

// A version's source shows hidden text as written: a selection that holds it copies only as the
// concealed copy, whether keys or the context menu copy it, and is not handed out as the
// selection's data (the primary selection, a drag); the rest of the text copies as usual.
TEST_F(RevisionPaneWidgetTest, NoteSourceCopiesHiddenTextOnlyAsAConcealedCopy)
{
    const QString v1 = QStringLiteral("one\nPIN [hide]4321[/hide]");
    const QString v2 = v1 + QStringLiteral("\ntwo");
    put({noteSpec("n1", "Plan", v1, 1)});
    remoteWrite("n1", {{"body", QJsonObject{{"note", v2}}}, {"diff", *LineDiff::makePatch(v1, v2)}});
    // The open note is built by hand because openNote takes its text from kTexts, which holds no
    // hidden part.
    NoteData note = data("n1", v2, 2, QStringLiteral("Plan"));
    note.fileKeyData = heldParamsOf("n1");
    QStringList concealed;
    // The hook is shared by the process and writes into a local list, so it is cleared again at
    // the end of the test, before that list goes away.
    SecretText::setConcealedCopy([&](const QString& text) { concealed << text; });
    NoteRevisionV pane(noteVM(note).release(), PaneId::left, QStringLiteral("tab-1"), {});
    pane.resize(1000, 600);
    pane.show();
    // Keyboard focus and shortcuts in Qt depend on the active window, which is why the pane is
    // made active before its source view gets the focus.
    QApplication::setActiveWindow(&pane);
    waitForColumns(pane);
    ASSERT_TRUE(pane.contentColumn());
    auto* source = pane.contentColumn()->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->toPlainText(), v2);
    source->setFocus();

    secretcopy::resetBoards();
    // The selection ends in the middle of the hidden text: it holds the opening mark and "43" of
    // "4321" but no closing mark. Looking for a complete pair of marks inside the selection would
    // miss it.
    ASSERT_TRUE(secretcopy::selectPart(source, QStringLiteral("PIN [hide]43")));
    secretcopy::keysToWindow(source, Qt::Key_C, Qt::ControlModifier);
    secretcopy::keysToWindow(source, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_TRUE(secretcopy::contextMenuCopy(source->viewport()));
    // Three entries for the three ways tried: Ctrl+C, Ctrl+Insert and the context menu. Each must
    // hand over the selection unchanged.
    EXPECT_EQ(concealed, QStringList(3, QStringLiteral("PIN [hide]43")));
    secretcopy::expectNoPlainCopy(QStringLiteral("43"));
    EXPECT_EQ(secretcopy::handedOutText(source), QString());

    // Emptied so that the last check speaks only for the ordinary text.
    concealed.clear();
    ASSERT_TRUE(secretcopy::selectPart(source, QStringLiteral("two")));
    EXPECT_EQ(secretcopy::handedOutText(source), QStringLiteral("two"));
    secretcopy::keysToWindow(source, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("two"));
    EXPECT_TRUE(concealed.isEmpty());
    SecretText::setConcealedCopy({});
    QGuiApplication::clipboard()->clear();
}

TEST_F(RevisionPaneWidgetTest, NotePaneShowsTheErrorAndRetries)
{
    writeNote(1);
    // Queued before the pane exists, so that its first list request meets this reply.
    peer().queue("file_revisions", {{"status", 404}, {"text", "gone"}});
    NoteRevisionV pane(noteVM(openNote("n1", 2)).release(), PaneId::left, QStringLiteral("tab-1"), {});
    pane.resize(900, 500);
    pane.show();
    // Waits for the error state itself, since waitForColumns waits for columns that a failed load
    // does not bring.
    ASSERT_TRUE(driveUntil([&] { return pane.bodyState() == RevisionPaneV::BodyState::error; }, 0));
    expectDrawsInBothPalettes(pane);
    auto* errView = qobject_cast<RevisionErrView*>(pane.bodyWidget());
    ASSERT_TRUE(errView);
    EXPECT_TRUE(errView->findChild<QLabel*>() != nullptr);
    QPushButton* err = errView->retryButton();
    EXPECT_EQ(err->accessibleName(), QStringLiteral("Try Again"));
    QTest::mouseClick(err, Qt::LeftButton);
    // The pane goes back to loading within the click. The queued failure was for one request, so
    // the retry is expected to get the real list, whose single row is v2.
    EXPECT_EQ(pane.bodyState(), RevisionPaneV::BodyState::loading);
    waitForColumns(pane);
    EXPECT_EQ(pane.listView()->model()->rowCount(), 1);
}

TEST_F(RevisionPaneWidgetTest, PasswordPaneMasksAndKeepsPasswordsOutOfTheAccessibilityTree)
{
    // v2 and v3 differ in the password alone, while the first version differs from both in all
    // three fields. Comparing v3 with the wrong version would therefore report three changed
    // fields instead of one.
    const QJsonObject v2{{"username", "olive"}, {"password", "Old-Pa55"}, {"note", "n"}};
    const QJsonObject v3{{"username", "olive"}, {"password", "New-Pa55"}, {"note", "n"}};
    put({QJsonObject{{"id", "p1"}, {"form", "ak"}, {"title", "Bank"}, {"type", "password"}, {"tags", QJsonArray{}},
                     {"body", QJsonObject{{"username", "o"}, {"password", "First-Pa55"}, {"note", ""}}}}});
    remoteWrite("p1", {{"body", v2}});
    remoteWrite("p1", {{"body", v3}});
    // This local hides the fixture's own vm member for the rest of the test.
    auto* vm = new PswdRevisionVM(openPswd(3, v3), PswdRevisionVM::RestoreAction{}, api.get());
    PswdRevisionV pane(vm, PaneId::left, QStringLiteral("tab-2"), {});
    pane.resize(1000, 600);
    pane.show();
    waitForColumns(pane);
    ASSERT_EQ(vm->changedFields(), (PswdRevisionVM::ChangedFields{false, true, false}));

    const auto accessibleText = [&] {
        QStringList texts;
        collectAccessibleTexts(QAccessible::queryAccessibleInterface(&pane), texts);
        return texts.join(u'|');
    };
    // Reads the label texts straight from the widgets, so it tells what is on screen, whereas
    // accessibleText tells what assistive tools are given. The two must differ once the password
    // is revealed.
    const auto shownTexts = [&](QWidget* column) {
        QStringList out;
        for (QLabel* l : column->findChildren<QLabel*>()) out << l->text();
        return out.join(u'|');
    };
    // Masked at first; the comparison shows the password's line diff in its own section.
    EXPECT_FALSE(shownTexts(pane.contentColumn()).contains(QStringLiteral("New-Pa55")));
    // U+2022 is the bullet. Eight of them in a row stand where the eight characters of "New-Pa55"
    // would be.
    EXPECT_TRUE(shownTexts(pane.contentColumn()).contains(QString(8, QChar(0x2022))));
    // The comparison's sections are found by object name. Only the password changed, so there is a
    // section for it and none for the user name.
    EXPECT_TRUE(pane.compareColumn()->findChild<QWidget*>(QStringLiteral("Password")));
    EXPECT_FALSE(pane.compareColumn()->findChild<QWidget*>(QStringLiteral("Username")));
    expectDrawsInBothPalettes(pane);

    // Revealed in the content column: shown, but never in the accessibility tree.
    QToolButton* eye = nullptr;
    for (QToolButton* b : pane.contentColumn()->findChildren<QToolButton*>())
        if (b->accessibleName() == QStringLiteral("Show Password")) eye = b;
    ASSERT_TRUE(eye);
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_TRUE(vm->showSelPswd());
    EXPECT_TRUE(shownTexts(pane.contentColumn()).contains(QStringLiteral("New-Pa55")));
    // Read after the reveal, when the password is on screen as plain label text, because that is
    // when it could reach the tree.
    const QString a11y = accessibleText();
    // The walk reaches the labels and the rows of the password's diff.
    EXPECT_TRUE(a11y.contains(QStringLiteral("Password"))) << a11y.toStdString();
    EXPECT_TRUE(a11y.contains(QStringLiteral("Deleted line 1"))) << a11y.toStdString();
    for (const char* secret : {"New-Pa55", "Old-Pa55", "First-Pa55"})
        EXPECT_FALSE(a11y.contains(QString::fromLatin1(secret))) << secret << " in " << a11y.toStdString();

    // The revealed password copies only through the concealed copy, whichever way; so do the
    // lines of the password's diff.
    QList<std::pair<QString, bool>> copies;
    PswdHooks::setCopy([&](const QString& text, bool sensitive) { copies.append({text, sensitive}); });
    QStringList concealed;
    SecretText::setConcealedCopy([&](const QString& text) { concealed << text; });
    // Found by its exact text, so this also depends on the password having been revealed above.
    QLabel* shown = nullptr;
    for (QLabel* l : pane.contentColumn()->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("New-Pa55")) shown = l;
    ASSERT_TRUE(shown);
    secretcopy::resetBoards();
    secretcopy::copyEveryWay(shown);
    secretcopy::expectNoPlainCopy(QStringLiteral("New-Pa55"));
    // Proves that at least one copy was recorded. Without it the loop below would pass on an empty
    // list.
    EXPECT_TRUE(copies.contains({QStringLiteral("New-Pa55"), true}));
    for (const auto& c : copies) EXPECT_TRUE(c.second) << "copied in the open: " << c.first.toStdString();
    auto* diff = pane.compareColumn()->findChild<RevisionDiffV*>();
    ASSERT_TRUE(diff && diff->rowsView());
    diff->rowsView()->setFocus();
    // Ctrl+C in the rows needs a current row, so the first row of the diff is made current.
    diff->rowsView()->setCurrentIndex(diff->rowsView()->model()->index(0, 0));
    secretcopy::resetBoards();
    secretcopy::keysToWindow(diff->rowsView(), Qt::Key_C, Qt::ControlModifier);
    secretcopy::keysToWindow(diff->rowsView(), Qt::Key_Insert, Qt::ControlModifier);
    // "Pa55" ends all three passwords, so this catches whichever line of the diff was copied.
    secretcopy::expectNoPlainCopy(QStringLiteral("Pa55"));
    // The list has been recording since before the label was copied. Exactly two entries therefore
    // means the two key presses in the diff came here, and the label's copies went through the
    // other hook.
    EXPECT_EQ(concealed.size(), 2);
    PswdHooks::setCopy({});
    SecretText::setConcealedCopy({});

    // Another version: masked again.
    pane.listView()->setFocus();
    // Down leads from v3 to v2, whose password is "Old-Pa55". The reveal must not carry over to
    // it.
    QTest::keyClick(pane.listView(), Qt::Key_Down);
    waitForColumns(pane);
    EXPECT_FALSE(vm->showSelPswd());
    EXPECT_FALSE(shownTexts(pane.contentColumn()).contains(QStringLiteral("Old-Pa55")));
}

TEST_F(RevisionPaneWidgetTest, SheetPaneHasTwoColumnsAndTheCellDiff)
{
    // Cell A1 goes from "a" to "b", so the comparison has one changed cell. The two columns are
    // the list and the comparison: a sheet has no content column, which leaves one widget in the
    // splitter.
    NoteRevisionV pane(noteVM(writeSheet("s1", {"a", "b"})).release(), PaneId::left, QStringLiteral("tab-3"), {});
    pane.resize(1000, 600);
    pane.show();
    waitForColumns(pane);
    EXPECT_FALSE(pane.contentColumn());
    EXPECT_EQ(pane.splitter()->count(), 1);
    auto* diff = qobject_cast<SheetRevisionDiffV*>(pane.compareColumn()->body());
    ASSERT_TRUE(diff);
    EXPECT_TRUE(diff->result().hasChanges());
    expectDrawsInBothPalettes(pane);
}

TEST_F(RevisionPaneWidgetTest, EveryPaneReadsAcrossAppearanceSwitches)
{
    // Each pane is shown in one appearance, then the application switches to the other and back
    // as the client does (its palette, then the palettes it gives classes such as labels), with
    // nothing else asked to repaint, the last time while the pane is hidden: every text reads at
    // 3:1, the version list's painted rows included.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(AppPalette::light());
    writeNote(3);
    const NoteData sheet = writeSheet("s1", {"a", "b"});
    // Returns no faults when the pane has no list, so the same call serves the error screen.
    const auto listFaults = [](RevisionListV* list) {
        QStringList out;
        if (!list) return out;
        const QImage image = list->viewport()->grab().toImage();
        for (int r = 0; r < list->model()->rowCount(); ++r) {
            const QRect row = list->visualRect(list->model()->index(r, 0)).adjusted(2, 2, -2, -2);
            // A row that is only partly in view is passed over too, since its rectangle would
            // reach beyond the image.
            if (!list->viewport()->rect().contains(row)) continue;  // scrolled out of sight
            const double ratio = mvtest::inkContrast(image, row);
            if (ratio < 3.0) out << QStringLiteral("version row %1 (%2:1)").arg(r).arg(ratio, 0, 'f', 2);
        }
        return out;
    };
    // The spreadsheet comparison paints its cells: a changed cell's old text above its new
    // one, each read on its own against the cell's tint.
    const auto cellFaults = [](SheetRevisionDiffV* diff) {
        QStringList out;
        if (!diff) return out;
        SheetGridCanvas* grid = diff->grid();
        const QImage image = grid->viewport()->grab().toImage();
        const SheetRevisionDiffV::Result& result = diff->result();
        for (int r = 0; r < result.rows.size(); ++r) {
            for (int c = 0; c < result.rows[r].size(); ++c) {
                const SheetRevisionDiffV::CellDiff& d = result.rows[r][c];
                if (d.type == SheetRevisionDiffV::CellDiffType::equal) continue;
                // The cell's rectangle is in viewport coordinates, like the image it is measured
                // in. The inset keeps the grid lines out of the measurement.
                const QRect cell = grid->cellViewportRect({r, c}).toRect().adjusted(3, 3, -3, -3);
                QList<QRect> texts{cell};
                // A modified cell is measured in two halves: one 24 high gives 12 for the old text
                // and 12 for the new. Measured as one, the stronger text would hide the weaker.
                if (d.type == SheetRevisionDiffV::CellDiffType::modify)
                    texts = {cell.adjusted(0, 0, 0, -cell.height() / 2), cell.adjusted(0, cell.height() / 2, 0, 0)};
                for (const QRect& t : texts) {
                    const double ratio = mvtest::inkContrast(image, t);
                    if (ratio < 3.0) out << QStringLiteral("changed cell %1,%2 (%3:1)").arg(r).arg(c).arg(ratio, 0, 'f', 2);
                }
            }
        }
        return out;
    };
    // Holds a function and not a finished pane, because each pane has to be built after the
    // palette it opens in has been set.
    struct Screen {
        const char* name;
        std::function<std::unique_ptr<RevisionPaneV>()> open;
    };
    const Screen screens[] = {
        {"note pane",
         [&] {
             auto pane = std::make_unique<NoteRevisionV>(noteVM(openNote("n1", 4)).release(), PaneId::left, QStringLiteral("t1"),
                                                         [] {});
             pane->resize(1000, 600);
             pane->show();
             waitForColumns(*pane);
             return std::unique_ptr<RevisionPaneV>(std::move(pane));
         }},
        {"note pane, error",
         [&] {
             // Queued at each opening, since the screen is opened twice and each failed load uses
             // up one reply.
             peer().queue("file_revisions", {{"status", 404}, {"text", "gone"}});
             auto pane = std::make_unique<NoteRevisionV>(noteVM(openNote("n1", 4)).release(), PaneId::left, QStringLiteral("t2"),
                                                         [] {});
             pane->resize(900, 500);
             pane->show();
             // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile
             // in a function that returns a pane.
             EXPECT_TRUE(driveUntil([&] { return pane->bodyState() == RevisionPaneV::BodyState::error; }, 0));
             return std::unique_ptr<RevisionPaneV>(std::move(pane));
         }},
        {"sheet pane",
         [&] {
             auto pane = std::make_unique<NoteRevisionV>(noteVM(sheet).release(), PaneId::left, QStringLiteral("t3"),
                                                         [] {});
             pane->resize(1000, 600);
             pane->show();
             waitForColumns(*pane);
             return std::unique_ptr<RevisionPaneV>(std::move(pane));
         }},
    };
    // Wide (the columns side by side) opened in the light look, and narrow (stacked) opened in
    // the dark one.
    for (const Screen& s : screens) {
        for (const bool narrow : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (narrow ? ", narrow, opened dark" : ", wide, opened light"));
            const QPalette first = narrow ? AppPalette::dark() : AppPalette::light();
            const QPalette other = narrow ? AppPalette::light() : AppPalette::dark();
            QApplication::setPalette(first);
            std::unique_ptr<RevisionPaneV> pane = s.open();
            // A failed wait inside open() ends only that helper, so it is caught here. Leaving the
            // loop instead of the test lets the palettes still be reset at the end.
            if (HasFatalFailure()) break;
            if (narrow) pane->resize(460, 640);
            // The first entry repeats the opening look, the next two switch away and back, and the
            // last switches away while the pane is hidden. Opened light, that reads light, dark,
            // light, dark.
            const QPalette looks[] = {first, other, first, other};
            for (int i = 0; i < 4; ++i) {
                const QPalette& look = looks[i];
                // The last switch happens while the pane is hidden (the user is in Settings).
                const bool hidden = i == 3;
                if (hidden) pane->hide();
                QApplication::setPalette(look);
                // A class palette takes precedence over the application's for labels, so it must
                // follow each switch or labels would keep the earlier look's colours.
                QApplication::setPalette(look, "QLabel");
                QApplication::processEvents();
                // Shown again only after the switch has been handled, so the pane has to pick up
                // the new colours without having been visible for the change.
                if (hidden) pane->show();
                QApplication::processEvents();
                QStringList faults = mvtest::lowContrastTexts(pane.get(), 3.0);
                faults << listFaults(pane->findChild<RevisionListV*>()) << cellFaults(pane->findChild<SheetRevisionDiffV*>());
                // Joined into one string and compared with nothing, so a failure lists all
                // unreadable texts of that look at once.
                EXPECT_EQ(faults.join(u'\n').toStdString(), "") << (isDarkPalette(look) ? "dark" : "light");
            }
        }
    }
    // Both the application's palette and the one for labels were changed above, so both are set to
    // light for the tests that follow.
    QApplication::setPalette(AppPalette::light());
    QApplication::setPalette(AppPalette::light(), "QLabel");
}

}  // namespace
