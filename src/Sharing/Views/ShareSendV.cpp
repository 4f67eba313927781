/*
 * Builds the share sheet's widgets and keeps them in step with a ShareSendVM. Typed text, Search,
 * a picked recent recipient and the permission go into the view model, and its change signals lead
 * back to refresh() and rebuildRecents(), which copy its state into the widgets. sendNow() starts
 * a send and hands the running task to a coroutine, which posts the notification and dismisses the
 * sheet if the send succeeded and still counts. Closing, hiding, destroying or giving the sheet
 * another item cancels the view model, and showing it makes the view model active again.
 */
#include "Sharing/Views/ShareSendV.h"

#include "Net/API.h"
#include "Platform/NotificationHub.h"
#include "Sharing/ShareSendVM.h"
#include "Sharing/Views/ShareMgmtBadges.h"
#include "Sharing/Views/ShareViewParts.h"
#include "Tabs/FocusMarks.h"
#include "Tabs/OutsideText.h"
#include "Tabs/TabLook.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString shareSendVUiText(const char* text)
{
    // Translations are looked up under the context "Sharing"; a text without a translation comes
    // back as it was passed in.
    return QCoreApplication::translate("Sharing", text);
}

QIcon symbolIcon(const QString& name, const QColor& color)
{
    QPixmap pm(28, 28);
    // With a ratio of 2 the 28 x 28 pixels count as 14 x 14 logical units, so the 14 x 14
    // rectangle below fills the whole pixmap. The ratio has to be set before the painter opens on
    // it.
    pm.setDevicePixelRatio(2);
    // A new QPixmap starts with undefined content, so it is cleared before the symbol is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    TagLook::paintSymbol(p, QRectF(0, 0, 14, 14), name, color);
    return QIcon(pm);
}

// A permission choice: its label and a short description, outlined, filled when chosen.
QPushButton* permButton(const QString& label, const QString& desc, QWidget* parent)
{
    // "&" doubled: a button reads a single one as a mnemonic mark ("Read _Write").
    auto* b = new QPushButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")) + QLatin1Char('\n') + desc, parent);
    b->setCheckable(true);
    // The button's own text holds two lines and perhaps a doubled "&", so assistive tools get the
    // plain label and the description separately.
    b->setAccessibleName(label);
    b->setAccessibleDescription(desc);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

// The choice's look in the colours of `pal`, spelled out: a style sheet reads palette(...) only
// when it is set, so a sheet that named roles would keep the appearance it was set in.
QString permButtonStyle(const QPalette& pal)
{
    // %1 to %4 are the border, background, text and checked-border colours, in the order of the
    // arguments below.
    return QStringLiteral("QPushButton { text-align: left; padding: 8px 10px; border-radius: 6px; border: 0.5px solid %1;"
                          " background: %2; color: %3; } QPushButton:checked { border: 1.5px solid %4;"
                          " background: rgba(0, 145, 255, 30); font-weight: 600; } QPushButton:focus { outline: none; }")
        .arg(pal.color(QPalette::Mid).name(), pal.color(QPalette::Base).name(), pal.color(QPalette::Text).name(),
             pal.color(QPalette::Highlight).name());
}

}  // namespace

// Shows the dialog without waiting for it, so the call returns at once. The dialog is deleted
// after closing: a caller that keeps the returned pointer needs a QPointer.
QDialog* openShareSheet(QWidget* parent, const QString& fileId, const PlainMap& fileKeyData, API* api)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(shareSendVUiText("Share"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dismiss callback holds a QPointer, which turns null once the dialog is destroyed, so a
    // late dismissal does nothing instead of reaching a dead object.
    QPointer<QDialog> guard(dialog);
    auto* sheet = new ShareSendV(fileId, fileKeyData, [guard] { if (guard) guard->close(); }, api, dialog);
    layout->addWidget(sheet);
    dialog->show();
    return dialog;
}

// `api` may be null and is stored as given; sendNow() then falls back to the shared client. The
// view model is created as a child of the sheet, before the widgets whose signals are connected to
// it.
ShareSendV::ShareSendV(QString fileId, PlainMap fileKeyData, std::function<void()> onDismiss, API* api, QWidget* parent)
    : QWidget(parent), m_fileId(std::move(fileId)), m_fileKeyData(std::move(fileKeyData)), m_onDismiss(std::move(onDismiss)),
      m_api(api), m_vm(new ShareSendVM(api, this))
{
    setFixedWidth(fixedWidth);
    setAccessibleName(shareSendVUiText("Share"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    auto* icon = new ShareSymbol(QStringLiteral("person.badge.plus"), 20, 16, this);
    header->addWidget(icon);
    header->addWidget(ShareParts::label(shareSendVUiText("Share"), 16, this, QFont::DemiBold));
    header->addStretch(1);
    m_close = new ShareIconButton(QStringLiteral("xmark"), ShareIconButton::Look::plain, this);
    m_close->setToolTip(shareSendVUiText("Close"));
    m_close->setAccessibleName(shareSendVUiText("Close"));
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(ShareParts::divider(this));

    // Who has it already.
    m_badges = new ShareMgmtBadges(m_fileId, this, api);
    column->addWidget(m_badges);

    // The recipient's Safe ID.
    auto* input = new QVBoxLayout;
    input->setSpacing(6);
    input->addWidget(ShareParts::label(shareSendVUiText("Recipient's SafeID"), 12, this, QFont::Normal, true));
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(shareSendVUiText("Enter SafeID"));
    m_field->setAccessibleName(shareSendVUiText("Recipient's SafeID"));
    fieldRow->addWidget(m_field, 1);
    m_search = new QPushButton(shareSendVUiText("Search"), this);
    m_search->setAccessibleName(shareSendVUiText("Search"));
    fieldRow->addWidget(m_search);
    // Takes turns with the Search button: refresh() shows the one while a lookup runs and the
    // other when none does.
    m_looking = new QLabel(QStringLiteral("…"), this);
    m_looking->setFixedWidth(60);
    m_looking->setAlignment(Qt::AlignCenter);
    m_looking->setAccessibleName(shareSendVUiText("Searching"));
    fieldRow->addWidget(m_looking);
    input->addLayout(fieldRow);
    m_error = ShareParts::label(QString(), 11, this);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(TabLook::red().name()));
    input->addWidget(m_error);
    column->addLayout(input);

    // Remembered recipients.
    m_recentSection = new QWidget(this);
    auto* recentColumn = new QVBoxLayout(m_recentSection);
    recentColumn->setContentsMargins(0, 0, 0, 0);
    recentColumn->setSpacing(6);
    recentColumn->addWidget(ShareParts::label(shareSendVUiText("Recent"), 12, m_recentSection, QFont::Normal, true));
    m_recents = new QWidget(m_recentSection);
    // A plain child widget paints no background by itself, so filling is switched on for the Base
    // role to show.
    m_recents->setAutoFillBackground(true);
    m_recents->setBackgroundRole(QPalette::Base);
    m_recents->setAccessibleName(shareSendVUiText("Recent"));
    m_recentsLayout = new QVBoxLayout(m_recents);
    m_recentsLayout->setContentsMargins(0, 0, 0, 0);
    m_recentsLayout->setSpacing(0);
    recentColumn->addWidget(m_recents);
    column->addWidget(m_recentSection);

    // The found recipient, the permission and Send.
    m_found = new QWidget(this);
    auto* foundColumn = new QVBoxLayout(m_found);
    foundColumn->setContentsMargins(0, 0, 0, 0);
    foundColumn->setSpacing(12);
    auto* card = new QWidget(m_found);
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(10, 10, 10, 10);
    cardRow->setSpacing(10);
    auto* person = new ShareSymbol(QStringLiteral("person.circle.fill"), 26, 24, card);
    person->setDimmed(true);
    cardRow->addWidget(person);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_foundNick = ShareParts::label(QString(), 14, card, QFont::Medium);
    // The nick and the id come from the lookup, so they stay plain text: markup inside them
    // appears as typed characters.
    m_foundNick->setTextFormat(Qt::PlainText);
    m_foundId = ShareParts::label(QString(), 11, card, QFont::Normal, true);
    m_foundId->setTextFormat(Qt::PlainText);
    names->addWidget(m_foundNick);
    names->addWidget(m_foundId);
    cardRow->addLayout(names, 1);
    auto* check = new ShareSymbol(QStringLiteral("checkmark.circle.fill"), 18, 16, card);
    check->setColor(ShareParts::green());
    cardRow->addWidget(check);
    foundColumn->addWidget(card);

    auto* perms = new QVBoxLayout;
    perms->setSpacing(6);
    perms->addWidget(ShareParts::label(shareSendVUiText("Permission"), 12, m_found, QFont::Normal, true));
    auto* permRow = new QHBoxLayout;
    permRow->setSpacing(8);
    m_readOnly = permButton(shareSendVUiText("Read Only"), shareSendVUiText("View only"), m_found);
    m_readWrite = permButton(shareSendVUiText("Read & Write"), shareSendVUiText("View and edit"), m_found);
    // The style sheets carry fixed colour values, so they have to be written again when the
    // palette changes.
    TabLook::followPalette(this, [this] {
        for (QPushButton* b : {m_readOnly, m_readWrite}) b->setStyleSheet(permButtonStyle(palette()));
    });
    permRow->addWidget(m_readOnly);
    permRow->addWidget(m_readWrite);
    perms->addLayout(permRow);
    foundColumn->addLayout(perms);

    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    m_send = new QPushButton(shareSendVUiText("Send"), m_found);
    m_send->setDefault(true);
    m_send->setMinimumWidth(80);
    m_send->setAccessibleName(shareSendVUiText("Send"));
    // The send symbol in the button's text colour of the palette of the moment.
    TabLook::followPalette(m_send, [this] {
        // While a send runs refresh() has taken the icon away, and a palette change must not bring
        // it back beside "Sending…".
        if (!viewModel().isSending())
            m_send->setIcon(symbolIcon(QStringLiteral("paperplane.fill"), m_send->palette().color(QPalette::ButtonText)));
    });
    sendRow->addWidget(m_send);
    foundColumn->addLayout(sendRow);
    column->addWidget(m_found);
    column->addStretch(0);

    // The permission choices and Send draw no focus of their own in their looks: a ring shows
    // which control a Space or Return reaches.
    new FocusMarks(this);

    connect(m_close, &QAbstractButton::clicked, this, &ShareSendV::closeSheet);
    // textEdited fires for the user's typing but not for setText(), so the text refresh() writes
    // into the field is not fed back into the view model.
    connect(m_field, &QLineEdit::textEdited, m_vm, &ShareSendVM::setSafeIdInput);
    connect(m_field, &QLineEdit::returnPressed, m_vm, &ShareSendVM::lookup);
    connect(m_search, &QPushButton::clicked, m_vm, &ShareSendVM::lookup);
    // "r" and "rw" are the strings refresh() compares with. One value in the view model stands
    // behind both buttons, as no button group ties them together.
    connect(m_readOnly, &QPushButton::clicked, this, [this] { m_vm->setSelectedPerm(QStringLiteral("r")); });
    connect(m_readWrite, &QPushButton::clicked, this, [this] { m_vm->setSelectedPerm(QStringLiteral("rw")); });
    connect(m_send, &QPushButton::clicked, this, &ShareSendV::sendNow);
    // The elements of such a list must share one type, so a signal with different parameters
    // cannot join this loop and needs its own connect().
    for (auto signal : {&ShareSendVM::safeIdInputChanged, &ShareSendVM::foundUserChanged, &ShareSendVM::lookupErrMsgChanged,
                        &ShareSendVM::selectedPermChanged})
        connect(m_vm, signal, this, &ShareSendV::refresh);
    connect(m_vm, &ShareSendVM::isLookingChanged, this, &ShareSendV::refresh);
    connect(m_vm, &ShareSendVM::isSendingChanged, this, &ShareSendV::refresh);
    connect(m_vm, &ShareSendVM::recentUsersChanged, this, &ShareSendV::rebuildRecents);
    // The signals report changes only, so the first fill is done by hand.
    rebuildRecents();
    refresh();
}

ShareSendV::~ShareSendV()
{
    // The view model is a child and is deleted later, in the base class destructor, so it can
    // still be used here.
    m_vm->cancel();
}

void ShareSendV::setItem(const QString& fileId, const PlainMap& fileKeyData)
{
    // The same item only gets its key data replaced; a running lookup or send and the typed input
    // are left alone.
    if (fileId == m_fileId) {
        m_fileKeyData = fileKeyData;
        return;
    }
    m_fileId = fileId;
    m_fileKeyData = fileKeyData;
    // The running work is dropped before the sheet starts over. A sheet already on screen gets no
    // new show event, so the view model is made active here as well; otherwise the check in
    // sendNow(), which asks isActive(), could reject the next send's outcome.
    m_vm->cancel();
    m_vm->setActive(true);
    m_badges->setFileId(fileId);
}

void ShareSendV::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The counterpart of the cancel() in hideEvent(), needed each time the sheet comes back on
    // screen.
    m_vm->setActive(true);
    // The sheet opens to take a SafeID: the keyboard goes to its field.
    if (m_field->isEnabled()) m_field->setFocus(Qt::OtherFocusReason);
}

void ShareSendV::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    // Hiding counts as leaving the sheet, whichever way it happens, so an outcome that arrives
    // afterwards is dropped.
    m_vm->cancel();
}

void ShareSendV::closeSheet()
{
    // Cancelled before the callback runs, because the callback may close the dialog that owns this
    // sheet. Nothing here touches the sheet after that call.
    m_vm->cancel();
    if (m_onDismiss) m_onDismiss();
}

// Copies the whole state of the view model into the widgets. It may run at any time and any number
// of times, so a new piece of state needs its line here rather than in a separate handler.
void ShareSendV::refresh()
{
    const ShareSendVM& vm = *m_vm;
    // Written only when it differs: setText() moves the cursor to the end, which would disturb
    // someone typing in the middle of the text.
    if (m_field->text() != vm.safeIdInput()) m_field->setText(vm.safeIdInput());
    m_field->setEnabled(!vm.isSending());
    m_search->setVisible(!vm.isLooking());
    m_search->setEnabled(!vm.safeIdInput().isEmpty());
    m_looking->setVisible(vm.isLooking());
    m_error->setText(vm.lookupErrMsgText());
    m_error->setVisible(vm.lookupErrMsg().has_value());
    const bool found = vm.foundUser().has_value();
    m_found->setVisible(found);
    // The recent recipients give way as soon as one is found, and the heading does not stand alone
    // over an empty list.
    m_recentSection->setVisible(!found && !vm.visibleRecents().isEmpty());
    // foundUser() is dereferenced only inside this branch, since it is empty until a lookup
    // succeeds. The labels keep their old text while hidden.
    if (found) {
        m_foundNick->setText(vm.foundUser()->nick);
        m_foundId->setText(shareSendVUiText("SafeID: %1").arg(vm.foundUser()->safeId));
    }
    m_readOnly->setChecked(vm.selectedPerm() == QLatin1String("r"));
    m_readWrite->setChecked(vm.selectedPerm() == QLatin1String("rw"));
    m_readOnly->setEnabled(!vm.isSending());
    m_readWrite->setEnabled(!vm.isSending());
    m_send->setEnabled(!vm.isSending());
    m_send->setText(vm.isSending() ? shareSendVUiText("Sending…") : shareSendVUiText("Send"));
    // No icon while sending; the refresh after the send ends puts it back.
    m_send->setIcon(vm.isSending() ? QIcon() : symbolIcon(QStringLiteral("paperplane.fill"), palette().color(QPalette::ButtonText)));
    // Sections appear and vanish above, so the surrounding window is fitted to the new size. A
    // sheet that is itself the window is left as it is.
    if (QWidget* w = window(); w && w != this) w->adjustSize();
}

void ShareSendV::rebuildRecents()
{
    // takeAt() hands over the layout item but does not delete its widget, so both are released
    // separately. deleteLater() keeps a row alive until control is back in the event loop, in case
    // this runs during a click on that row's own button.
    while (QLayoutItem* item = m_recentsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // The list holds plain pointers to buttons of the rows just given up, so it is emptied with
    // them.
    m_recentAdds.clear();
    const QList<ShareRecent> recents = m_vm->visibleRecents();
    for (qsizetype i = 0; i < recents.size(); ++i) {
        const ShareRecent& r = recents.at(i);
        auto* row = new QWidget(m_recents);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 8, 10, 8);
        line->setSpacing(10);
        auto* person = new ShareSymbol(QStringLiteral("person.circle"), 18, 16, row);
        person->setDimmed(true);
        line->addWidget(person);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* nick = ShareParts::label(r.nick, 13, row, QFont::Medium);
        nick->setTextFormat(Qt::PlainText);
        auto* id = ShareParts::label(r.safeId, 10, row, QFont::Normal, true);
        id->setTextFormat(Qt::PlainText);
        texts->addWidget(nick);
        texts->addWidget(id);
        line->addLayout(texts, 1);
        auto* add = new ShareIconButton(QStringLiteral("plus.circle.fill"), ShareIconButton::Look::plain, row);
        // A tool tip turns into rich text when its content looks like markup, so the text with the
        // nick in it passes through OutsideText first.
        add->setToolTip(OutsideText::toolTip(shareSendVUiText("Share with %1").arg(r.nick)));
        add->setAccessibleName(shareSendVUiText("Share with %1").arg(r.nick));
        // The id is captured by value because `r` refers to a local list that is gone when the
        // click comes. With the view model as context the connection ends together with it.
        connect(add, &QAbstractButton::clicked, m_vm, [vm = m_vm, id = r.safeId] { vm->useRecent(id); });
        line->addWidget(add);
        m_recentAdds << add;
        m_recentsLayout->addWidget(row);
        // A divider goes between rows but not after the last one: three recipients give two
        // dividers. Its insets match the row margins of 10.
        if (i + 1 < recents.size()) m_recentsLayout->addWidget(ShareParts::divider(m_recents, 10, 10));
    }
    // Whether the section is visible depends on the list, so a rebuild ends with a refresh.
    refresh();
}

void ShareSendV::sendNow()
{
    auto started = m_vm->send(m_fileId, m_fileKeyData);
    // An empty result means that no send was started, so there is nothing to wait for.
    if (!started) return;
    // Read after send() so that it belongs to the send just started. The check below drops the
    // outcome when the current id is another one, when there is no id, or when the sheet is gone
    // or inactive.
    const auto token = m_vm->sendID();
    QPointer<ShareSendV> self(this);
    API& server = m_api ? *m_api : API::shared();
    auto check = server.makeSessionGuard(
        [self, token] { return self && self->m_vm->isActive() && token && self->m_vm->sendID() == token; });
    // The lambda captures nothing on purpose of lifetime: parameters are moved into the
    // coroutine's frame, while captures would live in the closure, which is destroyed when
    // sendNow() returns. Discarding the returned QCoro task does not stop the coroutine.
    auto wait = [](QCoro::Task<bool> send, std::function<bool()> check, QPointer<ShareSendV> self) -> QCoro::Task<void> {
        const bool sent = co_await std::move(send);
        // The sheet may have been closed or deleted during the wait, so nothing of it is touched
        // before this check.
        if (!sent || !check()) co_return;
        // Receivers of the notification may close the sheet, so `self` is tested again before the
        // callback is used.
        NotificationHub::shared().post(shareSentName);
        if (self && self->m_onDismiss) self->m_onDismiss();
    };
    (void)wait(std::move(*started), std::move(check), self);
}

#include "moc_ShareSendV.cpp"
