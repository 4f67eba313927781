// A new item whose creation reached the server while its answer never came back (the client
// killed before the answer, the connection dropped) is never created a second time: the client
// finds the item its creation made and shows it, with what was typed after sending as an edit of
// it; when it cannot tell, it creates nothing.

#include "Records/DraftMgr.h"

#include "RemoteFixture.h"

#include <QSignalSpy>

using namespace apptest;

namespace {

class CreateOnceWindowTest : public RemoteFixture {
protected:
    // The uuid of the section's one new-item tab.
    template <class VM>
    static QString newTabUuid(VM& vm, DetailTabType::Kind kind)
    {
        for (const DetailTabType& t : vm.detailTabs())
            if (t.kind() == kind) return t.newTab()->uuid;
        return {};
    }
    template <class VM>
    static QString tabItemOf(VM& vm, DetailTabType::Kind kind)
    {
        for (const DetailTabType& t : vm.detailTabs())
            if (t.kind() == kind) return t.itemId();
        return {};
    }
    // The client is gone at once (nothing of it runs any more); the held answer never reaches it.
    void killClient()
    {
        app.reset();
        ASSERT_EQ(standInControl(standIn, {{"cmd", "drop_held"}}).value("dropped").toInt(), 1);
        ASSERT_TRUE(mvtest::runUntil([] { return !API::shared().requestLock().isLocked(); }, kHangBoundMs));
        mvtest::processEvents();
    }
    QWidget* noteTabContent() const { return main->notesScreen()->detailArea()->pane(PaneId::left)->content(); }
};

TEST_F(CreateOnceWindowTest, ANewPasswordKilledBeforeItsAnswerComesBackAsThePasswordItMade)
{
    const auto editor = [&] { return qobject_cast<PswdFormV*>(pswdContent()); };
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    click(main->passwordsScreen()->newPswdButton());
    ASSERT_TRUE(editor());
    const QString uuid = newTabUuid(main->pswds(), DetailTabType::Kind::newPswd);
    ASSERT_FALSE(uuid.isEmpty());
    click(editor()->titleField());
    typeKeys(QStringLiteral("Bank"));
    // The draft is on disk (the unlock key that seals it is there) before the save goes.
    const QString draftKey = DraftMgr::pswdKey(*AppState::shared().currSafeId(), uuid);
    const auto drafted = [&](const char* field, const char* value) {
        return mvtest::runUntil([&] {
            const std::optional<QVariantMap> d = DraftMgr::shared().loadDraft(draftKey);
            return !DraftMgr::shared().pendingDrafts().contains(draftKey) && d
                   && d->value(QString::fromLatin1(field)).toString() == QLatin1String(value);
        }, kHangBoundMs);
    };
    ASSERT_TRUE(drafted("title", "Bank")) << logText();
    const int adds = requestsOf(standIn, QStringLiteral("file_add"));
    holdNext(standIn, "file_add");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    ASSERT_EQ(requestsOf(standIn, QStringLiteral("file_add")) - adds, 1);

    // Typed on while the creation travels, and drafted as a person pauses.
    click(editor()->usernameField());
    typeKeys(QStringLiteral("ada"));
    ASSERT_TRUE(drafted("username", "ada")) << logText();

    ASSERT_NO_FATAL_FAILURE(killClient());
    ASSERT_NO_FATAL_FAILURE(startClient());
    main->viewModel().selectSection(MenuItem::passwords);

    // The tab comes back as the password the creation made, in its editor with what was typed
    // after sending: nothing asks to create it again.
    QString id;
    ASSERT_TRUE(mvtest::runUntil([&] {
        id = tabItemOf(main->pswds(), DetailTabType::Kind::editPswd);
        return !id.isEmpty() && editor() && editor()->formVM()->username() == QLatin1String("ada");
    }, kHangBoundMs)) << "the tab did not come back as the created password: " << logText();
    EXPECT_TRUE(newTabUuid(main->pswds(), DetailTabType::Kind::newPswd).isEmpty());
    EXPECT_EQ(editor()->formVM()->title(), QStringLiteral("Bank"));
    EXPECT_FALSE(DraftMgr::shared().loadDraft(draftKey)) << "the new password's draft is gone";

    // Its save writes the typing as the password's next version, and nothing is created again.
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedRecord(standIn, id).value("body").toObject().value("username").toString() == "ada"; },
                                 kHangBoundMs))
        << logText();
    EXPECT_EQ(requestsOf(standIn, QStringLiteral("file_add")) - adds, 1) << "the password was created once: " << logText();
}

TEST_F(CreateOnceWindowTest, ANewNoteWhoseAnswerWasLostIsNotCreatedTwice)
{
    const auto editor = [&] { return qobject_cast<NoteFormView*>(noteTabContent()); };
    ASSERT_NO_FATAL_FAILURE(typeNewNote(QStringLiteral("Trip"), QStringLiteral("Tent")));
    const int adds = requestsOf(standIn, QStringLiteral("file_add"));

    // The server stores the note; its answer never arrives.
    holdNext(standIn, "file_add");
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return heldAnswers(standIn) == 1; }, kHangBoundMs)) << logText();
    ASSERT_EQ(standInControl(standIn, {{"cmd", "drop_held"}}).value("dropped").toInt(), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return !editor()->formVM()->isSaving(); }, kHangBoundMs)) << logText();
    ASSERT_TRUE(editor()) << "a failed creation keeps the new note's editor";

    // While the server's list cannot be read, nothing is created: the client cannot tell.
    const int lists = requestsOf(standIn, QStringLiteral("file_list"));
    standInControl(standIn, {{"cmd", "queue"}, {"match", "file_list"}, {"status", 500}});
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return requestsOf(standIn, QStringLiteral("file_list")) > lists && !editor()->formVM()->isSaving(); },
                                 kHangBoundMs));
    mvtest::runUntil([] { return false; }, 500);
    EXPECT_EQ(requestsOf(standIn, QStringLiteral("file_add")) - adds, 1);

    // Once it can: the save finds the note the first creation made and the tab shows it.
    key(Qt::Key_S, Qt::ControlModifier);
    QString id;
    ASSERT_TRUE(mvtest::runUntil([&] {
        id = tabItemOf(main->notes(), DetailTabType::Kind::note);
        return !id.isEmpty();
    }, kHangBoundMs)) << "the tab did not become the created note: " << logText();
    EXPECT_EQ(main->notes().tabNoteData(id)->item.title, QStringLiteral("Trip"));
    EXPECT_EQ(requestsOf(standIn, QStringLiteral("file_add")) - adds, 1) << "the note was created once";
}

}  // namespace
