/*
 * Shows a stack of two layers, a fixed welcome column and a pairing screen made on demand, and
 * keeps them in step with the application state. The pairing button changes no widget itself: it
 * sets a flag in the state, and the state's change signal leads to refresh(), which adds or
 * removes the pairing layer. Deleting local data first passes through a confirmation that does not
 * block. The maker's label belongs to neither layer, so it is placed by hand.
 */
#include "App/WelcomeView.h"

#include "Tabs/TabLook.h"
#include "App/AppState.h"
#include "App/PairingView.h"
#include "App/Symbols.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

QLabel* centred(const QString& text, int px, QWidget* parent, QFont::Weight w = QFont::Normal)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(w);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

}  // namespace

WelcomeView::WelcomeView(AppState& appState, QWidget* parent) : QWidget(parent), m_appState(appState)
{
    setObjectName(QStringLiteral("welcomeView"));
    m_stack = new QStackedLayout(this);
    m_column = new QWidget(this);
    auto* col = new QVBoxLayout(m_column);
    col->setSpacing(30);
    col->setAlignment(Qt::AlignCenter);
    auto* shield = new QLabel(m_column);
    shield->setAlignment(Qt::AlignCenter);
    shield->setPixmap(Symbols::pixmap(Symbols::Kind::shield, 80, QColor(0, 122, 255)));
    col->addWidget(shield);
    QLabel* title = centred(tr("Welcome to Mirvanta"), 30, m_column, QFont::Bold);
    // centred() turns wrapping on; the title turns it off again to stay on one line.
    title->setWordWrap(false);
    col->addWidget(title);
    auto* sub = centred(tr("Secure your data"), 20, m_column);
    sub->setStyleSheet(QStringLiteral("color: palette(mid);"));
    col->addWidget(sub);

    m_warning = new QWidget(m_column);
    m_warning->setObjectName(QStringLiteral("storageWarning"));
    // Bounds the wrapped message, which then breaks into lines instead of widening the column.
    m_warning->setMaximumWidth(420);
    auto* w = new QVBoxLayout(m_warning);
    w->setSpacing(12);
    // The warning sign is drawn above the message rather than taken from a font that may lack it.
    auto* warnSign = new SymbolView(QStringLiteral("exclamationmark.triangle"), 24, m_warning);
    warnSign->setObjectName(QStringLiteral("storageWarningSign"));
    warnSign->setColor(Qt::red);
    w->addWidget(warnSign, 0, Qt::AlignHCenter);
    auto* warnText = centred(tr("Secure storage is unavailable. Restart Mirvanta; if the problem persists, delete this computer's local data and pair again."),
                             13, m_warning);
    warnText->setStyleSheet(QStringLiteral("color: red;"));
    w->addWidget(warnText);
    m_delete = new QPushButton(tr("Delete Local Data"), m_warning);
    w->addWidget(m_delete, 0, Qt::AlignHCenter);
    col->addWidget(m_warning, 0, Qt::AlignHCenter);

    auto* pairBlock = new QVBoxLayout();
    pairBlock->setSpacing(15);
    m_pair = new QPushButton(tr("Pair with Mobile Device"), m_column);
    m_pair->setObjectName(QStringLiteral("pairButton"));
    QFont pf = m_pair->font();
    pf.setPixelSize(16);
    pf.setWeight(QFont::Medium);
    m_pair->setFont(pf);
    m_pair->setMinimumWidth(300);
    m_pair->setDefault(true);
    m_pair->setCursor(Qt::PointingHandCursor);
    pairBlock->addWidget(m_pair, 0, Qt::AlignHCenter);
    auto* caption = centred(tr("Scan QR code from your mobile device to get started"), 11, m_column);
    caption->setStyleSheet(QStringLiteral("color: palette(mid);"));
    pairBlock->addWidget(caption);
    col->addLayout(pairBlock);
    // The first widget added to a stacked layout becomes its current one, so the column shows
    // until pairing is asked for.
    m_stack->addWidget(m_column);

    // The maker's name stays in the bottom right corner over both layers.
    m_maker = new QLabel(makerName, this);
    QFont mf = m_maker->font();
    mf.setPixelSize(12);
    m_maker->setFont(mf);
    // An alpha of 204 out of 255 is 80 % opaque.
    m_maker->setStyleSheet(QStringLiteral("color: rgba(128,128,128,204);"));
    // No layout manages this label, so it must take its size from its text here; placeMaker()
    // counts on that width and height.
    m_maker->adjustSize();

    connect(m_pair, &QPushButton::clicked, this, [this] { m_appState.setShowPairingView(true); });
    connect(m_delete, &QPushButton::clicked, this, &WelcomeView::askDelete);
    connect(&m_appState, &AppState::showPairingViewChanged, this, &WelcomeView::refresh);
    connect(&m_appState, &AppState::secureStorageUnavailableChanged, this, &WelcomeView::refresh);
    // The signals tell only of later changes, so the state as it stands now is applied once by
    // hand. The widgets refresh() touches must all exist by this point.
    refresh();
}

// Compares the wanted state with m_pairing, so it can run on either signal and as often as it
// likes: when the two agree, an open pairing screen is kept and not rebuilt.
void WelcomeView::refresh()
{
    const bool unavailable = m_appState.secureStorageUnavailable();
    m_warning->setVisible(unavailable);
    m_pair->setEnabled(!unavailable);
    if (m_appState.showPairingView() && !m_pairing) {
        // A fresh screen (and view model) every time pairing is shown.
        m_pairing = new PairingView(m_appState, [this] { m_appState.setShowPairingView(false); }, this);
        m_stack->addWidget(m_pairing);
        m_stack->setCurrentWidget(m_pairing);
    } else if (!m_appState.showPairingView() && m_pairing) {
        // The column becomes current before the pairing screen leaves the stack, so there is
        // always a layer to show.
        m_stack->setCurrentWidget(m_column);
        m_stack->removeWidget(m_pairing);
        // Leaving the layout does not end the widget: it is still a child of this view and would
        // stay visible until its deletion.
        m_pairing->hide();
        // Deleted later, because this may run inside the screen's own callback, which clears the
        // flag and so leads back here.
        m_pairing->deleteLater();
        m_pairing = nullptr;
    }
    placeMaker();
}

void WelcomeView::askDelete()
{
    // One question at a time: while a box is open, another request does nothing.
    if (m_confirm) return;
    m_confirm = new QMessageBox(QMessageBox::Warning, tr("Delete Local Data"),
                                tr("This removes this computer's pairing and cached data. Your items remain on your Safe — pair again to restore access."),
                                QMessageBox::NoButton, this);
    QPushButton* del = m_confirm->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    m_confirm->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(m_confirm, &QMessageBox::finished, this, [this, del] {
        // The clicked button is compared, not the result code, which for buttons added by hand is
        // no fixed value. Escape or closing the box does not match "Delete" and so deletes
        // nothing.
        const bool confirmed = m_confirm->clickedButton() == static_cast<QAbstractButton*>(del);
        m_confirm->deleteLater();
        // Cleared before the state is called, so that whatever the deletion sets off finds no
        // confirmation open.
        m_confirm = nullptr;
        if (confirmed) m_appState.deleteLocalDataAndRepair();
    });
    // Returns at once; the answer arrives in the handler above.
    m_confirm->open();
}

void WelcomeView::placeMaker()
{
    // Keeps 20 pixels from the right and bottom edges: in a view of 800 by 600, a label of 40 by
    // 15 goes to 740, 565.
    m_maker->move(width() - m_maker->width() - 20, height() - m_maker->height() - 20);
    // A layer made current later would otherwise cover the label.
    m_maker->raise();
}

void WelcomeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeMaker();
}

#include "moc_WelcomeView.cpp"
