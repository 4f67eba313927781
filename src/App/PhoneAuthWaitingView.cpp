/*
 * Shows that an authorization is awaited from the phone, or why it failed, drawn from the Config
 * the view holds. setConfig stores a new Config and updates the widgets that depend on it, while
 * the buttons and the shortcut look up their callbacks in it when used. The view has no timer and
 * sends no request itself; its owner moves it from waiting to failed by calling setConfig again.
 */
#include "App/PhoneAuthWaitingView.h"

#include "Tabs/TabLook.h"
#include "App/Symbols.h"
#include "Platform/KeyMap.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QFont sizedFont(QFont f, int px, QFont::Weight w = QFont::Normal)
{
    f.setPixelSize(px);
    f.setWeight(w);
    return f;
}

}  // namespace

PhoneAuthWaitingView::PhoneAuthWaitingView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("phoneAuthWaitingView"));
    auto* col = new QVBoxLayout(this);
    col->setSpacing(18);
    col->setAlignment(Qt::AlignCenter);
    m_symbol = new QLabel(this);
    m_symbol->setFont(sizedFont(font(), 72, QFont::Light));
    m_title = new QLabel(this);
    // The title comes from the caller, so markup in it is shown as typed.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(sizedFont(font(), 13));
    m_heading = new QLabel(tr("Waiting for mobile authorization..."), this);
    m_heading->setFont(sizedFont(font(), 20, QFont::Medium));
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(8);
    statusRow->setContentsMargins(40, 0, 40, 0);
    m_spinner = new QProgressBar(this);
    // An empty range gives a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(16, 16);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(sizedFont(font(), 14));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    statusRow->addWidget(m_spinner);
    statusRow->addWidget(m_status);
    m_retry = new QPushButton(this);
    TabLook::setSymbolFace(m_retry, QStringLiteral("↻ ") + tr("Try Again"));
    m_retry->setAccessibleName(tr("Try Again"));
    m_retry->setFont(sizedFont(font(), 16, QFont::Medium));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancelShortcut = new QShortcut(KeyMap::sequence("authCard.cancel"), this);
    for (QWidget* w : {static_cast<QWidget*>(m_symbol), static_cast<QWidget*>(m_title),
                       static_cast<QWidget*>(m_heading)})
        col->addWidget(w, 0, Qt::AlignHCenter);
    col->addLayout(statusRow);
    col->addWidget(m_retry, 0, Qt::AlignHCenter);
    col->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // Read from m_config at the click, so a later setConfig takes effect without connecting
        // again.
        if (m_config.onRetry) m_config.onRetry();
    });
    // Shared by the button and the shortcut, so both do the same.
    const auto cancel = [this] {
        if (m_config.onCancel) m_config.onCancel();
    };
    connect(m_cancel, &QPushButton::clicked, this, cancel);
    connect(m_cancelShortcut, &QShortcut::activated, this, cancel);
    // Brings the widgets into line with a default Config before the view is first shown; all of
    // them must exist by now.
    setConfig({});
}

QString PhoneAuthWaitingView::statusText(State state, Failure failure)
{
    // The failure value counts only in the failed state and is ignored otherwise.
    if (state != State::failed) return tr("Requesting authorization from Safe device…");
    switch (failure) {
    case Failure::denied: return tr("Authorization denied");
    case Failure::timeout: return tr("Timeout waiting for authorization");
    // Leaves the switch for the general text below.
    case Failure::other: break;
    }
    return tr("Authorization failed. Please ensure your Safe device is online.");
}

void PhoneAuthWaitingView::setConfig(Config config)
{
    // The argument is moved from here, so the lines below read m_config.
    m_config = std::move(config);
    const bool failed = m_config.state == State::failed;
    m_symbol->setPixmap(Symbols::pixmap(failed ? Symbols::Kind::phoneSlash : Symbols::Kind::phone, 72,
                                        failed ? QColor(255, 149, 0) : palette().color(QPalette::Highlight)));
    m_title->setVisible(m_config.title.has_value());
    m_title->setText(m_config.title.value_or(QString()));
    m_spinner->setVisible(!failed);
    m_status->setText(statusText(m_config.state, m_config.failure));
    m_status->setStyleSheet(failed ? QStringLiteral("color: orange;") : QStringLiteral("color: palette(mid);"));
    // Retry needs both a failure and a callback; Cancel needs only its callback, so it can be
    // offered during the wait too.
    m_retry->setVisible(failed && bool(m_config.onRetry));
    m_cancel->setVisible(bool(m_config.onCancel));
    // Switched together with the button, so the key is not captured when there is nothing to
    // cancel.
    m_cancelShortcut->setEnabled(bool(m_config.onCancel));
}

bool PhoneAuthWaitingView::spinnerShown() const
{
    // isHidden() reports the widget's own setting. isVisible() would also be false while the whole
    // view is not yet on screen.
    return !m_spinner->isHidden();
}

bool PhoneAuthWaitingView::showsFailureSymbol() const
{
    return m_config.state == State::failed;
}

#include "moc_PhoneAuthWaitingView.cpp"
