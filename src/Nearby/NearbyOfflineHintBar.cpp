/*
 * Shows one of two pages, an offer with a switch or a status line, or collapses to nothing. The
 * view model's change signals connected here lead to refreshView, which reads the offline hint
 * afresh and picks the page. It also runs when the bar is shown, because the watch on the model
 * depends on being on screen. Hiding the bar drops the watch at once.
 */
#include "Nearby/NearbyOfflineHintBar.h"

#include "Nearby/NearbyModeVM.h"
#include "Nearby/NearbyModeViews.h"
#include "Nearby/NearbyStatusLine.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>

NearbyOfflineHintBar::NearbyOfflineHintBar(NearbyModeVM* vm, QWidget* parent) : QWidget(parent), m_vm(vm), m_watch(vm)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    m_offer = makeBar(true);
    m_status = makeBar(false);
    m_pages->addWidget(m_offer);
    m_pages->addWidget(m_status);
    layout->addWidget(m_pages);
    connect(vm, &NearbyModeVM::statusChanged, this, [this] { refreshView(); });
    connect(vm, &NearbyModeVM::isEnabledChanged, this, [this] { refreshView(); });
    connect(vm, &NearbyModeVM::isOfflineChanged, this, [this] { refreshView(); });
    connect(vm, &NearbyModeVM::isLoggedInChanged, this, [this] { refreshView(); });
    refreshView();
}

// Runs once per page: with the switch it fills m_switch, without it m_line. Both pages must exist
// before the first refreshView.
QWidget* NearbyOfflineHintBar::makeBar(bool withSwitch)
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(8);
    QLabel* icon = NearbyModeViews::symbolLabel(QStringLiteral("icloud.slash"), 18, QColor(), bar);
    icon->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* headline = new QLabel(tr("Can't reach the server."), bar);
    headline->setWordWrap(true);
    texts->addWidget(headline);
    if (withSwitch) {
        auto* sub = new QLabel(tr("Use Nearby Mode to send requests to your phone over Bluetooth."), bar);
        sub->setWordWrap(true);
        sub->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(sub);
    } else {
        m_line = new NearbyStatusLine(NearbyStatusLook{}, bar);
        texts->addWidget(m_line);
    }
    row->addLayout(texts, 1);
    row->addSpacing(8);
    if (withSwitch) {
        m_switch = NearbyModeViews::modeSwitch(
            m_vm, NearbyModeViews::glyph(QStringLiteral("iphone.radiowaves.left.and.right")) + QStringLiteral(" ") + tr("Nearby Mode"),
            QStringLiteral("offline-hint-nearby-mode"), bar);
        m_switch->setAccessibleName(tr("Nearby Mode"));  // without the glyph
        row->addWidget(m_switch);
    }
    return bar;
}

void NearbyOfflineHintBar::refreshView()
{
    m_hint = m_vm->offlineHint();
    // Stays empty unless the hint is a status, so a hint that is neither an offer nor a status
    // ends in the branch that hides the pages.
    std::optional<NearbyStatusLook> look;
    if (m_hint.kind == NearbyOfflineHint::Kind::status) look = NearbyStatusRules::look(m_hint.status);
    if (m_hint.kind == NearbyOfflineHint::Kind::offerToggle) {
        m_pages->setCurrentWidget(m_offer);
        m_pages->setVisible(true);
    } else if (look) {
        m_line->setLook(*look);
        m_pages->setCurrentWidget(m_status);
        m_pages->setVisible(true);
    } else {
        m_pages->setVisible(false);
    }
    // The bar itself is not hidden: at height 0 it takes no room but still gets show and hide
    // events. isVisibleTo ignores whether the bar is on screen, so the result is right even before
    // the first show.
    setMaximumHeight(m_pages->isVisibleTo(this) ? QWIDGETSIZE_MAX : 0);
    m_watch.set(m_shown && look.has_value());
}

void NearbyOfflineHintBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Must be set before refreshView, which turns the watch on only for a shown bar.
    m_shown = true;
    refreshView();
}

void NearbyOfflineHintBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    m_watch.set(false);
}

void NearbyOfflineHintBar::paintEvent(QPaintEvent*)
{
    if (!m_pages->isVisibleTo(this)) return;
    QPainter p(this);
    QColor gray(Qt::gray);
    gray.setAlphaF(0.14);
    p.fillRect(rect(), gray);
}

#include "moc_NearbyOfflineHintBar.cpp"
