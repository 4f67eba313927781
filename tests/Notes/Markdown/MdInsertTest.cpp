/*
 * Checks the toolbar's insert commands, their delivery to editors, the sharing of whole-line
 * copies and the word count. Commands travel as notifications through the shared NotificationHub,
 * and mdInsert decides for each receiver whether one is meant for its tab. The clipboard registry
 * and the stored last action are shared state too, so the tests set up what they need before they
 * check it.
 */
#include "MdTestUtil.h"

#include "Notes/Markdown/LinewiseClipboardRegistry.h"
#include "Notes/Markdown/MdInsert.h"
#include "Notes/Markdown/MdWordCount.h"
#include "Platform/NotificationHub.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(MdInsert, ActionTableAndCommands)
{
    ASSERT_EQ(mdToolbarActions().size(), 19u);
    const MdToolbarAction* table = findMdToolbarAction(QStringLiteral("tablecells"));
    ASSERT_TRUE(table);
    const MdInsert t = table->command();
    EXPECT_EQ(t.prefix.size(), 72);
    EXPECT_TRUE(t.prefix.endsWith(u'\n'));
    // cursorOffset counts from the start of the prefix, and here it points at the first header
    // label.
    EXPECT_EQ(t.prefix.mid(t.cursorOffset, 8), QStringLiteral("Header 1"));
    for (const char* missing : {"Bold", "plus.rectangle.on.rectangle", ""}) {
        EXPECT_FALSE(findMdToolbarAction(QString::fromLatin1(missing))) << missing;
    }
    const MdInsert purple = MdInsert::textColor(QStringLiteral("purple"));
    EXPECT_EQ(purple.prefix, QStringLiteral("[c:purple]"));
    EXPECT_EQ(purple.suffix, QStringLiteral("[/c]"));
    // The opening tag has 10 characters, so offset 9 lies between the colour name and the closing
    // bracket.
    EXPECT_EQ(purple.cursorOffset, 9);
    // A command equals only its own copies.
    const MdInsert a = findMdToolbarAction(QStringLiteral("bold"))->command();
    const MdInsert b = findMdToolbarAction(QStringLiteral("bold"))->command();
    EXPECT_FALSE(a == b);
    const MdInsert copy = a;
    EXPECT_TRUE(a == copy);
    EXPECT_TRUE(MdInsert::tableRow().moveToNextLine);
}

TEST(MdInsert, NotificationsReachOnlyTheirAddressee)
{
    QObject owner;
    struct Receiver {
        std::optional<QString> tab;
        int got = 0;
    };
    // The list is complete before the loop, since each observer keeps a reference to its element
    // and growing the vector could leave those dangling.
    std::vector<Receiver> receivers{{QStringLiteral("a")}, {QStringLiteral("b")}, {std::nullopt}};
    for (Receiver& r : receivers) {
        NotificationHub::shared().observe(MdNotification::insertRequested, &owner, [&r](const Notification& n) {
            if (mdInsert(n, r.tab)) ++r.got;
        });
    }
    postMdInsert(MdInsert::tableRow(), QStringLiteral("a"));
    // No tab is an address of its own, not a broadcast: only the receiver without a tab counts
    // this one.
    postMdInsert(MdInsert::tableRow(), std::nullopt);
    // Neither of these two posts may count: the first has a number as its address, the second
    // carries a number instead of an MdInsert.
    NotificationHub::shared().post(MdNotification::insertRequested, 7, {{QStringLiteral("insert"), QVariant::fromValue(MdInsert())}});
    NotificationHub::shared().post(MdNotification::insertRequested, QStringLiteral("b"), {{QStringLiteral("insert"), 3}});
    EXPECT_EQ(receivers[0].got, 1);
    EXPECT_EQ(receivers[1].got, 0);
    EXPECT_EQ(receivers[2].got, 1);
}

TEST(MdInsert, RepeatLastUsesTheStoredActionForTheGivenTab)
{
    mvtest::DefaultsScope defaults;
    QObject owner;
    std::vector<std::pair<QVariant, QString>> posted;
    NotificationHub::shared().observe(MdNotification::insertRequested, &owner, [&](const Notification& n) {
        posted.emplace_back(n.object, n.userInfo.value(QStringLiteral("insert")).value<MdInsert>().prefix);
    });
    mvtest::LogCapture log;
    // With no action stored nothing is posted, and the log names the caller that asked.
    repeatLastMdToolbarAction(QStringLiteral("keyMonitor"), std::nullopt);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("keyMonitor")));
    // This name is not in the action table, so loading gives nothing for it.
    storeLastMdToolbarAction(QStringLiteral("plus.rectangle.on.rectangle"));
    EXPECT_FALSE(loadLastMdToolbarAction());
    storeLastMdToolbarAction(QStringLiteral("H2"));
    repeatLastMdToolbarAction(QStringLiteral("historyButton"), QStringLiteral("note_2"));
    ASSERT_EQ(posted.size(), 1u);
    // The tab travels as the notification's object, the command in its userInfo under "insert".
    EXPECT_EQ(posted[0].first.toString(), QStringLiteral("note_2"));
    EXPECT_EQ(posted[0].second, QStringLiteral("## "));
    EXPECT_EQ(*UserDefaults::shared().string(kMdToolbarLastActionKey), QStringLiteral("H2"));
}

namespace {

// Records every text the registry hands over; a nullopt entry stands for a clear.
class FakeReceiver : public QObject, public LinewiseClipboardReceiver {
public:
    QObject* linewiseReceiverObject() override { return this; }
    bool hasLivePage() const override { return live; }
    void setPageLinewiseText(const std::optional<QString>& text) override { received.push_back(text); }
    bool live = true;
    std::vector<std::optional<QString>> received;
};

}  // namespace

TEST(LinewiseClipboardRegistry, SharesWholeLineCopiesAcrossEditors)
{
    LinewiseClipboardRegistry& reg = LinewiseClipboardRegistry::shared();
    // The registry is shared by the whole process, so the test starts by emptying it.
    reg.clear();
    FakeReceiver a;
    FakeReceiver b;
    reg.registerReceiver(&a);
    reg.registerReceiver(&b);
    const QString text = QStringLiteral("line \"one\" \\ \u2028\n");
    EXPECT_TRUE(reg.publish(text, &a));
    // The sender is left out of its own publish; only the other receiver gets the text.
    EXPECT_TRUE(a.received.empty());
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0], text);

    // A late editor gets the current text when it registers.
    FakeReceiver late;
    reg.registerReceiver(&late);
    ASSERT_EQ(late.received.size(), 1u);

    // After a clear, pages from before are refused until they register again.
    reg.clear();
    EXPECT_EQ(b.received.back(), std::nullopt);
    EXPECT_FALSE(reg.publish(QStringLiteral("old session"), &a));
    EXPECT_FALSE(reg.currentText().has_value());
    reg.registerReceiver(&a);
    EXPECT_TRUE(reg.publish(QStringLiteral("new"), &a));
    // These receivers live on the stack while the registry outlives the test, so they are taken
    // out before they go.
    reg.unregisterReceiver(&a);
    reg.unregisterReceiver(&b);
    reg.unregisterReceiver(&late);
    {
        FakeReceiver gone;
        reg.registerReceiver(&gone);
    }
    reg.clear();  // a freed receiver dropped out by itself
}

TEST(MdWordCount, StripsMarkdownBeforeCounting)
{
    struct Case {
        const char* text;
        int words;
    };
    // Fenced code is left out but inline code counts: `two words` adds 2 to "inline" and "code",
    // giving 4. A link counts by its label alone, and a run of Chinese characters without spaces
    // is one word.
    const Case cases[] = {
        {"# Title **bold** [link](url)", 3},
        {"```\nlots of code here\n```\nafter", 1},
        {"inline `two words` code", 4},
        {"| a | b |\n|---|---|", 2},
        {"- [ ] buy milk", 2},
        {"中文字串沒有空白", 1},
        {"[c:red]red text[/c] [#] [#:fig] [--]", 2},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(countMarkdownWords(QString::fromUtf8(c.text)), c.words) << c.text;
}
