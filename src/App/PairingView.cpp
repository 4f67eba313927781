/*
 * Builds the five pages of the pairing screen once and then redraws them from the state of its
 * PairingVM. Clicks and typing are passed to the model; its changed() signal leads to refresh,
 * which reads the state anew and picks the page by the status kind. That works because the pages
 * are stacked in the order of the Kind enum. When the status turns to success, refresh queues
 * finishSuccess, which restores the session and then calls the dismiss callback.
 */
#include "App/PairingView.h"

#include "App/AppState.h"
#include "App/Symbols.h"
#include "Platform/UserDefaults.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using Kind = PairingVM::PairingStatus::Kind;

// Changes a copy of the given font, so family and other settings carry over from the widget.
QFont sized(QFont f, int px, QFont::Weight w = QFont::Normal)
{
    f.setPixelSize(px);
    f.setWeight(w);
    return f;
}

// Plain text is set on purpose: some labels show text from outside, such as the account's
// nickname, and markup in it must appear as typed. A later setStyleSheet on the label replaces the
// secondary colour.
QLabel* label(const QString& text, int px, QWidget* parent, QFont::Weight w = QFont::Normal, bool secondary = false)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(sized(l->font(), px, w));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    if (secondary) l->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return l;
}

QPushButton* button(const QString& text, int px, int minWidth, QWidget* parent, bool prominent)
{
    auto* b = new QPushButton(text, parent);
    b->setFont(sized(b->font(), px, prominent ? QFont::DemiBold : QFont::Normal));
    b->setMinimumWidth(minWidth);
    b->setCursor(Qt::PointingHandCursor);
    if (prominent) b->setDefault(true);
    return b;
}

QProgressBar* spinner(QWidget* parent)
{
    auto* s = new QProgressBar(parent);
    // An empty range makes Qt draw a busy indicator instead of a percentage.
    s->setRange(0, 0);
    s->setTextVisible(false);
    s->setFixedSize(120, 6);
    return s;
}

}  // namespace

// Seconds are padded to two digits, minutes are not: 65 gives 1 and 5, shown as "1:05".
QString PairingView::countdownText(int remainingSeconds)
{
    return QStringLiteral("%1:%2").arg(remainingSeconds / 60).arg(remainingSeconds % 60, 2, 10, QLatin1Char('0'));
}

// A stored "termsURL" setting takes precedence over the built-in address.
QString PairingView::termsUrl()
{
    return UserDefaults::shared().string(QStringLiteral("termsURL")).value_or(QStringLiteral("https://mirvanta.app/terms"));
}

// The model is a child of this widget and is destroyed with it, so the lambdas below may use m_vm
// without a check.
PairingView::PairingView(AppState& appState, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_onDismiss(std::move(onDismiss)), m_vm(new PairingVM(this))
{
    setObjectName(QStringLiteral("pairingView"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(32, 32, 32, 32);
    frame->setSpacing(24);

    auto* header = new QVBoxLayout();
    header->setSpacing(12);
    // Texts that depend on the state start out empty and are filled by the refresh() at the end.
    m_title = label({}, 32, this, QFont::DemiBold);
    m_subtitle = label({}, 17, this, QFont::Normal, true);
    m_subtitle->setContentsMargins(40, 0, 40, 0);
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    frame->addLayout(header);

    m_pages = new QStackedWidget(this);
    frame->addWidget(m_pages, 1);
    m_error = label({}, 15, this);
    m_error->setObjectName(QStringLiteral("pairingError"));
    // Replaces the label's whole style sheet.
    m_error->setStyleSheet(QStringLiteral("color: red;"));
    frame->addWidget(m_error);

    // idle: the device form
    auto* idle = new QWidget(m_pages);
    {
        auto* col = new QVBoxLayout(idle);
        col->setSpacing(24);
        col->setAlignment(Qt::AlignCenter);
        auto* computer = new QLabel(idle);
        computer->setPixmap(Symbols::pixmap(Symbols::Kind::computer, 100, QColor(0, 122, 255)));
        col->addWidget(computer, 0, Qt::AlignHCenter);
        auto* form = new QWidget(idle);
        form->setMaximumWidth(300);
        auto* f = new QVBoxLayout(form);
        f->setSpacing(20);
        auto* nameLabel = label(tr("Device Name"), 17, form, QFont::Medium, true);
        nameLabel->setAlignment(Qt::AlignLeft);
        m_name = new QLineEdit(form);
        m_name->setObjectName(QStringLiteral("deviceNameField"));
        m_name->setPlaceholderText(tr("Enter device name"));
        m_name->setFont(sized(m_name->font(), 18));
        nameLabel->setBuddy(m_name);
        auto* pair = new QVBoxLayout();
        pair->setSpacing(8);
        pair->addWidget(nameLabel);
        pair->addWidget(m_name);
        f->addLayout(pair);
        m_start = button(tr("Start Pairing"), 17, 250, form, true);
        f->addWidget(m_start, 0, Qt::AlignHCenter);
        // The address stands inside a quoted HTML attribute, so a quote or ampersand in the
        // setting must be escaped or the link would break.
        auto* terms = label(tr("By continuing, you agree to our <a href=\"%1\">Terms of Service</a>").arg(termsUrl().toHtmlEscaped()),
                            11, form, QFont::Normal, true);
        // label() sets plain text, which would show the anchor tag literally; the link needs rich
        // text.
        terms->setTextFormat(Qt::RichText);
        // Lets Qt open the link itself, with no slot for it here.
        terms->setOpenExternalLinks(true);
        f->addWidget(terms);
        col->addWidget(form, 0, Qt::AlignHCenter);
    }
    // generatingQR
    auto* generating = new QWidget(m_pages);
    {
        auto* col = new QVBoxLayout(generating);
        col->setSpacing(20);
        col->setAlignment(Qt::AlignCenter);
        col->addWidget(spinner(generating), 0, Qt::AlignHCenter);
        col->addWidget(label(tr("Generating QR code..."), 17, generating, QFont::Normal, true));
    }
    // waitingForScan
    auto* waiting = new QWidget(m_pages);
    {
        auto* col = new QVBoxLayout(waiting);
        col->setSpacing(24);
        col->setAlignment(Qt::AlignCenter);
        m_qr = new QLabel(waiting);
        m_qr->setObjectName(QStringLiteral("qrImage"));
        m_qr->setAccessibleName(tr("QR Code"));
        // The same 300 pixels that refresh() scales the image to; change both together.
        m_qr->setFixedSize(300, 300);
        m_qr->setAlignment(Qt::AlignCenter);
        col->addWidget(m_qr, 0, Qt::AlignHCenter);
        auto* status = new QVBoxLayout();
        status->setSpacing(12);
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addStretch();
        row->addWidget(spinner(waiting));
        row->addWidget(label(tr("Waiting for mobile device to scan..."), 17, waiting, QFont::Normal, true));
        row->addStretch();
        status->addLayout(row);
        m_countdown = label({}, 15, waiting);
        status->addWidget(m_countdown);
        col->addLayout(status);
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(12);
        buttons->addStretch();
        m_back = button(tr("Back"), 16, 100, waiting, false);
        m_cancelPairing = button(tr("Cancel Pairing"), 16, 130, waiting, false);
        buttons->addWidget(m_back);
        buttons->addWidget(m_cancelPairing);
        buttons->addStretch();
        col->addLayout(buttons);
    }
    // success
    auto* success = new QWidget(m_pages);
    {
        auto* col = new QVBoxLayout(success);
        col->setSpacing(32);
        col->setAlignment(Qt::AlignCenter);
        auto* check = new QLabel(success);
        check->setPixmap(Symbols::pixmap(Symbols::Kind::checkCircle, 100, QColor(52, 199, 89)));
        col->addWidget(check, 0, Qt::AlignHCenter);
        m_apId = label({}, 15, success, QFont::Normal, true);
        col->addWidget(m_apId);
        m_done = button(tr("Done"), 17, 250, success, true);
        col->addWidget(m_done, 0, Qt::AlignHCenter);
    }
    // failed
    auto* failed = new QWidget(m_pages);
    {
        auto* col = new QVBoxLayout(failed);
        col->setSpacing(24);
        col->setAlignment(Qt::AlignCenter);
        auto* cross = new QLabel(failed);
        cross->setPixmap(Symbols::pixmap(Symbols::Kind::crossCircle, 80, QColor(255, 59, 48)));
        col->addWidget(cross, 0, Qt::AlignHCenter);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(12);
        texts->addWidget(label(tr("Pairing Failed"), 24, failed, QFont::DemiBold));
        m_reason = label({}, 17, failed, QFont::Normal, true);
        m_reason->setContentsMargins(40, 0, 40, 0);
        texts->addWidget(m_reason);
        col->addLayout(texts);
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(12);
        buttons->addStretch();
        m_failedCancel = button(tr("Cancel"), 16, 100, failed, false);
        m_tryAgain = button(tr("Try Again"), 16, 120, failed, true);
        buttons->addWidget(m_failedCancel);
        buttons->addWidget(m_tryAgain);
        buttons->addStretch();
        col->addLayout(buttons);
    }
    // The order must match PairingStatus::Kind, as refresh() uses the enum value as page index:
    // idle 0, generatingQR 1, waitingForScan 2, success 3, failed 4. A new kind needs its page at
    // the same place.
    for (QWidget* page : {idle, generating, waiting, success, failed}) m_pages->addWidget(page);

    // textEdited fires for the user's typing but not for setText, so the text that refresh()
    // writes does not come back here as an edit.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& t) { m_vm->setDeviceName(t); });
    connect(m_start, &QPushButton::clicked, this, [this] { m_vm->startPairing(); });
    // Return in the name starts pairing as the button does (and only when the button could).
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        // The stack hides the pages it is not showing, so this is false while another page is
        // current. Going through click() keeps one path for both ways of starting.
        if (m_start->isEnabled() && m_start->isVisibleTo(this)) m_start->click();
    });
    connect(m_back, &QPushButton::clicked, this, [this] {
        // Cancel first: the dismiss callback may delete this view and the model with it.
        m_vm->cancelPairing();
        if (m_onDismiss) m_onDismiss();
    });
    // Unlike Back, this stays on the screen: the model goes idle and the name form returns.
    connect(m_cancelPairing, &QPushButton::clicked, this, [this] { m_vm->cancelPairing(); });
    connect(m_done, &QPushButton::clicked, this, [this] { finishSuccess(); });
    connect(m_failedCancel, &QPushButton::clicked, this, [this] {
        // Closes without resetting the model, so its status stays failed for as long as this view
        // lives.
        if (m_onDismiss) m_onDismiss();
    });
    // Goes back to the name form and does not start a new attempt by itself. The device name is
    // kept, so the user may change it before pressing Start Pairing again.
    connect(m_tryAgain, &QPushButton::clicked, this, [this] {
        m_vm->cancelPairing();
        m_vm->clearErrMsg();
    });
    connect(m_vm, &PairingVM::changed, this, &PairingView::refresh);
    // Must come after all widgets exist, since refresh() writes to labels on every page and not
    // only on the one shown.
    refresh();
}

QWidget* PairingView::currentPage() const
{
    return m_pages->currentWidget();
}

// Reached from the Done button and from the call queued in refresh(). The session is restored
// first because the callback may delete this view; nothing may follow it.
void PairingView::finishSuccess()
{
    m_appState.restoreSession();
    if (m_onDismiss) m_onDismiss();
}

// Runs on each changed(), so once a second during the countdown and on each edit of the name. It
// sets everything from the model, which makes repeated calls harmless and leaves no page with
// stale text.
void PairingView::refresh()
{
    // A reference into the model. It stays valid here because nothing below changes the model.
    const auto& st = m_vm->pairingStatus();
    switch (st.kind) {
    case Kind::idle:
        m_title->setText(tr("Pair with Mobile Device"));
        m_subtitle->setText(tr("Give your device a name, then generate a QR code to pair with your mobile app"));
        break;
    // Both kinds share the heading; only the page underneath differs.
    case Kind::generatingQR:
    case Kind::waitingForScan:
        m_title->setText(tr("Scan QR Code"));
        m_subtitle->setText(tr("Use Mirvanta mobile app (iOS or Android) to scan this QR code"));
        break;
    case Kind::success:
        m_title->setText(tr("Pairing Successful!"));
        m_subtitle->setText(tr("Connected to %1's account").arg(st.second));
        break;
    case Kind::failed:
        m_title->setText(tr("Pairing Failed"));
        m_subtitle->setText(tr("Something went wrong"));
        break;
    }
    // Relies on the page order set up in the constructor.
    m_pages->setCurrentIndex(int(st.kind));
    // Written only when different: setText moves the cursor to the end, which would disturb
    // someone typing in the middle of the name.
    if (m_name->text() != m_vm->deviceName()) m_name->setText(m_vm->deviceName());
    // The name is not trimmed: only the empty text disables the button.
    m_start->setEnabled(!m_vm->deviceName().isEmpty());
    if (m_vm->qrImage()) {
        // Fast transformation takes the nearest pixel, which keeps the edges of the code's squares
        // hard; smoothing would blur them to grey.
        m_qr->setPixmap(QPixmap::fromImage(m_vm->qrImage()->scaled(300, 300, Qt::KeepAspectRatio, Qt::FastTransformation)));
        m_qr->setStyleSheet(QStringLiteral("background: white; border-radius: 12px;"));
    } else {
        // Once cancelling has dropped the image, the old code must not stay in the label.
        m_qr->setPixmap({});
        m_qr->setStyleSheet(QStringLiteral("background: rgba(128,128,128,77); border-radius: 12px;"));
    }
    const int left = m_vm->remainingSeconds();
    m_countdown->setText(tr("QR code expires in %1").arg(countdownText(left)));
    // The colour turns in the last half minute: 30 seconds is still grey, 29 is red.
    m_countdown->setStyleSheet(left > 29 ? QStringLiteral("color: palette(mid);") : QStringLiteral("color: red;"));
    // The status field "first" holds the Access Point id on success but the reason on failure, so
    // the kind is checked before either label takes it.
    m_apId->setText(st.kind == Kind::success ? tr("Access Point ID: %1").arg(st.first) : QString());
    m_reason->setText(st.kind == Kind::failed ? st.first : QString());
    // A hidden label takes no room in the layout, so the pages get the space when there is no
    // error.
    m_error->setVisible(m_vm->errMsg().has_value());
    m_error->setText(m_vm->errMsg().value_or(QString()));

    // True only on the step into success. Another changed() in the same state finds m_lastKind
    // already there and does not queue a second finish; leaving success arms it again.
    const bool becameSuccess = st.kind == Kind::success && m_lastKind != Kind::success;
    m_lastKind = st.kind;
    if (becameSuccess) {
        // Closing may delete this screen: leave the signal handler first.
        QPointer<PairingView> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self) self->finishSuccess();
        }, Qt::QueuedConnection);
    }
}

#include "moc_PairingView.cpp"
