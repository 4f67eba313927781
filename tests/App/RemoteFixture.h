#pragma once

// The window tests of what another device of the same account does to an item open here: the
// client of this process paired with the stand-in, keys typed into its window at a person's pace,
// the other device's writes and deletions played by the stand-in, and what the window shows of
// them (the editors, their strips and questions, the banners).

#include "Passwords/Editor/PswdFormV.h"
#include "Passwords/Editor/PswdFormVM.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "App/MenuItem.h"
#include "App/MsgBannerView.h"
#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabView.h"

#include "StandInActions.h"
#include "StandInFixture.h"
#include "WebWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <functional>

namespace apptest {

class RemoteFixture : public EndToEndPaired {
protected:
    // A person's pace: one key every 10 ms, each pressed and released in the window.
    void typeKeys(const QString& text)
    {
        for (QChar c : text) QTest::keyClick(app->window().windowHandle(), c.toLatin1(), Qt::NoModifier, 10);
        mvtest::processEvents();
    }
    // Types `stream` (over again while needed) at a person's pace until `after` keys have gone
    // after `happened` first held, or eight times the stream's length: what was typed. `typedAfter`
    // counts the keys typed once it held (negative when it never did).
    QString typeOnUntil(const QString& stream, const std::function<bool()>& happened, int after, int& typedAfter)
    {
        QWindow* w = app->window().windowHandle();
        QString typed;
        typedAfter = -1;
        for (int i = 0; typedAfter < after && i < 8 * stream.size(); ++i) {
            const QChar c = stream[i % stream.size()];
            QTest::keyClick(w, c.toLatin1(), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, 10);
            typed += c;
            if (typedAfter >= 0 || happened()) ++typedAfter;
        }
        mvtest::processEvents();
        return typed;
    }
    // Types into the note editor's page once its editor has the keyboard, and waits until the
    // editor's model holds every key.
    void typeIntoPage(NoteFormView* form, const QString& text)
    {
        auto* web = form->editor()->findChild<QWebEngineView*>();
        ASSERT_TRUE(web);
        ASSERT_TRUE(waitForPageEditorFocus(web, kHangBoundMs)) << "the page's editor never had the keyboard";
        const qsizetype before = form->formVM()->content().size();
        typeKeys(text);
        ASSERT_TRUE(waitOnLoop([&] { return form->formVM()->content().size() == before + text.size(); }, kHangBoundMs))
            << form->formVM()->content().toStdString();
    }

    // The client starts again (after app.reset(), as after a kill): its window shown and active.
    void startClient()
    {
        app = std::make_unique<MirvantaApp>();
        app->launch({});
        MirvantaWindow& window = app->window();
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kHangBoundMs));
        main = window.contentView()->mainWindowView();
    }
    // A new note's editor opened once the notes have loaded, its title typed and then, after Tab,
    // its body once the page is up.
    void typeNewNote(const QString& title, const QString& body)
    {
        const auto editor = [&] { return qobject_cast<NoteFormView*>(noteContent()); };
        ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
        click(main->notesScreen()->newNoteButton());
        ASSERT_TRUE(mvtest::runUntil([&] { return editor() != nullptr; }, kHangBoundMs));
        QSignalSpy ready(editor()->editor(), &CodeMirrorEditor::editorReady);
        ASSERT_TRUE(waitOnLoop([&] { return ready.count() > 0; }, kHangBoundMs)) << "the editor page did not load";
        click(editor()->titleField());
        typeKeys(title);
        key(Qt::Key_Tab);  // on to the body
        ASSERT_NO_FATAL_FAILURE(typeIntoPage(editor(), body));
    }

    QWidget* pswdContent(PaneId pane = PaneId::left) const
    {
        return main->passwordsScreen()->detailArea()->pane(pane)->content();
    }
    // Opens the password's editor from its view, once the editor has read the server's copy.
    void openPswdEditor(const QString& id, PswdFormV*& form)
    {
        main->viewModel().selectSection(MenuItem::passwords);
        ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
        main->passwordsScreen()->screenVM()->openPswd(id, false);
        ASSERT_TRUE(mvtest::runUntil([&] {
            return qobject_cast<PswdDetailV*>(pswdContent()) && main->pswds().tabData(id)
                   && main->pswds().selectedTabId() == std::optional<QString>(QStringLiteral("password_") + id);
        }, kHangBoundMs)) << logText();
        ASSERT_NO_FATAL_FAILURE(editAfterItsRead(qobject_cast<PswdDetailV*>(pswdContent())->editButton(), id));
        ASSERT_TRUE(mvtest::runUntil([&] {
            form = qobject_cast<PswdFormV*>(pswdContent());
            return form && !form->formVM()->password().isEmpty();
        }, kHangBoundMs)) << logText();
    }

    // ---- the other device

    // Writes the record's next version (`changes`: "title", "tags", "body", "diff"), told to
    // every device by push when `push`.
    void otherDeviceWrites(const QString& id, QJsonObject changes, bool push)
    {
        changes.insert("cmd", "writes_remote");
        changes.insert("id", id);
        changes.insert("push", push);
        const QJsonObject out = standInControl(standIn, changes);
        ASSERT_TRUE(out.value("ok").toBool()) << out.value("error").toString().toStdString();
    }
    // Deletes the record (to the trash, or for good), told to every device by push.
    void otherDeviceDeletes(const QString& id, bool permanent)
    {
        const QJsonObject out = standInControl(standIn, {{"cmd", "writes_remote_delete"}, {"id", id}, {"permanent", permanent}});
        ASSERT_TRUE(out.value("ok").toBool()) << out.value("error").toString().toStdString();
    }
    QJsonObject stored(const QString& id) const { return storedRecord(standIn, id); }
    int storedVersion(const QString& id) const { return stored(id).value("row").toObject().value("ver").toInt(); }

    // ---- what the window shows

    // The visible button of `parent` with that object name, or nullptr.
    template <class Button = QAbstractButton>
    static Button* visibleButton(QWidget* parent, const char* name)
    {
        auto* b = parent ? parent->findChild<Button*>(QString::fromLatin1(name)) : nullptr;
        return b && b->isVisible() ? b : nullptr;
    }
    // The question the window shows with that object name, or nullptr.
    QMessageBox* question(const char* name) const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == QLatin1String(name) && box->isVisible())
                return box;
        auto* box = app->window().findChild<QMessageBox*>(QString::fromLatin1(name));
        return box && box->isVisible() ? box : nullptr;
    }
    // The text a banner card shows of a message that is being shown, or nothing.
    std::optional<QString> bannerText(const QString& message) const
    {
        for (ToastCard* card : app->window().contentView()->bannerView()->cards()) {
            if (card->payload().message != message) continue;
            if (auto* label = card->findChild<QLabel*>(QStringLiteral("toastMessage"))) return label->text();
        }
        return std::nullopt;
    }
    // Every text a visible label of `w` shows.
    static QString visibleTexts(QWidget* w)
    {
        QStringList out;
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->isVisible()) out << l->text();
        return out.join(u'\n');
    }
};

}  // namespace apptest
