#pragma once

// The spreadsheet editor's real screen over the notes view model against the stand-in: an edit
// tab or a new sheet's tab shown as the pane shows it, chords pressed where the keyboard is, text
// typed into the value field or over a cell, clicks on cells, and another device's newer version
// handed to the tab the way the tab-update road hands it.

#include "SheetScreensFixture.h"

#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetScreens.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>

namespace sheetscreenstest {

class SheetEditorFixture : public SheetScreensFixture {
protected:
    void TearDown() override
    {
        editor.reset();
        SheetScreensFixture::TearDown();
    }
    void showScreen(const DetailTabType& tab)
    {
        DetailContentContext c(tab);
        c.notesVM = vm.get();
        c.detailTabId = tab.id();
        c.onDismiss = [this] { ++dismissed; };
        c.onSavedAndClose = [this](const DetailTabType& t) { savedAndClosed << t; };
        editor.reset(qobject_cast<SheetFormView*>(SheetScreens::make(c, drafts.get())));
        ASSERT_TRUE(editor) << "no sheet editor for the tab";
        editor->resize(1000, 700);
        editor->show();
        QApplication::setActiveWindow(editor.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }
    void showEdit(const QString& id)
    {
        openInTab(id);
        const NoteData d = *vm->tabNoteData(id);
        vm->switchTabToEdit(id, d);
        showScreen(DetailTabType::editNote(d));
    }
    void showNew(const QString& uuid)
    {
        NewTabState s = NewTabState::fresh(true);
        s.uuid = uuid;
        openTab(DetailTabType::newNote(s));
        showScreen(DetailTabType::newNote(s));
    }
    // A designed chord, pressed where the keyboard focus is.
    static void chord(const char16_t* designed)
    {
        const QKeySequence seq = KeyMap::foldedSequence(KeyMap::parse(designed));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
        QApplication::processEvents();
    }
    // A key sent to the window that has the keyboard: its focus decides where it lands.
    static void press(Qt::Key key, Qt::KeyboardModifiers mods = {})
    {
        QWidget* window = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
        ASSERT_TRUE(window && window->windowHandle());
        QTest::keyClick(window->windowHandle(), key, mods);
        QApplication::processEvents();
    }
    // Text typed into the selected cell's value field, not committed.
    void typeInValueField(const QString& text)
    {
        editor->valueField()->setFocus();
        QApplication::processEvents();
        editor->valueField()->selectAll();
        QTest::keyClicks(editor->valueField(), text);
        QApplication::processEvents();
    }
    // Text typed over the selected cell in the grid: the first key opens the in-cell editor,
    // which takes the focus on the next turn and the rest of the keys.
    void typeInCell(const QString& text)
    {
        editor->grid()->setFocus();
        QApplication::processEvents();
        QTest::keyClicks(editor->grid(), text.left(1));
        ASSERT_TRUE(driveUntil([&] { return QApplication::focusWidget() == editor->grid()->inlineEditor(); }, 0));
        QTest::keyClicks(editor->grid()->inlineEditor(), text.mid(1));
    }
    // The typing waiting in the in-cell editor reaches the editor's state.
    void publishTyping() { driveUntil([] { return false; }, SheetInlineCellEditor::publishDelayMs, 30); }
    // Text typed into the selected cell and not committed, through the in-cell editor (published
    // as it is after a pause) or the value field; nothing when `text` is null.
    void typeUncommitted(const char* text, bool inCell)
    {
        if (!text) return;
        if (inCell) {
            typeInCell(QString::fromLatin1(text));
            publishTyping();
        } else {
            typeInValueField(QString::fromLatin1(text));
        }
    }
    // Keys typed into the window; its focus decides where they land.
    void typeToWindow(const QString& text)
    {
        for (QChar ch : text) QTest::keyClick(editor->windowHandle(), ch.toLatin1());
        QApplication::processEvents();
    }
    // A click on a cell of the grid, where the user clicks.
    void clickCell(int row, int col)
    {
        SheetGridView* grid = editor->grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect({row, col}).center().toPoint());
        QApplication::processEvents();
    }
    // The button of the editor (or of its panels) that screen readers name so.
    QAbstractButton* button(const QString& accessibleName) const
    {
        for (QAbstractButton* b : editor->findChildren<QAbstractButton*>())
            if (b->accessibleName() == accessibleName && b->isVisible()) return b;
        return nullptr;
    }
    // Another device writes the next version of the sheet (the newest the server holds, changed
    // by `change`), and its copy reaches the sheet's tab down the tab-update road, then the
    // editor on screen as the pane hands it the tab. Gives the version written.
    qint64 otherDeviceSaves(const QString& id, const std::function<void(SheetData&)>& change)
    {
        SheetData sheet = *serverSheet(id);
        change(sheet);
        const QString body = *SheetData::toJSON(sheet);
        const qint64 ver = remoteWrite(id, {{"body", QJsonObject{{"note", body}}}});
        NoteData newer = *vm->tabNoteData(id);
        newer.item.version = ver;
        newer.item.metadataTrust = MetadataTrust::verified;  // as the push road reads it
        newer.content = body;
        vm->applyRemoteUpdate(id, newer, false);
        handTabToEditor(id);
        return ver;
    }
    // The pane hands the editor on screen its tab as the view model now holds it.
    void handTabToEditor(const QString& id)
    {
        if (!editor) return;
        for (const DetailTabType& t : vm->detailTabs())
            if (t.itemId() == id) editor->updateTab(t);
        QApplication::processEvents();
    }

    std::unique_ptr<SheetFormView> editor;
};

}  // namespace sheetscreenstest
