// The host's side of the editor protocol, against a page that records every call it receives.
// The same coordinator runs against the real page in CodeMirrorEditorWebTest.

#include "MdTestUtil.h"

#include "Notes/Markdown/CodeMirrorCoordinator.h"
#include "Notes/Markdown/MdViewportStore.h"
#include "Platform/NotificationHub.h"
#include "TestSupport.h"

#include <QFutureWatcher>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

// One call to the page: the function's name and its arguments as unjoined values, so a test can
// compare text and numbers exactly as they were handed over.
struct Call {
    QString fn;
    QVariantList args;
};

// Stands in for the page: it runs no script, keeps the calls in order and answers at once from a
// table. Tests set its public fields before the step that reads them, then inspect what was
// recorded.
class RecordingPage : public CodeMirrorPage {
public:
    // The call is stored before its callback runs, so calls made from inside the callback land
    // after it in the list. The callback runs before this returns, so no event loop is needed; a
    // function without a prepared answer gets an invalid QVariant.
    void call(const QString& fn, const QVariantList& args, Done done) override
    {
        calls.push_back({fn, args});
        if (done) done(answerOk, answers.value(fn));
    }
    void takeFocus() override { ++focusTaken; }
    bool keyboardWanted(bool autoFocus) const override { return wanted.value_or(autoFocus); }
    // Hands the text over and leaves an empty string behind, so a second take gets nothing.
    QString takeHeldText() override { return std::exchange(held, QString()); }

    // Function names in call order. Tests use it both to count calls and to compare positions, as
    // when text must be set before anything is typed.
    QStringList names() const
    {
        QStringList out;
        for (const Call& c : calls) out.append(c.fn);
        return out;
    }
    // Returns copies, so a result kept in a variable does not see later calls. Tests that need a
    // fresh count wrap this in a lambda and ask again.
    std::vector<Call> named(const QString& fn) const
    {
        std::vector<Call> out;
        for (const Call& c : calls) {
            if (c.fn == fn) out.push_back(c);
        }
        return out;
    }

    std::vector<Call> calls;
    QVariantMap answers;
    bool answerOk = true;
    int focusTaken = 0;
    std::optional<bool> wanted;  // the host's say on the keyboard at readiness; none: autoFocus decides
    QString held;                // typed while the page was not ready
};

// Builds the body of a contentChanged message with one replacement. Numbers go in as doubles, the
// form the message reader takes. The length is that of the whole text after the edit: inserting
// "!" at 4 into "four" reports 5.
QVariantMap changed(qint64 generation, qint64 from, qint64 to, const QString& insert, qint64 length)
{
    return {{QStringLiteral("changes"), QVariantList{QVariantMap{{QStringLiteral("from"), double(from)},
                                                                  {QStringLiteral("to"), double(to)},
                                                                  {QStringLiteral("insert"), insert}}}},
            {QStringLiteral("generation"), double(generation)},
            {QStringLiteral("length"), double(length)}};
}

// The body of a contentPushFailed message: just the generation of the push that failed.
QVariantMap generation(qint64 g)
{
    return {{QStringLiteral("generation"), double(g)}};
}

// Plays the host around one coordinator: props are the bound values, and page is the other end.
// Members are built in the order declared, so props are filled before the coordinator reads them,
// and the page is destroyed after the coordinator that points to it. The coordinator and the
// lambda hold addresses inside this object, so it must stay where it was built.
struct Fixture {
    explicit Fixture(CodeMirrorEditorProps p = {}) : props(std::move(p)), coordinator(props)
    {
        coordinator.setPage(&page);
        // Writes an accepted edit back into the props, as a two-way binding would. Without this
        // the next update() would pass the old text and look like a change made by the host.
        QObject::connect(&coordinator, &CodeMirrorCoordinator::textEdited, [this](const QString& t) {
            props.text = t;
            edits.append(t);
        });
    }
    void ready() { coordinator.handleMessage(QStringLiteral("editorReady"), {}); }
    // Tests change props first and then call this; a changed prop has no effect on the coordinator
    // until then.
    void update() { coordinator.update(props); }

    CodeMirrorEditorProps props;
    RecordingPage page;
    CodeMirrorCoordinator coordinator;
    QStringList edits;
};

CodeMirrorEditorProps withTab(const QString& text, const QString& tab)
{
    CodeMirrorEditorProps p;
    p.text = text;
    p.tabId = tab;
    return p;
}

}  // namespace

TEST(CodeMirrorCoordinator, PushesTheLatestTextAtReadinessAndDropsStaleReports)
{
    Fixture f(withTab(QStringLiteral("one"), QStringLiteral("t")));
    f.props.text = QStringLiteral("two");
    f.update();
    // Before readiness nothing may be sent. The change to "two" is held back and goes out as one
    // push of generation 1, with "one" never sent.
    EXPECT_TRUE(f.page.named(QStringLiteral("setContent")).empty());
    f.ready();
    auto pushes = f.page.named(QStringLiteral("setContent"));
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].args, (QVariantList{QStringLiteral("two"), 1.0}));

    f.props.text = QStringLiteral("three");
    f.update();
    f.props.text = QStringLiteral("four");
    f.update();
    // One push at readiness and one for each of the two new texts: 1 + 2 = 3.
    EXPECT_EQ(f.coordinator.docGeneration(), 3);
    // An edit of generation 2 arrives after the push of generation 3.
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), changed(2, 0, 0, QStringLiteral("x"), 6));
    // The report was consistent in itself ("x" before "three" makes 6 units), so the generation is
    // what rules it out. Applied to "four" it would have changed a text the user was not editing.
    EXPECT_TRUE(f.edits.isEmpty());
    EXPECT_EQ(f.coordinator.docGeneration(), 3);

    // An accepted edit writes the binding once and causes no push back.
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), changed(3, 4, 4, QStringLiteral("!"), 5));
    // "four" with "!" at 4 gives 5 units, matching the reported length. Taking in an edit does not
    // raise the generation: the page already shows that text.
    EXPECT_EQ(f.edits, QStringList{QStringLiteral("four!")});
    f.update();
    EXPECT_EQ(f.coordinator.docGeneration(), 3);

    // A report that fails its check resets the page from the host's text.
    mvtest::LogCapture log;
    // The range 0 to 9 reaches past the 5 units of "four!". Host and page no longer agree on the
    // text, so the host's text is pushed whole under generation 4.
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), changed(3, 0, 9, QString(), 0));
    EXPECT_EQ(f.coordinator.docGeneration(), 4);
    EXPECT_EQ(f.page.calls.back().args, (QVariantList{QStringLiteral("four!"), 4.0}));
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("offset out of range")));
    // The offsets are fine here, but one unit added to "four!" makes 6 and the page claims 7. The
    // length check finds a difference that the offsets alone would not show.
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), changed(4, 0, 0, QStringLiteral("a"), 7));
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("length after the edit does not match (host 6, page 7)")));
    EXPECT_EQ(f.props.text, QStringLiteral("four!"));
}

// A push of changes names the page's last edit the host's text holds, so that the page carries
// the later ones (typed while the push travelled, dropped by the host as stale) over onto it.
TEST(CodeMirrorCoordinator, APushOfChangesNamesThePagesLastEditTakenIn)
{
    // An insertion report that also carries the page's own edit number. It is a QVariant so that a
    // value of the wrong type can be sent as well.
    const auto numbered = [](qint64 generation, qint64 at, const QString& insert, qint64 length, const QVariant& seq) {
        QVariantMap report = changed(generation, at, at, insert, length);
        report.insert(QStringLiteral("seq"), seq);
        return report;
    };
    // The edit number is the fourth argument of a push of changes. A push of the whole text has
    // fewer arguments and gives an invalid QVariant here, which cannot be mistaken for edit 0.
    const auto lastSeen = [](const Fixture& f) {
        const auto pushes = f.page.named(QStringLiteral("setContent"));
        return pushes.empty() || pushes.back().args.size() < 4 ? QVariant() : pushes.back().args[3];
    };
    Fixture f(withTab(QStringLiteral("one"), QStringLiteral("t")));
    f.ready();
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), numbered(1, 3, QStringLiteral("!"), 4, 3.0));
    EXPECT_EQ(f.props.text, QStringLiteral("one!"));
    // A host change after an accepted edit: the push raises the generation to 2 and names edit 3,
    // the last one contained in "ONE!".
    f.props.text = QStringLiteral("ONE!");
    f.update();
    EXPECT_EQ(lastSeen(f), QVariant(3.0));
    // The page's edit 4 was on its way under generation 1: dropped, and the next push still names 3.
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), numbered(1, 4, QStringLiteral("?"), 5, 4.0));
    // Generation 3. Naming 4 here would tell the page that its "?" had arrived, and the character
    // would be lost.
    f.props.text = QStringLiteral("ONE!\n");
    f.update();
    EXPECT_EQ(lastSeen(f), QVariant(3.0));
    // Carried over onto the pushed text, it is taken in as edit 5.
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), numbered(3, 4, QStringLiteral("?"), 6, 5.0));
    // The "?" went in at offset 4, before the line feed the host had added, so both changes
    // survive: 5 units plus 1 is the reported 6.
    EXPECT_EQ(f.props.text, QStringLiteral("ONE!?\n"));
    f.props.text = QStringLiteral("ONE!?\nend");
    f.update();
    EXPECT_EQ(lastSeen(f), QVariant(5.0));

    // A number that is not one is refused like any malformed report: the page is reset.
    mvtest::LogCapture log;
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), numbered(4, 0, QStringLiteral("x"), 11, QStringLiteral("6")));
    // The log text shows which check refused the report; the unchanged host text alone would look
    // the same for other refusals.
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("format mismatch")));
    EXPECT_EQ(f.props.text, QStringLiteral("ONE!?\nend"));

    // A page loaded again numbers its edits from its start.
    f.coordinator.pageLost();
    f.ready();
    f.props.text = QStringLiteral("again");
    f.update();
    EXPECT_EQ(lastSeen(f), QVariant(0.0));
}

// Generations and pushes run side by side here: the first push is 1, its retry 2, the push of
// "new" 3 and its retry 4. A failed retry ends the chain, so a page that keeps failing is not
// pushed to endlessly; a new text starts a fresh chain.
TEST(CodeMirrorCoordinator, RetriesAFailedPushOncePerChain)
{
    Fixture f(withTab(QStringLiteral("text"), QStringLiteral("t")));
    f.ready();
    const auto pushes = [&] { return f.page.named(QStringLiteral("setContent")).size(); };
    f.coordinator.handleMessage(QStringLiteral("contentPushFailed"), generation(0));  // older: ignored
    EXPECT_EQ(pushes(), 1u);
    f.coordinator.handleMessage(QStringLiteral("contentPushFailed"), generation(1));
    EXPECT_EQ(pushes(), 2u);
    f.coordinator.handleMessage(QStringLiteral("contentPushFailed"), generation(2));  // the retry failed
    EXPECT_EQ(pushes(), 2u);
    f.props.text = QStringLiteral("new");
    f.update();
    f.coordinator.handleMessage(QStringLiteral("contentPushFailed"), generation(3));
    EXPECT_EQ(pushes(), 4u);
    // A bare number instead of a map holding a generation. It must not count as a failure of any
    // push.
    f.coordinator.handleMessage(QStringLiteral("contentPushFailed"), QVariant(1.0));  // malformed
    EXPECT_EQ(pushes(), 4u);
}

// A command is told apart by its id, not by its content: the same trigger seen in two updates runs
// once, while equal text under a new id runs again.
TEST(CodeMirrorCoordinator, AppliesEachFormattingCommandOnce)
{
    Fixture f(withTab(QString(), QStringLiteral("note_1")));
    const MdInsert early = MdInsert::text(QStringLiteral("**"), QStringLiteral("**"), 2);
    f.props.insertTrigger = early;
    f.update();  // before readiness: refused and lost
    // The trigger is still in the props when the page becomes ready, yet it is not replayed. The
    // count of 2 further down covers this too: a replay would make it 3.
    EXPECT_TRUE(f.page.named(QStringLiteral("insertText")).empty());
    f.ready();

    const MdInsert bold = MdInsert::text(QStringLiteral("**"), QStringLiteral("**"), 2);
    f.props.insertTrigger = bold;
    f.update();
    f.update();
    MdInsert again = bold;
    again.id = QUuid::createUuid();
    f.props.insertTrigger = again;
    f.update();
    auto inserts = f.page.named(QStringLiteral("insertText"));
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_EQ(inserts[0].args, (QVariantList{QStringLiteral("**"), QStringLiteral("**"), 2.0}));

    // Notifications: only this tab's; the first payload wins.
    MdInsert both = MdInsert::removeTextColor();
    both.bgColorName = QStringLiteral("red");
    postMdInsert(both, QStringLiteral("note_1"));
    postMdInsert(MdInsert::tableRow(), QStringLiteral("note_2"));
    // A formatting command without an address is dropped as well, so it cannot change a note
    // nobody named.
    postMdInsert(MdInsert::tableRow(), std::nullopt);
    postMdInsert(MdInsert::text(QStringLiteral("it's\n"), QString(), 0), QStringLiteral("note_1"));
    const QStringList names = f.page.names();
    EXPECT_EQ(names.count(QStringLiteral("removeTextColor")), 1);
    EXPECT_EQ(names.count(QStringLiteral("insertBgColor")), 0);
    EXPECT_EQ(names.count(QStringLiteral("addTableRow")), 0);
    // The quote and the line feed arrive unchanged because text travels as an argument and is not
    // pasted into script source.
    EXPECT_EQ(f.page.calls.back().args.at(0).toString(), QStringLiteral("it's\n"));  // passed as data
}

TEST(CodeMirrorCoordinator, FocusBlurAndSearchPanelFollowTheirAddress)
{
    Fixture f(withTab(QString(), QStringLiteral("note_1")));
    f.ready();
    f.props.contentFocusSignal = 5;
    f.update();  // the first value seen is a baseline
    EXPECT_EQ(f.page.focusTaken, 0);
    // The signal is a counter: a changed value asks for focus, and the second update with the same
    // 6 does nothing. Taking the first value as a request would steal the keyboard whenever an
    // editor opened.
    f.props.contentFocusSignal = 6;
    f.update();
    f.update();
    EXPECT_EQ(f.page.focusTaken, 1);

    NotificationHub::shared().post(MdNotification::blurRequested, QStringLiteral("note_2"));
    // Blur needs this tab's id; a post without an address is ignored. The search panel below
    // differs: it opens without an address too, and just another tab's id keeps it shut.
    NotificationHub::shared().post(MdNotification::blurRequested);
    EXPECT_EQ(f.page.names().count(QStringLiteral("blur")), 0);
    NotificationHub::shared().post(MdNotification::blurRequested, QStringLiteral("note_1"));
    EXPECT_EQ(f.page.names().count(QStringLiteral("blur")), 1);

    QStringList cancels;
    NotificationHub::shared().observe(MdNotification::detailSearchShortcut, &f.coordinator, [&](const Notification& n) {
        cancels.append(n.userInfo.value(QStringLiteral("action")).toString());
    });
    NotificationHub::shared().post(MdNotification::openSearch, QStringLiteral("note_2"));
    EXPECT_EQ(f.page.names().count(QStringLiteral("openSearch")), 0);
    NotificationHub::shared().post(MdNotification::openSearch);
    EXPECT_EQ(f.page.names().count(QStringLiteral("openSearch")), 1);
    // Opening the page's own search panel also posts one "cancel" for the detail search.
    EXPECT_EQ(cancels, QStringList{QStringLiteral("cancel")});

    // Focus wanted at readiness: the page's editor and the window's keyboard both.
    CodeMirrorEditorProps wanted = withTab(QString(), QStringLiteral("note_3"));
    wanted.autoFocus = true;
    Fixture w(wanted);
    w.ready();
    EXPECT_EQ(w.page.names().count(QStringLiteral("focus")), 1);
    EXPECT_EQ(w.page.focusTaken, 1);

    // A read-only editor never takes focus and observes no commands.
    CodeMirrorEditorProps ro = withTab(QString(), QStringLiteral("note_1"));
    // The tab id is the same as that of the first editor, which is still alive and observing. The
    // insert posted below therefore reaches that one, and its absence is checked on this editor's
    // page.
    ro.readOnly = true;
    ro.autoFocus = true;
    Fixture r(ro);
    r.ready();
    EXPECT_EQ(r.page.names().count(QStringLiteral("setReadOnly")), 1);
    EXPECT_EQ(r.page.focusTaken, 0);
    r.props.contentFocusSignal = 1;
    r.update();
    // The step from 1 to 2 made an editable editor take focus above; here it must not.
    r.props.contentFocusSignal = 2;
    r.update();
    EXPECT_EQ(r.page.focusTaken, 0);
    postMdInsert(MdInsert::tableRow(), QStringLiteral("note_1"));
    EXPECT_EQ(r.page.names().count(QStringLiteral("addTableRow")), 0);
}

// The fourth argument of setExternalSearch is true after a new query or a navigate signal and
// false when just the text changed, so typing refreshes the matches without asking for a jump.
TEST(CodeMirrorCoordinator, SendsSearchCallsOnlyWhenSomethingChanged)
{
    Fixture f(withTab(QStringLiteral("abc"), QStringLiteral("t")));
    f.props.searchNavigateSignal = 0;
    f.update();
    f.ready();
    const auto searches = [&] { return f.page.named(QStringLiteral("setExternalSearch")); };
    ASSERT_EQ(searches().size(), 1u);  // once the bridge is installed

    // These characters have a meaning in script template strings; the query must reach the page
    // exactly as typed.
    f.props.searchQuery = QStringLiteral("a`$\\{");
    f.props.searchActive = true;
    f.update();
    f.update();
    ASSERT_EQ(searches().size(), 2u);
    EXPECT_EQ(searches().back().args.at(0).toString(), QStringLiteral("a`$\\{"));
    EXPECT_TRUE(searches().back().args.at(3).toBool());

    // An edit alters the matches, so the search is sent again although the query is the same. The
    // edit and the update after it cause one call together, not two.
    f.coordinator.handleMessage(QStringLiteral("contentChanged"), changed(1, 0, 0, QStringLiteral("x"), 4));
    f.update();
    ASSERT_EQ(searches().size(), 3u);
    EXPECT_FALSE(searches().back().args.at(3).toBool());

    f.props.searchNavigateSignal = 1;
    f.update();
    ASSERT_EQ(searches().size(), 4u);
    EXPECT_TRUE(searches().back().args.at(3).toBool());

    std::vector<std::pair<qint64, qint64>> results;
    QObject::connect(&f.coordinator, &CodeMirrorCoordinator::searchResult,
                     [&](qint64 c, qint64 i) { results.emplace_back(c, i); });
    // The index counts from 0, so with 3 matches the highest is 2. An index of 3 is refused and no
    // signal is sent.
    f.coordinator.handleMessage(QStringLiteral("detailSearchResult"),
                                QVariantMap{{QStringLiteral("count"), 3.0}, {QStringLiteral("index"), 3.0}});
    f.coordinator.handleMessage(QStringLiteral("detailSearchResult"),
                                QVariantMap{{QStringLiteral("count"), 3.0}, {QStringLiteral("index"), 2.0}});
    EXPECT_EQ(results, (std::vector<std::pair<qint64, qint64>>{{3, 2}}));
}

TEST(CodeMirrorCoordinator, PageMessagesReachTheirReceivers)
{
    Fixture f(withTab(QString(), QStringLiteral("t")));
    f.ready();
    int saves = 0;
    QObject::connect(&f.coordinator, &CodeMirrorCoordinator::saveCommand, [&] { ++saves; });
    f.coordinator.handleMessage(QStringLiteral("editorShortcut"), QStringLiteral("save"));
    f.coordinator.handleMessage(QStringLiteral("editorShortcut"), QStringLiteral("print"));
    EXPECT_EQ(saves, 1);

    QList<QVariantMap> posted;
    NotificationHub::shared().observe(MdNotification::detailSearchShortcut, &f.coordinator,
                                      [&](const Notification& n) { posted.append(n.userInfo); });
    NotificationHub::shared().observe(MdNotification::shortcutAction, &f.coordinator,
                                      [&](const Notification& n) { posted.append(n.userInfo); });
    // An empty seed posts nothing. With the two messages below, exactly two notifications are
    // expected, in the order sent.
    f.coordinator.handleMessage(QStringLiteral("detailSearchSeed"), QString());
    f.coordinator.handleMessage(QStringLiteral("detailSearchSeed"), QStringLiteral("word"));
    f.coordinator.handleMessage(QStringLiteral("mdShortcutAction"), QStringLiteral("bold"));
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[0].value(QStringLiteral("query")).toString(), QStringLiteral("word"));
    EXPECT_EQ(posted[1].value(QStringLiteral("action")).toString(), QStringLiteral("bold"));

    mvtest::LogCapture log;
    f.coordinator.handleMessage(QStringLiteral("jsError"), QStringLiteral("editor_linewise_paste_failed"));
    // The code has the known prefix but a digit in its tail, so its text stays out of the log.
    // Otherwise a page could write note content into the log as an error code.
    f.coordinator.handleMessage(QStringLiteral("jsError"), QStringLiteral("editor_linewise_Secret1"));
    const QString logged = log.lines().join(u'\n');
    EXPECT_TRUE(logged.contains(QStringLiteral("editor_linewise_paste_failed")));
    EXPECT_FALSE(logged.contains(QStringLiteral("Secret1")));
    // The tail after the prefix may have up to 48 letters: 48 pass, 49 do not, and neither do a
    // space or a digit.
    EXPECT_TRUE(isLoggableJsErrorCode(QStringLiteral("editor_linewise_") + QString(48, u'a')));
    EXPECT_FALSE(isLoggableJsErrorCode(QStringLiteral("editor_linewise_") + QString(49, u'a')));
    EXPECT_FALSE(isLoggableJsErrorCode(QStringLiteral("editor_linewise_a b")));
    EXPECT_FALSE(isLoggableJsErrorCode(QStringLiteral("editor_linewise_a1")));
}

TEST(CodeMirrorCoordinator, RemembersTheViewportPerPaneAndTab)
{
    // The store outlives the editors in the inner blocks, which share it. The shared pointer is
    // cleared at the end so that later tests do not find a destroyed object.
    MdLocalViewportStore store;
    MdViewportStore::setShared(&store);
    {
        Fixture f(withTab(QStringLiteral("a\nb\nc"), QStringLiteral("note_v")));
        f.ready();
        EXPECT_TRUE(f.page.named(QStringLiteral("restoreViewport")).empty());
        EXPECT_EQ(f.page.names().count(QStringLiteral("focus")), 0);  // no focus wanted
        EXPECT_EQ(f.page.focusTaken, 0);
        const QVariantMap report{{QStringLiteral("generation"), 1.0}, {QStringLiteral("line"), 2.0},
                                 {QStringLiteral("fraction"), 0.25}, {QStringLiteral("anchor"), 3.0},
                                 {QStringLiteral("head"), 4.0}};
        QVariantMap stale = report;
        stale[QStringLiteral("generation")] = 0.0;
        stale[QStringLiteral("line")] = 9.0;
        f.coordinator.handleMessage(QStringLiteral("selectionChanged"), report);
        f.coordinator.handleMessage(QStringLiteral("selectionChanged"), stale);
        const MdViewportKey key{QStringLiteral("left"), QStringLiteral("note_v")};
        EXPECT_EQ(store.anchor(key), (MdScrollAnchor{2, 0.25}));
        EXPECT_EQ(store.selection(key), (MdEditorSelection{3, 4}));

        f.page.answers[QStringLiteral("captureViewport")] =
            QVariantMap{{QStringLiteral("line"), 1.0}, {QStringLiteral("fraction"), 0.5},
                        {QStringLiteral("anchor"), 0.0}, {QStringLiteral("head"), 0.0}};
        f.coordinator.dismantle();
        EXPECT_EQ(store.anchor(key), (MdScrollAnchor{1, 0.5}));
    }
    {
        // Opened again in the same pane: restored (and focused by the restore, not directly).
        CodeMirrorEditorProps p = withTab(QString(), QStringLiteral("note_v"));
        p.autoFocus = true;
        Fixture f(p);
        f.ready();
        const auto restores = f.page.named(QStringLiteral("restoreViewport"));
        ASSERT_EQ(restores.size(), 1u);
        EXPECT_EQ(restores[0].args.at(0).toDouble(), 1.0);
        // The fourth argument asks the restore to set focus. A separate focus call would be a
        // second request, hence the zero below.
        EXPECT_TRUE(restores[0].args.at(3).toBool());
        EXPECT_EQ(f.page.names().count(QStringLiteral("focus")), 0);
        EXPECT_EQ(f.page.focusTaken, 1) << "the web view takes the window's keyboard for the restore's focus";
    }
    {
        // The other pane starts without memory; an editor without tab id keeps none.
        CodeMirrorEditorProps p = withTab(QString(), QStringLiteral("note_v"));
        p.paneId = QStringLiteral("right");
        Fixture right(p);
        right.ready();
        EXPECT_TRUE(right.page.named(QStringLiteral("restoreViewport")).empty());
        Fixture none{CodeMirrorEditorProps{}};
        none.ready();
        EXPECT_FALSE(none.coordinator.viewportKey().has_value());
    }
    MdViewportStore::setShared(nullptr);
}

// Every edit restarts a wait of 200 ms. The 28 characters come in five pieces 50 ms apart, so
// typing lasts longer than 200 ms in all and still no count may appear in between.
TEST(CodeMirrorCoordinator, CountsWordsOnceTypingPauses)
{
    mvtest::VirtualClockScope clock;
    Fixture f(withTab(QString(), QStringLiteral("t")));
    f.ready();
    QList<QVariant> counts;
    QList<QVariant> objects;
    NotificationHub::shared().observe(MdNotification::wordCountChanged, &f.coordinator, [&](const Notification& n) {
        counts.append(n.userInfo.value(QStringLiteral("count")));
        objects.append(n.object);
    });
    const QString text = QStringLiteral("# Title **bold** [link](url)");
    qint64 length = 0;
    for (int i = 0; i < text.size(); i += 6) {
        const QString piece = text.mid(i, 6);
        // Each piece is appended at the end of what was sent so far. The generation stays 1
        // throughout because accepted edits do not raise it.
        f.coordinator.handleMessage(QStringLiteral("contentChanged"), changed(1, length, length, piece, length + piece.size()));
        length += piece.size();
        clock->advance(50);
    }
    ASSERT_EQ(f.props.text, text);
    clock->advance(149);  // 199 ms after the last edit
    // Waits for background work and delivers its events, so that an empty list means no count was
    // started and not that one is still on its way.
    QThreadPool::globalInstance()->waitForDone();
    mvtest::processEvents();
    EXPECT_TRUE(counts.isEmpty());
    clock->advance(1);
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(mvtest::runUntil([&] { return !counts.isEmpty(); }));
    // Title, bold and link: the markup signs and the link's target are not counted. One entry also
    // shows that five edits led to one count.
    EXPECT_EQ(counts, QList<QVariant>{3});
    EXPECT_EQ(objects.first().toString(), QStringLiteral("t"));
}

TEST(CodeMirrorCoordinator, CountsTheWordsTheEditorOpensWithAtOnce)
{
    mvtest::VirtualClockScope clock;
    Fixture f(withTab(QStringLiteral("# Title **bold** [link](url)"), QStringLiteral("t")));
    QList<QVariant> counts;
    NotificationHub::shared().observe(MdNotification::wordCountChanged, &f.coordinator, [&](const Notification& n) {
        counts.append(n.userInfo.value(QStringLiteral("count")));
    });
    // The observer is registered first; a count started by readiness could otherwise be posted
    // before anyone listens.
    f.ready();
    clock->advance(0);  // no pause to wait for: nothing was typed
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(mvtest::runUntil([&] { return !counts.isEmpty(); }));
    EXPECT_EQ(counts, QList<QVariant>{3});

    // A text put in from outside (a merged version) is counted as well.
    f.props.text = QStringLiteral("one two");
    f.update();
    clock->advance(200);
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(mvtest::runUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts.last(), 2);
}

TEST(CodeMirrorCoordinator, KeysHeldWhileThePageLoadedAreTypedWhereItsCaretIsBack)
{
    // What the user typed must reach the page in all cases; whether the editor takes the keyboard
    // is a separate question, answered by wanted or, when that is empty, by autoFocus.
    struct Case {
        const char* name;
        bool autoFocus;
        std::optional<bool> wanted;
        int focusTaken;
    };
    const Case cases[] = {
        {"given the keyboard before its page was ready", false, true, 1},
        {"autoFocus, nobody said otherwise", true, std::nullopt, 1},
        {"autoFocus, but the user went on in the title", true, false, 0},
    };
    MdLocalViewportStore viewports;
    MdViewportStore::setShared(&viewports);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeMirrorEditorProps p = withTab(QStringLiteral("- [ ] Milk\n"), QStringLiteral("note_9"));
        p.autoFocus = c.autoFocus;
        Fixture f(p);
        f.page.wanted = c.wanted;
        f.page.held = QStringLiteral("xy\n");
        f.ready();
        EXPECT_EQ(f.page.focusTaken, c.focusTaken);
        const QStringList names = f.page.names();
        ASSERT_EQ(f.page.named(QStringLiteral("typeText")).size(), 1u) << names.join(", ").toStdString();
        EXPECT_EQ(f.page.named(QStringLiteral("typeText"))[0].args, QVariantList{QStringLiteral("xy\n")});
        // Text typed before setContent would be replaced by it, and the caret would have no text
        // to stand in.
        EXPECT_LT(names.indexOf(QStringLiteral("setContent")), names.indexOf(QStringLiteral("typeText")))
            << "typed before the text is in";
        EXPECT_TRUE(f.page.held.isEmpty()) << "the held text is taken once";
    }
    MdViewportStore::setShared(nullptr);
}

// An editor that opens at a reading position (the note's view was scrolled) without a caret of
// its own puts its caret at the start of the first line it shows, not at the top of the note out
// of sight: the keys typed before its page was up go there, and so do the keys typed after. A
// caret it kept stays where it was.
TEST(CodeMirrorCoordinator, WithoutACaretOfItsOwnTheEditorStartsAtTheFirstLineItShows)
{
    MdLocalViewportStore viewports;
    MdViewportStore::setShared(&viewports);
    const QString text = QStringLiteral("a\r\nbb\nccc\ndddd");
    const MdViewportKey key{QStringLiteral("left"), QStringLiteral("note_7")};
    // Carets count page units, where CR LF is one: "a", a break, "bb" and a break make 5, so "ccc"
    // starts at 5 although it is at index 6 in the host's text. With "XY" typed there the caret
    // moves to 7; a kept caret at 1 moves to 3.
    struct Case {
        const char* name;
        std::optional<MdEditorSelection> kept;
        bool typedBeforeReady;
        QString text;
        double caret;
    };
    const Case cases[] = {
        {"nothing typed", std::nullopt, false, text, 5},
        {"typed before the page was up", std::nullopt, true, QStringLiteral("a\r\nbb\nXYccc\ndddd"), 7},
        {"a caret of its own", MdEditorSelection{1, 1}, false, text, 1},
        {"typed at a caret of its own", MdEditorSelection{1, 1}, true, QStringLiteral("aXY\r\nbb\nccc\ndddd"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left under the same key, or the cases without a caret
        // would find one.
        viewports.reset();
        Fixture f(withTab(text, QStringLiteral("note_7")));
        viewports.storeAnchor({2, 0.4}, key, viewports.activate(key));
        if (c.kept) viewports.storeSelection(*c.kept, key, viewports.activate(key));
        // Changes the host's text at once, through textEdited, without waiting for the page. The
        // page later receives the text with "XY" already in it, and the restored caret must stand
        // after it.
        if (c.typedBeforeReady) f.coordinator.typeBeforeReady(QStringLiteral("XY"));
        EXPECT_EQ(f.props.text, c.text);
        f.ready();
        const auto restores = f.page.named(QStringLiteral("restoreViewport"));
        ASSERT_EQ(restores.size(), 1u);
        EXPECT_EQ(restores[0].args.at(0).toDouble(), 2.0) << "the reading position";
        const QVariantMap sel = restores[0].args.at(2).toMap();
        // Anchor and head are equal: a caret, not a selected range.
        EXPECT_EQ(sel.value(QStringLiteral("anchor")).toDouble(), c.caret);
        EXPECT_EQ(sel.value(QStringLiteral("head")).toDouble(), c.caret);
    }
    MdViewportStore::setShared(nullptr);
}
