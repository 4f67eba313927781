// The note editor's web engine at start-up: the executables hold its graphics back over the
// building of the application object, and the first editor sets them up before its page loads.

#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Notes/Markdown/WebEngineGraphics.h"

#include "TestSupport.h"

#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <optional>

Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// The test process's application object was built without the hold, so the engine made its
// context then; each test starts as a held start would have left things and puts it back after.
class WebEngineStartTest : public ::testing::Test {
protected:
    void SetUp() override { qt_gl_set_global_share_context(nullptr); }
    void TearDown() override { qt_gl_set_global_share_context(m_engineMade); }

private:
    QOpenGLContext* m_engineMade = qt_gl_global_share_context();
};

}  // namespace

TEST_F(WebEngineStartTest, HoldStandsInOnlyWhileHeldAndKeepsAContextAlreadyInPlace)
{
    {
        WebEngineGraphicsHold hold;
        QOpenGLContext* standIn = qt_gl_global_share_context();
        ASSERT_NE(standIn, nullptr) << "the engine's start-up step would make its own context";
        EXPECT_FALSE(standIn->isValid()) << "the stand-in loads no driver";
        hold.release();
        EXPECT_EQ(qt_gl_global_share_context(), nullptr);
        hold.release();  // a second release, and the destructor after it, change nothing
    }
    EXPECT_EQ(qt_gl_global_share_context(), nullptr);

    QOpenGLContext mine;
    qt_gl_set_global_share_context(&mine);
    {
        WebEngineGraphicsHold hold;
        EXPECT_EQ(qt_gl_global_share_context(), &mine);
    }
    EXPECT_EQ(qt_gl_global_share_context(), &mine) << "a context set up before the hold stays";
    qt_gl_set_global_share_context(nullptr);
}

TEST_F(WebEngineStartTest, FirstEditorSetsTheGraphicsUpAndItsPageWorks)
{
    CodeMirrorEditorProps props;
    props.text = QStringLiteral("Held back\nuntil now");
    props.tabId = QStringLiteral("note_start");
    CodeMirrorEditor editor(props);
    QOpenGLContext* made = qt_gl_global_share_context();
    ASSERT_NE(made, nullptr) << "the editor made its web view without the engine's context";
    bool ready = false;
    QObject::connect(&editor, &CodeMirrorEditor::editorReady, [&] { ready = true; });
    editor.resize(500, 300);
    editor.show();
    ASSERT_TRUE(mvtest::runUntil([&] { return ready; }, 20'000)) << "the page never said it was ready";

    std::optional<QString> document;
    editor.call(QStringLiteral("documentText"), {}, [&](bool ok, const QVariant& v) {
        document = ok ? v.toString() : QStringLiteral("<failed>");
    });
    ASSERT_TRUE(mvtest::runUntil([&] { return document.has_value(); }, 10'000));
    EXPECT_EQ(*document, props.text);

    // Later editors find it in place.
    CodeMirrorEditor second;
    EXPECT_EQ(qt_gl_global_share_context(), made);
    ensureWebEngineGraphics();
    EXPECT_EQ(qt_gl_global_share_context(), made);
}
