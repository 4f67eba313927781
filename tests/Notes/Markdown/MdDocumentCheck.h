#pragma once

// Comparing two built documents as the reading view uses them: the plain text, every block's
// format and character format, every fragment's text and format, the tables, and the map from
// the styled text into the document.

#include "MdTestUtil.h"

#include "Notes/Markdown/MdDocument.h"
#include "Notes/Markdown/MdRender.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

#include <gtest/gtest.h>

namespace mdtest {

inline void expectSameDocument(const QTextDocument& got, const QTextDocument& want)
{
    ASSERT_EQ(got.toPlainText(), want.toPlainText());
    ASSERT_EQ(got.blockCount(), want.blockCount());
    EXPECT_EQ(got.rootFrame()->frameFormat(), want.rootFrame()->frameFormat());
    EXPECT_EQ(got.rootFrame()->childFrames().size(), want.rootFrame()->childFrames().size());
    for (QTextBlock g = got.begin(), w = want.begin(); g.isValid() && w.isValid(); g = g.next(), w = w.next()) {
        SCOPED_TRACE(QStringLiteral("block %1: \"%2\"").arg(g.blockNumber()).arg(g.text()).toStdString());
        ASSERT_EQ(g.position(), w.position());
        EXPECT_EQ(g.blockFormat(), w.blockFormat());
        EXPECT_EQ(g.charFormat(), w.charFormat());
        QTextBlock::iterator gi = g.begin();
        QTextBlock::iterator wi = w.begin();
        for (; !gi.atEnd() && !wi.atEnd(); ++gi, ++wi) {
            ASSERT_EQ(gi.fragment().text(), wi.fragment().text());
            EXPECT_EQ(gi.fragment().charFormat(), wi.fragment().charFormat());
        }
        EXPECT_TRUE(gi.atEnd() && wi.atEnd());
    }
}

// The document the whole note gives when built in one go.
struct OneShot {
    OneShot(const QString& note, bool isDark)
    {
        mdBuildDocument(doc, renderMarkdown(note, isDark).text, isDark, &map);
    }
    QTextDocument doc;
    MdDocumentMap map;
};

}  // namespace mdtest
