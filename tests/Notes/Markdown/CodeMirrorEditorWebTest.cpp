// The real editor page in the web engine: loading, typing, document sync both ways, formatting
// commands, the detail search and recovery from a dead render process. Waits run a real event
// loop, since the web engine works on its own threads and processes.

#include "MdTestUtil.h"
#include "TestSupport.h"

#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Platform/NotificationHub.h"

#include <QApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>

namespace {

bool waitFor(const std::function<bool()>& pred, int timeoutMs = 20000)
{
    return mvtest::waitOnLoop(pred, timeoutMs);
}

struct WebEditor {
    explicit WebEditor(const CodeMirrorEditorProps& props)
        : editor(props), ready(&editor, &CodeMirrorEditor::editorReady), edits(&editor, &CodeMirrorEditor::textEdited)
    {
        editor.resize(600, 400);
        editor.show();
    }
    bool waitReady(int count = 1)
    {
        return waitFor([&] { return ready.count() >= count; });
    }
    // The page's own document, read through the bridge.
    std::string pageDocument()
    {
        std::optional<QString> text;
        editor.call(QStringLiteral("documentText"), {}, [&](bool ok, const QVariant& v) {
            text = ok ? v.toString() : QStringLiteral("<failed>");
        });
        waitFor([&] { return text.has_value(); });
        return text.value_or(QStringLiteral("<no answer>")).toStdString();
    }
    // Real key presses into the focused page.
    void type(const QString& keys)
    {
        QApplication::setActiveWindow(&editor);
        editor.webView()->setFocus();
        QWidget* target = editor.webView()->focusProxy();
        waitFor([&] { return QApplication::focusWidget() == target; }, 2000);
        // The editor inside the page takes the focus, as it does when the host asks for it; one
        // round trip makes sure the page has run that call.
        editor.call(QStringLiteral("focus"), {});
        pageDocument();
        QTest::keyClicks(target ? target : editor.webView(), keys);
    }

    CodeMirrorEditor editor;
    QSignalSpy ready;
    QSignalSpy edits;
};

CodeMirrorEditorProps props(const QString& text, const QString& tabId)
{
    CodeMirrorEditorProps p;
    p.text = text;
    p.tabId = tabId;
    p.autoFocus = true;
    return p;
}

}  // namespace

TEST(CodeMirrorEditorWeb, LoadsTypesAndSyncsBothWays)
{
    WebEditor w(props(QStringLiteral("Hello\r\nWorld"), QStringLiteral("note_a")));
    ASSERT_TRUE(w.waitReady());
    EXPECT_EQ(w.editor.coordinator()->docGeneration(), 1);
    EXPECT_EQ(w.pageDocument(), "Hello\nWorld");

    // Typing through the real page comes back as accepted edits; the host keeps its CR LF.
    w.type(QStringLiteral("ab"));
    ASSERT_TRUE(waitFor([&] { return w.edits.count() >= 2; }));
    EXPECT_EQ(w.editor.text(), QStringLiteral("abHello\r\nWorld"));

    // A typed line break is written in the note's own line ending.
    QTest::keyClick(w.editor.webView()->focusProxy(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return w.edits.count() >= 3; }));
    EXPECT_EQ(w.editor.text(), QStringLiteral("ab\r\nHello\r\nWorld"));

    // A host change reaches the page as data, line and paragraph separators included.
    const QString fromHost = QStringLiteral("line\u2028sep\u2029para 'quoted' `tick` ${x} \\ </script>");
    w.editor.setText(fromHost);
    EXPECT_EQ(w.editor.coordinator()->docGeneration(), 2);
    EXPECT_EQ(w.pageDocument(), fromHost.toStdString());
    EXPECT_EQ(w.edits.count(), 3);

    // A formatting command addressed to this tab; one for another tab changes nothing here.
    postMdInsert(MdInsert::text(QStringLiteral("**"), QStringLiteral("**"), 2), QStringLiteral("note_other"));
    postMdInsert(MdInsert::text(QStringLiteral("**"), QStringLiteral("**"), 2), QStringLiteral("note_a"));
    ASSERT_TRUE(waitFor([&] { return w.editor.text().contains(QStringLiteral("****")); }));
    EXPECT_EQ(w.editor.text().count(u'*'), 4);
    EXPECT_EQ(w.pageDocument(), w.editor.text().toStdString());
}

TEST(CodeMirrorEditorWeb, DetailSearchCountsMatchesInThePage)
{
    WebEditor w(props(QStringLiteral("Apple apple\nAPPLE pie"), QStringLiteral("note_s")));
    QSignalSpy results(&w.editor, &CodeMirrorEditor::searchResult);
    ASSERT_TRUE(w.waitReady());
    w.editor.setSearch(QStringLiteral("apple"), 1, true, 0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !results.isEmpty() && results.last().at(0).toLongLong() == 3; }));
    EXPECT_EQ(results.last().at(1).toLongLong(), 1);
    w.editor.setSearch(QStringLiteral("pie"), 0, true, 0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return results.last().at(0).toLongLong() == 1; }));
}

TEST(CodeMirrorEditorWeb, ReloadsAndRestoresTheTextWhenTheRenderProcessDies)
{
    WebEditor w(props(QStringLiteral("kept"), QStringLiteral("note_c")));
    QSignalSpy restarted(&w.editor, &CodeMirrorEditor::editorRestarted);
    ASSERT_TRUE(w.waitReady());
    w.type(QStringLiteral("xy"));
    ASSERT_TRUE(waitFor([&] { return w.edits.count() >= 2; }));
    const QString typed = w.editor.text();
    EXPECT_EQ(typed, QStringLiteral("xykept"));

    const qint64 pid = w.editor.webView()->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return restarted.count() == 1; }));
    EXPECT_TRUE(w.editor.isRestartNoticeVisible());
    ASSERT_TRUE(w.waitReady(2));
    EXPECT_EQ(w.pageDocument(), typed.toStdString());
    EXPECT_EQ(w.editor.text(), typed);

    // The reloaded page edits as before.
    w.type(QStringLiteral("z"));
    ASSERT_TRUE(waitFor([&] { return w.editor.text() == QStringLiteral("zxykept") || w.editor.text() == QStringLiteral("xyzkept"); }));
}
