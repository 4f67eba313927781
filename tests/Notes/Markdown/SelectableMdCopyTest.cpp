// What a copy from the reading view carries when the selection runs across hidden text: the text
// the reader sees, without the icons and spacing of the hidden-text chips (no object replacement
// character, no hair space, no image in the rich form), whether the secret is masked, marked as
// just copied, or revealed.

#include "../../Passwords/SecretCopyProbe.h"

#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString bullets(int n)
{
    return QString(n, QChar(0x2022));
}

struct CopyView {
    CopyView()
    {
        view.resize(500, 300);
        view.show();
        QApplication::setActiveWindow(&view);
        view.setFocus();
    }
    void set(const QString& content)
    {
        props.content = content;
        view.update(props);
    }
    void click(MdRange range)
    {
        const QRectF r = view.rangeRectInViewport(range);
        ASSERT_FALSE(r.isNull());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, r.center().toPoint());
    }
    // Selects the whole note and copies it with the keys, as the reader does.
    void copyAll()
    {
        view.selectAll();
        secretcopy::keysToWindow(&view, Qt::Key_C, Qt::ControlModifier);
    }
    SelectableMdTextViewProps props;
    SelectableMdTextView view;
};

// No character of a chip's decoration: the object replacement of an icon, the hair space before
// it, and no image in the rich text.
void expectNoChipDecoration(const QMimeData* data)
{
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->text().contains(QChar::ObjectReplacementCharacter)) << data->text().toStdString();
    EXPECT_FALSE(data->text().contains(QChar(0x200A))) << data->text().toStdString();
    if (data->hasHtml()) {
        EXPECT_FALSE(data->html().contains(QStringLiteral("<img"))) << data->html().toStdString();
    }
}

}  // namespace

TEST(SelectableMdCopy, AMaskedSecretCopiesAsItsBulletsAlone)
{
    mvtest::VirtualClockScope clock;
    QStringList concealed;
    MdHooks::setSensitiveCopy([&](const QString& t) { concealed.append(t); });
    const struct {
        const char* name;
        QString note;
        QString copied;
    } cases[] = {
        {"one secret", QStringLiteral("PIN [hide]4321[/hide] end"), QStringLiteral("PIN ") + bullets(4) + QStringLiteral(" end")},
        {"two secrets on a line", QStringLiteral("a [hide]xy[/hide] b [hide]zzz[/hide] c"),
         QStringLiteral("a ") + bullets(2) + QStringLiteral(" b ") + bullets(3) + QStringLiteral(" c")},
        {"a secret that ends its line", QStringLiteral("# Codes\nDoor [hide]77[/hide]\nnext line"),
         QStringLiteral("Codes\nDoor ") + bullets(2) + QStringLiteral("\nnext line")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyView v;
        v.set(c.note);
        concealed.clear();
        secretcopy::resetBoards();
        v.copyAll();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        expectNoChipDecoration(data);
        EXPECT_EQ(data->text(), c.copied);
        EXPECT_TRUE(concealed.isEmpty()) << "bullets are no secret";
        // What the selection hands out (the primary selection, a drag) is the same text.
        EXPECT_EQ(secretcopy::handedOutText(&v.view), c.copied);
    }
    QGuiApplication::clipboard()->clear();
    MdHooks::setSensitiveCopy({});
}

TEST(SelectableMdCopy, TheCopyMarkAndARevealedSecretLeaveNoIconInTheCopy)
{
    mvtest::VirtualClockScope clock;
    QStringList concealed;
    MdHooks::setSensitiveCopy([&](const QString& t) { concealed.append(t); });
    CopyView v;
    v.set(QStringLiteral("PIN [hide]4321[/hide] end"));

    // Just copied by a click: a checkmark stands after the bullets until the mark goes.
    v.click(v.view.rendered().secrets[0].range);
    ASSERT_EQ(v.view.copiedSecretIndex(), 0);
    ASSERT_EQ(concealed, QStringList{QStringLiteral("4321")});
    secretcopy::resetBoards();
    v.copyAll();
    expectNoChipDecoration(QGuiApplication::clipboard()->mimeData());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("PIN ") + bullets(4) + QStringLiteral(" end"));

    // Revealed: the selection holds the secret and goes to the concealed copy, as its text reads.
    clock->advance(2000);
    v.click(v.view.rendered().eyes[0].range);
    ASSERT_TRUE(v.view.revealedSecrets().contains(0));
    concealed.clear();
    secretcopy::resetBoards();
    v.copyAll();
    EXPECT_EQ(concealed, QStringList{QStringLiteral("PIN 4321 end")});
    secretcopy::expectNoPlainCopy(QStringLiteral("4321"));
    QGuiApplication::clipboard()->clear();
    MdHooks::setSensitiveCopy({});
}
