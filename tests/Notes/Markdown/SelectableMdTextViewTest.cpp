// The reading view as a real widget: what renders when, clicks on checkboxes, eye icons, secrets
// and links, search counts and navigation, the reading position by source line, the plain mode of
// the searchable view, and a long note built in steps (what the reader does before the last step,
// new text and closing midway).

#include "MdDocumentCheck.h"
#include "MdTestUtil.h"

#include "../../../bench/Notes/Markdown/MdBenchNote.h"
#include "../../Passwords/SecretCopyProbe.h"

#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/MdScrollAnchor.h"
#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "Platform/KeyMap.h"
#include "TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextEdit>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

struct View {
    View()
    {
        view.resize(500, 300);
        view.show();
    }
    void set(const QString& content, const QString& query = {}, int index = -1, int nav = 0)
    {
        props.content = content;
        props.highlightText = query;
        props.currentMatchIndex = index;
        props.navigateSignal = nav;
        view.update(props);
    }
    void click(MdRange range)
    {
        const QRectF r = view.rangeRectInViewport(range);
        ASSERT_FALSE(r.isNull());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, r.center().toPoint());
    }
    SelectableMdTextViewProps props;
    SelectableMdTextView view;
};

}  // namespace

TEST(SelectableMdTextView, RendersOnlyWhenSomethingShownChanged)
{
    View v;
    QSignalSpy counts(&v.view, &SelectableMdTextView::matchCountChanged);
    v.set(QStringLiteral("apple and apple"), QStringLiteral("apple"), 0);
    EXPECT_EQ(v.view.renderCount(), 1);
    mvtest::processEvents();
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 2);

    v.view.update(v.props);  // unchanged
    mvtest::processEvents();
    EXPECT_EQ(v.view.renderCount(), 1);
    EXPECT_EQ(counts.size(), 1);

    v.props.isDark = true;  // the colour scheme alone: a render, no new count
    v.view.update(v.props);
    mvtest::processEvents();
    EXPECT_EQ(v.view.renderCount(), 2);
    EXPECT_EQ(counts.size(), 1);

    v.set(QStringLiteral("apple and apple!"), QStringLiteral("apple"), 0);  // new content: count again
    mvtest::processEvents();
    EXPECT_EQ(counts.size(), 2);
    v.set(QStringLiteral("apple and apple!"), QStringLiteral("apple"), 0, -1);  // a lower signal does nothing
    EXPECT_EQ(v.view.renderCount(), 3);
    v.set(QStringLiteral("apple and apple!"), QStringLiteral("apple"), 0, 5);
    EXPECT_EQ(v.view.renderCount(), 4);
}

TEST(SelectableMdTextView, ClicksTickBoxesRevealAndCopySecrets)
{
    mvtest::VirtualClockScope clock;
    QStringList copied;
    MdHooks::setSensitiveCopy([&](const QString& t) { copied.append(t); });
    View v;
    QSignalSpy toggles(&v.view, &SelectableMdTextView::checkboxToggled);
    v.set(QStringLiteral("# Codes\n- [ ] first\n- [x] second\nPIN [hide]4321[/hide] end"));

    const MdRenderResult& r = v.view.rendered();
    ASSERT_EQ(r.checkboxes.size(), 2u);
    v.click(r.checkboxes[1].range);
    ASSERT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles[0][0].toInt(), 2);
    EXPECT_FALSE(toggles[0][1].toBool());
    // Nothing changes on screen until the new text arrives.
    EXPECT_TRUE(v.view.rendered().checkboxes[1].isChecked);

    ASSERT_EQ(r.eyes.size(), 1u);
    v.click(v.view.rendered().eyes[0].range);
    EXPECT_TRUE(v.view.revealedSecrets().contains(0));
    EXPECT_TRUE(v.view.document()->toPlainText().contains(QStringLiteral("4321")));
    v.click(v.view.rendered().eyes[0].range);
    EXPECT_FALSE(v.view.revealedSecrets().contains(0));
    EXPECT_FALSE(v.view.document()->toPlainText().contains(QStringLiteral("4321")));

    v.click(v.view.rendered().secrets[0].range);
    EXPECT_EQ(copied, QStringList{QStringLiteral("4321")});
    EXPECT_EQ(v.view.copiedSecretIndex(), 0);
    clock->advance(1000);
    v.click(v.view.rendered().secrets[0].range);  // a second copy restarts the mark
    clock->advance(1000);
    EXPECT_EQ(v.view.copiedSecretIndex(), 0);
    clock->advance(500);
    EXPECT_FALSE(v.view.copiedSecretIndex().has_value());

    // New content forgets revealed and copied state.
    v.click(v.view.rendered().eyes[0].range);
    v.set(QStringLiteral("PIN [hide]9[/hide]"));
    EXPECT_TRUE(v.view.revealedSecrets().isEmpty());
    MdHooks::setSensitiveCopy({});
}

TEST(SelectableMdTextView, OpensOnlyWebLinks)
{
    QList<QUrl> opened;
    MdHooks::setOpenUrl([&](const QUrl& u) { opened.append(u); });
    View v;
    v.set(QStringLiteral("[site](https://example.org/x) and [mail](mailto:a@b.c)"));
    Q_EMIT v.view.anchorClicked(QUrl(QStringLiteral("https://example.org/x")));
    Q_EMIT v.view.anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    Q_EMIT v.view.anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].host(), QStringLiteral("example.org"));
    // Only the web link became a link in the document.
    EXPECT_EQ(v.view.document()->toHtml().count(QStringLiteral("href=")), 1);
    MdHooks::setOpenUrl({});
}

TEST(SelectableMdTextView, ScrollsToTheCurrentMatchAndDraws)
{
    View v;
    QString text;
    for (int i = 0; i < 200; ++i) text += QStringLiteral("line %1\n").arg(i);
    text += QStringLiteral("```\ncode needle\n```\n| h |\n|---|\n| cell |");
    v.set(text, QStringLiteral("needle"), 0);
    mvtest::processEvents();
    EXPECT_GT(v.view.verticalScrollBar()->value(), 0);
    const QRectF match = v.view.rangeRectInViewport(v.view.matches()[0]);
    EXPECT_TRUE(QRectF(v.view.viewport()->rect()).contains(match.center()));
    const QImage image = v.view.grab().toImage();
    EXPECT_FALSE(image.isNull());
    // An index outside the match list never scrolls.
    v.view.verticalScrollBar()->setValue(0);
    v.set(text, QStringLiteral("needle"), 5);
    mvtest::processEvents();
    EXPECT_EQ(v.view.verticalScrollBar()->value(), 0);
}

TEST(SelectableMdTextView, SearchMarksFollowTheAppearance)
{
    mvtest::VirtualClockScope clock;
    MdHooks::setSensitiveCopy([](const QString&) {});
    for (const bool isDark : {false, true}) {
        QColor mark = MdSystemColor::get(MdSystemColor::yellow, isDark);
        mark.setAlphaF(0.78f);
        QColor current = MdSystemColor::get(MdSystemColor::cyan, isDark);
        current.setAlphaF(0.9f);
        QColor copied = MdSystemColor::get(MdSystemColor::green, isDark);
        copied.setAlphaF(0.28f);

        View v;
        v.props.isDark = isDark;
        v.set(QStringLiteral("ab and ab [hide]ab[/hide]"), QStringLiteral("ab"), 1);
        ASSERT_EQ(v.view.matches().size(), 3u);
        const auto background = [&](int match) {
            QTextCursor c(v.view.document());
            c.setPosition(v.view.documentMap().toDocument(v.view.matches()[size_t(match)].location) + 1);
            return c.charFormat().background().color();
        };
        EXPECT_EQ(background(0), mark) << isDark;
        EXPECT_EQ(background(1), current) << isDark;
        // A match in the copied chip is marked in the copy colour.
        v.click(v.view.rendered().secrets[0].range);
        EXPECT_EQ(background(2), copied) << isDark;

        SearchableTextView plain;
        plain.resize(400, 300);
        plain.show();
        SearchableTextViewProps p;
        p.renderMarkdown = false;
        p.isDark = isDark;
        p.text = QStringLiteral("word word");
        p.searchText = QStringLiteral("word");
        p.currentMatchIndex = 1;
        plain.update(p);
        ASSERT_EQ(plain.plainView()->extraSelections().size(), 2);
        EXPECT_EQ(plain.plainView()->extraSelections()[0].format.background().color(), mark) << isDark;
        EXPECT_EQ(plain.plainView()->extraSelections()[1].format.background().color(), current) << isDark;
    }
    MdHooks::setSensitiveCopy({});
}

TEST(SelectableMdTextView, KeepsTheReadingPositionBySourceLine)
{
    mvtest::VirtualClockScope clock;
    MdLocalViewportStore store;
    MdViewportStore::setShared(&store);
    QString text;
    for (int i = 0; i < 300; ++i) text += QStringLiteral("paragraph %1 with a few words to wrap around\n").arg(i);
    const MdViewportKey key{QStringLiteral("left"), QStringLiteral("note_r")};
    {
        View v;
        v.props.viewportKey = key;
        v.set(text);
        mvtest::processEvents();
        clock->advance(0);
        // First time under the key: the present position is stored, nothing scrolls.
        EXPECT_EQ(store.anchor(key), (MdScrollAnchor{0, 0}));
        v.view.verticalScrollBar()->setValue(v.view.verticalScrollBar()->maximum() / 2);
        const auto anchor = store.anchor(key);
        ASSERT_TRUE(anchor);
        EXPECT_GT(anchor->line, 50);
    }
    const MdScrollAnchor stored = *store.anchor(key);
    {
        // Back at another width: the same source line comes back to the top.
        View v;
        v.view.resize(300, 300);
        v.props.viewportKey = key;
        v.set(text);
        mvtest::processEvents();
        for (int i = 0; i < 10 && v.view.anchorController().isRestoring(); ++i) clock->advance(16);
        EXPECT_FALSE(v.view.anchorController().isRestoring());
        const auto now = v.view.anchorController().captureAnchor();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->line, stored.line);
    }
    MdViewportStore::setShared(nullptr);
}

TEST(SearchableTextView, PlainModeCountsAndColoursMatches)
{
    EXPECT_EQ(plainMatchRanges(QStringLiteral("aaaa"), QStringLiteral("aa")).size(), 2u);
    EXPECT_TRUE(plainMatchRanges(QStringLiteral("abc"), QString()).empty());
    const auto ranges = plainMatchRanges(QStringLiteral("İİ Word WORD"), QStringLiteral("word"));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].location, 3);
    EXPECT_EQ(ranges[1].location, 8);

    SearchableTextView view;
    QSignalSpy counts(&view, &SearchableTextView::matchCountChanged);
    view.resize(400, 300);
    view.show();
    SearchableTextViewProps p;
    p.renderMarkdown = false;
    p.text = QStringLiteral("Word word WORD");
    p.searchText = QStringLiteral("word");
    view.update(p);
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last()[0].toInt(), 3);
    const int before = int(counts.size());
    p.currentMatchIndex = 1;
    view.update(p);  // recolours, no new count
    EXPECT_EQ(counts.size(), before);
    EXPECT_EQ(view.plainView()->extraSelections().size(), 3);
    EXPECT_EQ(view.plainView()->extraSelections()[1].format.background().color(), searchCurrentMatchColor(false));

    // Markdown mode: the rendered view reports, this view does not; no tab id, no memory.
    p.renderMarkdown = true;
    p.tabId.clear();
    view.update(p);
    EXPECT_FALSE(view.markdownView()->props().viewportKey.has_value());
}

TEST(SearchableTextView, ASelectionHoldsHiddenTextWhereItTouchesWhatLiesInside)
{
    const struct {
        const char* name;
        QString text;
        QString selected;
        bool holds;
    } cases[] = {
        {"part of the inside", QStringLiteral("PIN [hide]4321[/hide] end"), QStringLiteral("32"), true},
        {"across the opener", QStringLiteral("PIN [hide]4321[/hide] end"), QStringLiteral("PIN [hide]4"), true},
        {"the text around it", QStringLiteral("PIN [hide]4321[/hide] end"), QStringLiteral("PIN "), false},
        {"the opener alone", QStringLiteral("PIN [hide]4321[/hide] end"), QStringLiteral("[hide]"), false},
        {"lines down to it", QStringLiteral("first\nsecond [hide]x[/hide]"), QStringLiteral("first\nsecond [hide]x"), true},
        {"another line", QStringLiteral("first\nsecond [hide]x[/hide]"), QStringLiteral("first"), false},
        {"an empty one", QStringLiteral("a [hide][/hide] b"), QStringLiteral("a [hide][/hide] b"), false},
        {"no closer on its line", QStringLiteral("[hide]a\nb[/hide]"), QStringLiteral("[hide]a\nb[/hide]"), false},
        // A closer followed by a combining mark closes nothing: the secret runs to the next one.
        {"past a closer that is no boundary", QString::fromUtf8("[hide]a[/hide]\u0301 pin[/hide]"), QStringLiteral(" pin"), true},
    };
    for (const auto& c : cases) {
        QTextDocument doc;
        doc.setPlainText(c.text);
        const qsizetype at = c.text.indexOf(c.selected);
        ASSERT_GE(at, 0) << c.name;
        QTextCursor cursor(&doc);
        cursor.setPosition(int(at));
        cursor.setPosition(int(at + c.selected.size()), QTextCursor::KeepAnchor);
        EXPECT_EQ(markdownSelectionHoldsHiddenText(cursor), c.holds) << c.name;
    }
}

// Hidden text shown in clear (revealed in the reading view, as written in the plain view) reaches
// the clipboard only as the concealed copy, whether keys or the context menu copy it, and is not
// handed out as the selection's data (the primary selection, a drag). A selection without hidden
// text copies as any text does, and so do the bullets of a secret that is not revealed.
TEST(SelectableMdTextView, ASelectionHoldingHiddenTextCopiesOnlyAsAConcealedCopy)
{
    mvtest::VirtualClockScope clock;
    QStringList concealed;
    MdHooks::setSensitiveCopy([&](const QString& t) { concealed.append(t); });
    const QString note = QStringLiteral("PIN [hide]4321[/hide] end\nfree line");

    View reading;
    reading.set(note);
    reading.click(reading.view.rendered().eyes[0].range);
    ASSERT_TRUE(reading.view.revealedSecrets().contains(0));
    SearchableTextView body;
    body.resize(500, 300);
    SearchableTextViewProps p;
    p.renderMarkdown = false;
    p.text = note;
    body.update(p);
    body.show();

    const struct {
        const char* name;
        QTextEdit* view;
        QString secret;  // a selection that holds hidden text, as copied
    } views[] = {{"the reading view", &reading.view, QStringLiteral("PIN 43")},
                 {"the plain view", body.plainView(), QStringLiteral("PIN [hide]43")}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        QApplication::setActiveWindow(v.view->window());
        v.view->setFocus();
        concealed.clear();
        secretcopy::resetBoards();
        ASSERT_TRUE(secretcopy::selectPart(v.view, v.secret));
        secretcopy::keysToWindow(v.view, Qt::Key_C, Qt::ControlModifier);
        secretcopy::keysToWindow(v.view, Qt::Key_Insert, Qt::ControlModifier);
        EXPECT_TRUE(secretcopy::contextMenuCopy(v.view->viewport()));
        EXPECT_EQ(concealed, QStringList(3, v.secret));
        secretcopy::expectNoPlainCopy(v.secret);
        EXPECT_EQ(secretcopy::handedOutText(v.view), QString());

        concealed.clear();
        ASSERT_TRUE(secretcopy::selectPart(v.view, QStringLiteral("free")));
        EXPECT_EQ(secretcopy::handedOutText(v.view), QStringLiteral("free"));
        secretcopy::keysToWindow(v.view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("free"));
        EXPECT_TRUE(concealed.isEmpty());
    }

    // Hidden again, the secret shows bullets: copying the whole note copies them as they show.
    reading.click(reading.view.rendered().eyes[0].range);
    ASSERT_FALSE(reading.view.revealedSecrets().contains(0));
    reading.view.setFocus();
    concealed.clear();
    reading.view.selectAll();
    secretcopy::keysToWindow(&reading.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(concealed.isEmpty());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("PIN ")));
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(QStringLiteral("4321")));
    QGuiApplication::clipboard()->clear();
    MdHooks::setSensitiveCopy({});
}

// A long note is laid out as it is needed, not whole before its first paint: it must still open
// at its top, draw, and keep the scrolled place when it is drawn again (a ticked box far down).
TEST(SelectableMdTextView, LongNoteOpensAtTheTopAndKeepsItsPlaceWhenRedrawn)
{
    QStringList lines;
    for (int i = 0; i < 3000; ++i)
        lines << (i % 10 == 0 ? QStringLiteral("- [ ] task %1").arg(i) : QStringLiteral("Line %1 of the **long** note").arg(i));
    const QString note = lines.join(u'\n');

    // As a detail tab does it: the content goes in before the view is shown.
    SelectableMdTextView view;
    view.resize(500, 300);
    SelectableMdTextViewProps props;
    props.content = note;
    view.update(props);
    view.show();
    mvtest::processEvents();
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(view.grab().isNull());

    // The reader scrolled near the end once the whole note was built and laid out.
    while (view.isBuildPending()) mvtest::processEvents();
    view.document()->documentLayout()->documentSize();
    mvtest::processEvents();
    const int end = bar->maximum();
    ASSERT_GT(end, 10'000);
    for (const int place : {end, end - 200, end / 2}) {
        SCOPED_TRACE(place);
        bar->setValue(place);
        QStringList ticked = lines;
        ticked[2990] = place % 2 ? QStringLiteral("- [x] task 2990") : QStringLiteral("- [ ] task 2990");
        props.content = ticked.join(u'\n') + QString(place % 3, u' ');
        const int renders = view.renderCount();
        view.update(props);
        EXPECT_EQ(view.renderCount(), renders + 1);
        EXPECT_EQ(bar->value(), place);
        mvtest::processEvents();
        EXPECT_EQ(bar->value(), place);
        EXPECT_EQ(bar->maximum(), end);
    }
}

namespace {

// A long note with a checklist item and a link at its top and a marked last line: the view shows
// its start before the rest is built.
QString longBuildNote(const QString& lastWord, int lines = 2000)
{
    QStringList out{QStringLiteral("- [ ] first task"), QStringLiteral("[top link](https://example.org/top)")};
    for (int i = 2; i < lines - 1; ++i) {
        out << (i % 7 == 0 ? QStringLiteral("- [ ] task %1").arg(i)
                           : QStringLiteral("Line %1 of the *long* note with `code`").arg(i));
    }
    out << QStringLiteral("- [ ] last task ") + lastWord;
    return out.join(u'\n');
}

// The place of document positions [from, to) in the view, read from the document as built so far.
QPoint builtDocumentPoint(const SelectableMdTextView& view, int from, int to)
{
    return mdRangeRect(*view.document(), from, to)
        .translated(0, -view.verticalScrollBar()->value())
        .center()
        .toPoint();
}

void keyChord(QWidget* w, const char16_t* designed)
{
    const QKeyCombination k = KeyMap::foldedSequence(KeyMap::parse(designed))[0];
    QTest::keyClick(w, k.key(), k.keyboardModifiers());
}

}  // namespace

// The first paint has the view filled from the top and the rest comes in steps; at the end the
// document and map are those of the build in one go, also when the appearance switched midway.
TEST(SelectableMdTextView, LongNoteFillsTheViewFirstAndEndsAsTheWholeBuild)
{
    for (const bool switchMidway : {false, true}) {
        SCOPED_TRACE(switchMidway ? "switched to dark midway" : "light");
        mvtest::VirtualClockScope clock;
        View v;
        v.set(mdbench::note5000());
        ASSERT_TRUE(v.view.isBuildPending());
        const mdtest::OneShot light(mdbench::note5000(), false);
        EXPECT_LT(v.view.document()->characterCount(), light.doc.characterCount() / 10);
        const auto builtBottom = [&] {
            return v.view.document()->documentLayout()->blockBoundingRect(v.view.document()->lastBlock()).bottom();
        };
        EXPECT_GE(builtBottom(), v.view.viewport()->height());
        EXPECT_FALSE(v.view.grab().isNull());
        // A taller view (a detail pane shown at its size after the text went in) is filled too.
        v.view.resize(500, 1400);
        ASSERT_TRUE(v.view.isBuildPending());
        EXPECT_GE(builtBottom(), v.view.viewport()->height());
        if (switchMidway) {
            v.view.document()->setPlainText(QString());  // even a document changed under it is rebuilt whole
            v.props.isDark = true;
            v.view.update(v.props);
            ASSERT_TRUE(v.view.isBuildPending());
        }
        clock->runDue();
        ASSERT_FALSE(v.view.isBuildPending());
        const mdtest::OneShot want(mdbench::note5000(), switchMidway);
        mdtest::expectSameDocument(*v.view.document(), want.doc);
        EXPECT_TRUE(v.view.documentMap() == want.map);
        EXPECT_EQ(v.view.rendered().checkboxes, renderMarkdown(mdbench::note5000(), switchMidway).checkboxes);
    }
}

// Whatever the reader does before the steps are done acts on the whole note.
TEST(SelectableMdTextView, ActionsBeforeTheBuildEndsSeeTheWholeNote)
{
    mvtest::VirtualClockScope clock;
    const QString note = longBuildNote(QStringLiteral("needle"));
    const int lastLine = int(note.count(u'\n'));
    QList<QUrl> opened;
    MdHooks::setOpenUrl([&](const QUrl& u) { opened.append(u); });

    const struct {
        const char* name;
        std::function<void(View&)> act;
        std::function<void(View&)> check;
    } cases[] = {
        {"search",
         [](View& v) { v.set(v.props.content, QStringLiteral("needle"), 0); },
         [](View& v) {
             ASSERT_EQ(v.view.matches().size(), 1u);
             mvtest::processEvents();
             const QRectF match = v.view.rangeRectInViewport(v.view.matches()[0]);
             EXPECT_TRUE(QRectF(v.view.viewport()->rect()).contains(match.center()));
         }},
        {"select all and copy",
         [](View& v) {
             v.view.setFocus();
             keyChord(&v.view, u"⌘A");
         },
         [](View& v) {
             EXPECT_EQ(v.view.textCursor().selectionEnd(), v.view.document()->characterCount() - 1);
             EXPECT_TRUE(v.view.textCursor().selectedText().endsWith(QStringLiteral("last task needle")));
             keyChord(&v.view, u"⌘C");
             EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("last task needle")));
         }},
        {"tick the first box",
         [](View& v) { QTest::mouseClick(v.view.viewport(), Qt::LeftButton, {}, builtDocumentPoint(v.view, 0, 1)); },
         [lastLine](View& v) {
             // And the last box, far into what was built after the first screen, maps to its line.
             QSignalSpy toggles(&v.view, &SelectableMdTextView::checkboxToggled);
             v.click(v.view.rendered().checkboxes.back().range);
             ASSERT_EQ(toggles.size(), 1);
             EXPECT_EQ(toggles[0][0].toInt(), lastLine);
         }},
        {"open the link",
         [](View& v) {
             const QTextCursor link = v.view.document()->find(QStringLiteral("top link"));
             QTest::mouseClick(v.view.viewport(), Qt::LeftButton, {},
                               builtDocumentPoint(v.view, link.selectionStart(), link.selectionEnd()));
         },
         [&opened](View&) {
             ASSERT_EQ(opened.size(), 1);
             EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/top")));
         }},
        {"wheel",
         [](View& v) {
             const QPointF at(20, 20);
             QWheelEvent wheel(at, v.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(v.view.viewport(), &wheel);
         },
         [](View& v) { EXPECT_GT(v.view.verticalScrollBar()->value(), 0); }},
        {"click below the scroll bar's handle",
         [](View& v) {
             QScrollBar* bar = v.view.verticalScrollBar();
             QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() * 3 / 4));
         },
         [](View& v) {
             EXPECT_EQ(v.view.verticalScrollBar()->value(), v.view.verticalScrollBar()->pageStep());
             v.view.document()->documentLayout()->documentSize();
             mvtest::processEvents();
             EXPECT_GT(v.view.verticalScrollBar()->maximum(), 10'000);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        View v;
        QSignalSpy toggles(&v.view, &SelectableMdTextView::checkboxToggled);
        QSignalSpy counts(&v.view, &SelectableMdTextView::matchCountChanged);
        v.set(note);
        ASSERT_TRUE(v.view.isBuildPending());
        c.act(v);
        mvtest::processEvents();  // what the action queued; no step of the build is due before the clock runs
        EXPECT_FALSE(v.view.isBuildPending());
        EXPECT_TRUE(v.view.document()->toPlainText().endsWith(QStringLiteral("last task needle")));
        if (std::string_view(c.name) == "tick the first box") {
            ASSERT_EQ(toggles.size(), 1);
            EXPECT_EQ(toggles[0][0].toInt(), 0);
            EXPECT_TRUE(toggles[0][1].toBool());
        }
        c.check(v);
        if (std::string_view(c.name) == "search") {
            ASSERT_FALSE(counts.isEmpty());
            EXPECT_EQ(counts.last()[0].toInt(), 1);
        }
    }
    MdHooks::setOpenUrl({});
}

// A new text while steps are pending drops them: nothing of the old text lands in the new
// document. A view destroyed midway leaves no step behind.
TEST(SelectableMdTextView, NewTextOrClosingWhileBuildingDropsThePendingSteps)
{
    mvtest::VirtualClockScope clock;
    const QString first = longBuildNote(QStringLiteral("alpha"));
    const QString second = longBuildNote(QStringLiteral("beta"), 2500);
    for (const QString& next : {second, QStringLiteral("a short **note**")}) {
        SCOPED_TRACE(next.size());
        View v;
        v.set(first);
        ASSERT_TRUE(v.view.isBuildPending());
        v.set(next);
        clock->runDue();
        mvtest::processEvents();
        ASSERT_FALSE(v.view.isBuildPending());
        const mdtest::OneShot want(next, false);
        mdtest::expectSameDocument(*v.view.document(), want.doc);
        EXPECT_TRUE(v.view.documentMap() == want.map);
        EXPECT_FALSE(v.view.document()->toPlainText().contains(QStringLiteral("alpha")));
    }

    {
        auto view = std::make_unique<SearchableTextView>();
        view->resize(500, 300);
        view->show();
        SearchableTextViewProps props;
        props.text = first;
        props.tabId = QStringLiteral("note_closing");
        view->update(props);
        ASSERT_TRUE(view->markdownView()->isBuildPending());
        view.reset();
    }
    {
        auto view = std::make_unique<SelectableMdTextView>();
        SelectableMdTextViewProps props;
        props.content = first;
        view->update(props);
        ASSERT_TRUE(view->isBuildPending());
        view.reset();
    }
    clock->runDue();
    mvtest::processEvents();
    EXPECT_LT(clock->nextDueInMs(), 0);
}

// A reading place far down is brought back also when the tab shows again while the note is still
// being built: the place is found in the whole note, not clamped to the part built so far.
TEST(SelectableMdTextView, ReadingPlaceFarDownComesBackWhileTheNoteIsBuilt)
{
    MdLocalViewportStore store;
    MdViewportStore::setShared(&store);
    const MdViewportKey key{QStringLiteral("left"), QStringLiteral("note_far")};
    const MdScrollAnchor stored{1800, 0};
    store.storeAnchor(stored, key, MdViewportStore::shared().activate(key));

    View v;
    v.props.viewportKey = key;
    v.set(longBuildNote(QStringLiteral("end")));
    ASSERT_TRUE(v.view.isBuildPending());
    // The place is read while the rest is still to come.
    const std::optional<double> offset = v.view.anchorController().targetOffset(stored.line, stored.fraction);
    ASSERT_TRUE(offset);
    EXPECT_FALSE(v.view.isBuildPending());
    EXPECT_GT(*offset, 10'000);
    // And the restore on showing lands on that line.
    mvtest::processEvents();
    EXPECT_TRUE(v.view.anchorController().isAttached());
    ASSERT_TRUE(mvtest::runUntil([&] { return !v.view.anchorController().isRestoring(); }));
    const auto now = v.view.anchorController().captureAnchor();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->line, stored.line);
    MdViewportStore::setShared(nullptr);
}

// A drag that passes over a secret keeps its selection: the pointer's hover mark waits for the
// button to come up, so the note is not drawn anew under the selection being made.
TEST(SelectableMdTextView, ADragAcrossASecretSelectsThroughIt)
{
    mvtest::VirtualClockScope clock;
    QStringList concealed;
    MdHooks::setSensitiveCopy([&](const QString& t) { concealed.append(t); });
    View v;
    v.set(QStringLiteral("PIN [hide]4321[/hide] end"));
    v.click(v.view.rendered().eyes[0].range);
    const QTextCursor pin = v.view.document()->find(QStringLiteral("PIN"));
    const QTextCursor end = v.view.document()->find(QStringLiteral("end"));
    const QTextCursor secret = v.view.document()->find(QStringLiteral("4321"));
    ASSERT_FALSE(pin.isNull() || end.isNull() || secret.isNull());
    // From just before the "I" of "PIN".
    const QRectF i = mdRangeRect(*v.view.document(), pin.selectionStart() + 1, pin.selectionStart() + 2);
    const QPoint from = QPointF(i.left() + 1, i.center().y() - v.view.verticalScrollBar()->value()).toPoint();
    QTest::mousePress(v.view.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(v.view.viewport(), builtDocumentPoint(v.view, pin.selectionStart(), pin.selectionEnd()));
    QTest::mouseMove(v.view.viewport(), builtDocumentPoint(v.view, secret.selectionStart(), secret.selectionEnd()));
    QTest::mouseMove(v.view.viewport(), builtDocumentPoint(v.view, end.selectionStart(), end.selectionEnd()));
    const QPoint to = builtDocumentPoint(v.view, end.selectionEnd() - 1, end.selectionEnd()) + QPoint(6, 0);
    QTest::mouseMove(v.view.viewport(), to);
    QTest::mouseRelease(v.view.viewport(), Qt::LeftButton, {}, to);
    const QString selected = v.view.textCursor().selectedText();
    EXPECT_TRUE(selected.startsWith(QStringLiteral("IN 4321"))) << selected.toStdString();
    EXPECT_TRUE(selected.endsWith(QStringLiteral("end"))) << selected.toStdString();
    EXPECT_TRUE(concealed.isEmpty()) << "a drag copies nothing";
    EXPECT_EQ(secretcopy::handedOutText(&v.view), QString());
    // Over the secret once the button is up, the hover mark shows.
    QTest::mouseMove(v.view.viewport(), builtDocumentPoint(v.view, secret.selectionStart(), secret.selectionEnd()));
    EXPECT_EQ(v.view.hoveredSecretIndex(), 0);
    MdHooks::setSensitiveCopy({});
}
