// The share sheet and the recipient badges as a user drives them, against the stand-in server
// with the paired device's real keys: the sheet's states (own account, unknown recipient,
// found, sending, sent, failed), and revoking and re-permissioning through the popover and its
// confirmations; each drawn in both palettes.

#include "RecordsPeerFixture.h"
#include "ViewsTestSupport.h"

#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"
#include "Sharing/ShareMgmtVM.h"
#include "Sharing/ShareSendVM.h"
#include "Sharing/Views/RecipientBadge.h"
#include "Sharing/Views/ShareMgmtBadges.h"
#include "Sharing/Views/ShareSendV.h"
#include "Sharing/Views/ShareViewParts.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

namespace recordstest {
namespace {

using viewstest::Look;

QJsonObject recipient(const char* shareId, const char* nick, const char* perm, const char* status = "active")
{
    return {{"share_id", shareId}, {"recipient_safe_id", "S-2"}, {"nick", nick}, {"perm", perm}, {"status", status}};
}

class ShareSheetTest : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        viewstest::useAppLook();
        peer().control({{"cmd", "users_put"},
                        {"users", QJsonArray{QJsonObject{{"safe_id", "S-2"}, {"nick", "Bo"},
                                                         {"enc_pk", "b64:" + QString::fromLatin1(key.pk.toBase64())}}}}});
        // Both entries carry the Safe ID S-2; the share ids s1 and s2 are what tells them apart
        // when one is changed or revoked.
        peer().control({{"cmd", "recipients_put"}, {"file_id", "n1"},
                        {"list", QJsonArray{recipient("s1", "Bo", "r"), recipient("s2", "Cy", "rw", "pending")}}});
        app.dangerBanners.clear();
    }
    // The client must be idle at three checks in a row, and a busy one starts the count again. A
    // short gap between a request and the reload that follows it is therefore not taken for the
    // end.
    bool settle()
    {
        int quiet = 0;
        return mvtest::runUntil(
            [&] {
                quiet = clientIdle() ? quiet + 1 : 0;
                return quiet >= 3;
            },
            15'000);
    }
    // What the server received, both for revoking and for changing a permission: the two arrive in
    // the same list.
    static QJsonArray revokes() { return peer().control({{"cmd", "recipients_state"}}).value("revokes").toArray(); }
    // Clicks a button of the open confirmation by its text.
    static void answer(QMessageBox* box, const QString& text)
    {
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == text) {
                // The click can close the box, so the loop is left at once without touching it
                // again.
                b->click();
                return;
            }
        }
        // A missing button fails the test instead of leaving the question open unnoticed.
        FAIL() << "no button " << text.toStdString();
    }

    BoxPair key = BoxPair::make();
    const PlainMap keyData{{"fk", randomBytes(32)}, {"nd", randomBytes(24)}};
};

TEST_F(ShareSheetTest, SheetStatesFromOwnAccountToSent)
{
    int closed = 0, announced = 0;
    QObject ctx;
    NotificationHub::shared().observe(ShareSendV::shareSentName, &ctx, [&](const Notification&) { ++announced; });
    // The sheet does not close a window itself; it calls the function it was given, and closed
    // counts those calls.
    ShareSendV sheet("n1", keyData, [&] { ++closed; }, api.get());
    sheet.show();
    // The sheet loads the item's recipients when it opens, so the badges are counted after the
    // client is quiet.
    ASSERT_TRUE(settle());
    EXPECT_EQ(sheet.badges()->badges().size(), 2) << "who has the item already";
    EXPECT_FALSE(sheet.searchButton()->isEnabled()) << "empty field";
    EXPECT_FALSE(sheet.foundCard()->isVisibleTo(&sheet));

    // Own account: the message under the field, nothing asked.
    QTest::keyClicks(sheet.safeIdField(), " safe-1 ");
    // The button depends on the field having text. Whether the Safe ID will do is judged when the
    // lookup is asked for.
    EXPECT_TRUE(sheet.searchButton()->isEnabled());
    // Return starts the same lookup as the search button. The message is there with no wait, as
    // the check needs no request.
    QTest::keyClick(sheet.safeIdField(), Qt::Key_Return);
    EXPECT_EQ(sheet.errorLabel()->text(), "Cannot share with yourself");
    EXPECT_TRUE(sheet.errorLabel()->isVisibleTo(&sheet));

    // Unknown recipient: the service's banner, the sheet stays idle.
    sheet.safeIdField()->selectAll();
    QTest::keyClicks(sheet.safeIdField(), "nobody");
    QTest::mouseClick(sheet.searchButton(), Qt::LeftButton);
    // Read straight after the click, before any reply could be handled: the mark has taken the
    // button's place.
    EXPECT_TRUE(sheet.lookingMark()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.searchButton()->isVisibleTo(&sheet));
    ASSERT_TRUE(mvtest::runUntil([&] { return !sheet.viewModel().isLooking(); }, 10'000));
    EXPECT_EQ(app.dangerBanners.count("User not found"), 1);
    EXPECT_FALSE(sheet.foundCard()->isVisibleTo(&sheet));

    // Found: the card, Read Only chosen, Send.
    sheet.safeIdField()->selectAll();
    QTest::keyClicks(sheet.safeIdField(), "S-2");
    QTest::keyClick(sheet.safeIdField(), Qt::Key_Return);
    // Waits for the recipient and not for an idle model, so a lookup that finds nothing fails here
    // instead of at the card.
    ASSERT_TRUE(mvtest::runUntil([&] { return sheet.viewModel().foundUser().has_value(); }, 10'000));
    EXPECT_TRUE(sheet.foundCard()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.readOnlyButton()->isChecked());
    QTest::mouseClick(sheet.readWriteButton(), Qt::LeftButton);
    // A click must reach the view model, since that is where the send takes the permission from.
    EXPECT_EQ(sheet.viewModel().selectedPerm(), "rw");
    EXPECT_TRUE(sheet.readWriteButton()->text().startsWith("Read && Write")) << "the ampersand shows, not a mnemonic mark";
    EXPECT_TRUE(sheet.readWriteButton()->isChecked());
    EXPECT_FALSE(sheet.readOnlyButton()->isChecked());
    for (Look look : {Look::light, Look::dark}) {
        viewstest::applyLook(sheet, look);
        viewstest::expectDraws(sheet, "share sheet, found");
    }

    // Failed: the card and the choice stay, Send works again.
    peer().queue("share_send", {{"sealed", QJsonObject{{"_res", "err"}, {"code", "forbidden"}}}, {"delay_ms", 200}});
    QTest::mouseClick(sheet.sendButton(), Qt::LeftButton);
    // The queued refusal is held back for 200 ms, so the disabled state can be checked before it
    // arrives.
    EXPECT_TRUE(sheet.viewModel().isSending());
    EXPECT_FALSE(sheet.sendButton()->isEnabled()) << "sending: everything below disabled";
    EXPECT_FALSE(sheet.readOnlyButton()->isEnabled());
    EXPECT_FALSE(sheet.safeIdField()->isEnabled());
    ASSERT_TRUE(mvtest::runUntil([&] { return !sheet.viewModel().isSending(); }, 10'000));
    EXPECT_TRUE(sheet.sendButton()->isEnabled());
    EXPECT_TRUE(sheet.foundCard()->isVisibleTo(&sheet));
    EXPECT_EQ(closed, 0);
    // A refused send neither closes the sheet nor tells the rest of the app about a share.
    EXPECT_EQ(announced, 0);

    // Sent: announced once, the sheet closes, the recipient is remembered.
    QTest::mouseClick(sheet.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return closed == 1; }, 10'000));
    EXPECT_EQ(announced, 1);
    const QJsonArray sent = peer().control({{"cmd", "shares_state"}}).value("sent").toArray();
    // The refused attempt is not in the list, so this one entry is the second send.
    ASSERT_EQ(sent.size(), 1);
    // Read & Write was chosen before the failure and not again, so the choice has survived it.
    EXPECT_EQ(sent.at(0).toObject().value("perm").toString(), "rw");
    ASSERT_TRUE(settle());

    // The next sheet offers the remembered recipient; its add button looks it up.
    ShareSendV next("n2", keyData, [] {}, api.get());
    next.show();
    // This sheet is for n2 while the share was of n1: the remembered recipients belong to the Safe
    // and not to one item.
    ASSERT_EQ(next.recentAddButtons().size(), 1);
    EXPECT_TRUE(next.recentBox()->isVisibleTo(&next));
    QTest::mouseClick(next.recentAddButtons().first(), Qt::LeftButton);
    // The add button fills the field as if the Safe ID had been typed, and the lookup starts from
    // there.
    EXPECT_EQ(next.safeIdField()->text(), "S-2");
    ASSERT_TRUE(mvtest::runUntil([&] { return next.viewModel().foundUser().has_value(); }, 10'000));
    EXPECT_FALSE(next.recentBox()->isVisibleTo(&next)) << "hidden once a recipient is found";
    for (Look look : {Look::light, Look::dark}) {
        viewstest::applyLook(next, look);
        viewstest::expectDraws(next, "share sheet");
    }
    // Waits for the last requests, so none is still running when the sheets go out of scope.
    ASSERT_TRUE(settle());
}

// Closing the sheet while the send runs: no announcement, no second close.
TEST_F(ShareSheetTest, ClosingDropsARunningSend)
{
    int closed = 0, announced = 0;
    QObject ctx;
    NotificationHub::shared().observe(ShareSendV::shareSentName, &ctx, [&](const Notification&) { ++announced; });
    ShareSendV sheet("n1", keyData, [&] { ++closed; }, api.get());
    sheet.show();
    // The model is set directly; typing and the search button are covered by the test above.
    sheet.viewModel().setSafeIdInput("S-2");
    sheet.viewModel().lookup();
    ASSERT_TRUE(mvtest::runUntil([&] { return sheet.viewModel().foundUser().has_value(); }, 10'000));
    // The delayed reply is a success, so a missing announcement is the work of the close and not
    // of a failed send.
    peer().queue("share_send", {{"sealed", QJsonObject{{"count", 1}}}, {"delay_ms", 300}});
    sheet.sendNow();
    ASSERT_TRUE(sheet.viewModel().isSending());
    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    // Closing cancels the send in the model at once, without waiting for the server.
    EXPECT_FALSE(sheet.viewModel().isSending());
    // Lets the late success arrive; what follows would otherwise hold simply because nothing had
    // come back yet.
    ASSERT_TRUE(settle());
    mvtest::processEvents();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(announced, 0);

    // The opener: a window-modal dialog that deletes itself when the sheet closes.
    QWidget owner;
    owner.show();
    // A QPointer turns null when the dialog is deleted, which is how the deletion can be observed
    // at all; a plain pointer would be left dangling.
    QPointer<QDialog> dialog = openShareSheet(&owner, "n1", keyData, api.get());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* inner = dialog->findChild<ShareSendV*>();
    ASSERT_NE(inner, nullptr);
    QTest::mouseClick(inner->closeButton(), Qt::LeftButton);
    // The dialog is not deleted within the click, so events have to run until it is gone.
    ASSERT_TRUE(mvtest::runUntil([&] { return dialog.isNull(); }, 5000));
    ASSERT_TRUE(settle());
}

TEST_F(ShareSheetTest, BadgesRevokeAndChangePermissionAfterConfirmation)
{
    ShareMgmtBadges badges("n1", nullptr, api.get());
    badges.resize(300, 60);
    badges.show();
    ASSERT_TRUE(settle());
    ASSERT_EQ(badges.badges().size(), 2);
    // The pending state is part of the spoken name too, and not just of the drawing.
    EXPECT_EQ(badges.badges().at(1)->accessibleName(), "Cy (S-2), Read & Write, Pending");
    for (Look look : {Look::light, Look::dark}) {
        viewstest::applyLook(badges, look);
        viewstest::expectDraws(badges, "recipient badges");
    }

    // The permission toggle proposes the other permission; Cancel sends nothing.
    QTest::mouseClick(badges.badges().at(0), Qt::LeftButton);
    ASSERT_NE(badges.popover(), nullptr);
    auto* popover = badges.popover()->findChild<RecipientPopover*>();
    ASSERT_NE(popover, nullptr);
    // The button names the permission the recipient has now, while the question it leads to names
    // the other one: "r" here, Read & Write there.
    EXPECT_EQ(popover->permButton()->text(), "Read Only");
    QTest::mouseClick(badges.badges().at(1), Qt::LeftButton);
    EXPECT_EQ(badges.popover()->findChild<RecipientPopover*>()->permButton()->text(), "Read && Write")
        << "the ampersand shows, not a mnemonic mark";
    QTest::mouseClick(badges.badges().at(0), Qt::LeftButton);
    // Fetched again, since the pointer from the first opening belongs to a popover that has been
    // replaced in the meantime.
    popover = badges.popover()->findChild<RecipientPopover*>();
    ASSERT_NE(popover, nullptr);
    QTest::mouseClick(popover->permButton(), Qt::LeftButton);
    // The events are run so that the popover can close and the question can open before both are
    // checked.
    mvtest::processEvents();
    EXPECT_EQ(badges.popover(), nullptr) << "the popover closes before the question";
    ASSERT_NE(badges.confirmation(), nullptr);
    EXPECT_EQ(badges.confirmation()->windowTitle(), "Change Permission");
    EXPECT_EQ(badges.confirmation()->text(), "Change permission to Read & Write?");
    // The share id and the new permission are kept while the question is open, and Confirm sends
    // just these.
    EXPECT_EQ(badges.pendingPermChange(), std::make_pair(QString("s1"), QString("rw")));
    answer(badges.confirmation(), "Cancel");
    mvtest::processEvents();
    // Cancel drops the stored change as well, so a later Confirm could not send it.
    EXPECT_EQ(badges.pendingPermChange(), std::nullopt);
    EXPECT_TRUE(revokes().isEmpty());

    // Confirm: sent with "perm", the list reloads.
    badges.askChangePerm("s1", "rw");
    answer(badges.confirmation(), "Confirm");
    // Covers two steps, the change itself and the reload of the recipients after it.
    ASSERT_TRUE(settle());
    // The "perm" entry makes this a change of permission; the same request without it, as further
    // down, takes the share away.
    EXPECT_EQ(revokes().last().toObject(), (QJsonObject{{"ids", QJsonArray{"s1"}}, {"perm", "rw"}}));
    // The new value comes from the reloaded list.
    EXPECT_EQ(badges.viewModel().recipients().at(0).perm, "rw");

    // Revoke from the popover, confirmed: exactly that share goes.
    QTest::mouseClick(badges.badges().at(1), Qt::LeftButton);
    popover = badges.popover()->findChild<RecipientPopover*>();
    ASSERT_NE(popover, nullptr);
    QTest::mouseClick(popover->revokeButton(), Qt::LeftButton);
    mvtest::processEvents();
    ASSERT_NE(badges.confirmation(), nullptr);
    EXPECT_EQ(badges.confirmation()->windowTitle(), "Revoke Access");
    EXPECT_EQ(badges.confirmation()->text(), "This person will no longer have access to this file.");
    // Only the id is kept here, as a revoke has no permission to go with it.
    EXPECT_EQ(badges.pendingRevokeId(), QString("s2"));
    answer(badges.confirmation(), "Revoke");
    ASSERT_TRUE(settle());
    EXPECT_EQ(revokes().last().toObject(), (QJsonObject{{"ids", QJsonArray{"s2"}}}));
    // s1 is left, with s2 revoked.
    ASSERT_EQ(badges.badges().size(), 1);

    // Another item while a question is open: the question goes, the new recipients load.
    badges.askRevoke("s1");
    ASSERT_NE(badges.confirmation(), nullptr);
    // Gives n2 a known, empty list before the badges switch to it.
    peer().control({{"cmd", "recipients_put"}, {"file_id", "n2"}, {"list", QJsonArray{}}});
    badges.setFileId("n2");
    // Checked before events run: the open question must go together with its item, or Revoke would
    // still be aimed at a share of n1.
    EXPECT_EQ(badges.pendingRevokeId(), std::nullopt);
    EXPECT_EQ(badges.confirmation(), nullptr);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(badges.badges().isEmpty()) << "no recipients: nothing shown";
    // One permission change and one revoke. The question that was dropped has sent nothing.
    EXPECT_EQ(revokes().size(), 2);
}

// A remembered recipient's nickname is someone else's text: its add button's tool tip shows it as
// written, never as markup.
TEST_F(ShareSheetTest, ARecentRecipientsNicknameIsShownAsWritten)
{
    const QString nick = QStringLiteral("<b>Bo</b> <img src=\"/x.png\">");
    // The entry needs a numeric "ts", or the whole stored list would count as unreadable and no
    // button would appear.
    const QJsonArray recents{QJsonObject{{"safeId", "S-2"}, {"nick", nick}, {"ts", 1.5}}};
    // Written before the sheet is made, because the remembered recipients are read at that point.
    UserDefaults::shared().set(QStringLiteral("shareRecentUsers_safe-1"), QJsonDocument(recents).toJson(QJsonDocument::Compact));
    ShareSendV sheet("n1", keyData, [] {}, api.get());
    sheet.show();
    ASSERT_TRUE(settle());
    ASSERT_EQ(sheet.recentAddButtons().size(), 1);
    QAbstractButton* add = sheet.recentAddButtons().first();
    // Looks through the labels of the whole sheet for this nickname; the result must be empty, and
    // a failure prints what was found.
    EXPECT_EQ(mvtest::markupLabels(&sheet, nick).join(u'\n').toStdString(), "");
    EXPECT_EQ(add->accessibleName(), QStringLiteral("Share with ") + nick);
    QTextDocument drawn;
    // Follows what Qt does with a tool tip: text that looks like rich text is drawn as HTML, the
    // rest as plain text. Unescaped, "<b>Bo</b>" would come out as "Bo"; escaped, it comes back as
    // written.
    if (Qt::mightBeRichText(add->toolTip())) drawn.setHtml(add->toolTip());
    else drawn.setPlainText(add->toolTip());
    EXPECT_EQ(drawn.toPlainText(), QStringLiteral("Share with ") + nick);
}

TEST_F(ShareSheetTest, EveryShareScreenReadsAcrossAppearanceSwitches)
{
    // The sheet with a recipient found, its own-account message, the recipients' badges and
    // the popover of one of them: each shown in the light appearance, then switched.
    ShareSendV found("n1", keyData, [] {}, api.get());
    found.show();
    ASSERT_TRUE(settle());
    QTest::keyClicks(found.safeIdField(), "S-2");
    QTest::keyClick(found.safeIdField(), Qt::Key_Return);
    ASSERT_TRUE(mvtest::runUntil([&] { return found.viewModel().foundUser().has_value(); }, 10'000));
    ShareSendV own("n2", keyData, [] {}, api.get());
    own.show();
    QTest::keyClicks(own.safeIdField(), "safe-1");
    QTest::keyClick(own.safeIdField(), Qt::Key_Return);
    // No wait is needed, as the own-account check answers without the server.
    ASSERT_TRUE(own.errorLabel()->isVisibleTo(&own));
    ShareMgmtBadges badges("n1", nullptr, api.get());
    badges.resize(300, 60);
    badges.show();
    ASSERT_TRUE(settle());
    ASSERT_EQ(badges.badges().size(), 2);
    QTest::mouseClick(badges.badges().at(1), Qt::LeftButton);
    // The popover goes into the table below as a plain pointer, so it has to be open by then.
    ASSERT_NE(badges.popover(), nullptr);

    const struct {
        const char* name;
        QWidget* window;
    } screens[] = {{"share sheet, found", &found}, {"share sheet, own account", &own}, {"recipient badges", &badges},
                   {"recipient popover", badges.popover()}};
    for (const auto& s : screens) viewstest::expectReadableAcrossSwitches([&] { return QList<QWidget*>{s.window}; }, s.name);

    // The send symbol takes the button text colour of each appearance, both ways.
    for (Look look : {Look::dark, Look::light}) {
        QApplication::setPalette(viewstest::paletteOf(look));
        mvtest::processEvents();
        // The symbol must be light on dark and dark on light. The look goes to dark and back, so a
        // symbol that was coloured once and kept would fail in one of the two.
        EXPECT_EQ(mvtest::iconInk(found.sendButton()).lightness() > 128, look == Look::dark);
    }
}

}  // namespace
}  // namespace recordstest
