// The reading view as a real widget: what renders when, clicks on checkboxes, eye icons, secrets
// and links, search counts and navigation, the reading position by source line, and the plain
// mode of the searchable view.

#include "MdTestUtil.h"

#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/MdScrollAnchor.h"
#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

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
