#include "App/MainWindowView.h"

#include "App/AppState.h"
#include "App/NetworkStatusBar.h"
#include "App/WelcomeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QWidget* placeholder(const QString& title, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* col = new QVBoxLayout(w);
    auto* l = new QLabel(title, w);
    QFont f = l->font();
    f.setPixelSize(22);
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    col->addWidget(l);
    return w;
}

}  // namespace

MainWindowView::MainWindowView(AppState& appState, ConnectionIndicator& indicator, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_vm(new MainWindowVM(appState, this))
{
    setObjectName(QStringLiteral("mainWindowView"));
    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    m_sidebar = new QWidget(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setAutoFillBackground(true);
    QPalette sp = m_sidebar->palette();
    sp.setColor(QPalette::Window, sp.color(QPalette::Base));
    m_sidebar->setPalette(sp);
    m_sidebarLayout = new QVBoxLayout(m_sidebar);
    m_sidebarLayout->setSpacing(6);
    m_statusBar = new NetworkStatusBar(false, indicator, m_sidebar);
    m_sidebarLayout->addWidget(m_statusBar);
    m_sidebarLayout->addStretch(1);
    split->addWidget(m_sidebar);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("contentColumn"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_nearbySlot = new QWidget(content);
    m_nearbySlot->setObjectName(QStringLiteral("nearbyHintSlot"));
    m_nearbySlot->hide();
    col->addWidget(m_nearbySlot);
    m_stack = new QStackedWidget(content);
    col->addWidget(m_stack, 1);
    split->addWidget(content, 1);

    setScreen(ContentScreen::notes, placeholder(tr("Notes"), this));
    setScreen(ContentScreen::passwords, placeholder(tr("Passwords"), this));
    setScreen(ContentScreen::tags, placeholder(tr("Tags"), this));
    setScreen(ContentScreen::settings, placeholder(tr("Settings"), this));
    setScreen(ContentScreen::welcome, new WelcomeView(appState, this));

    connect(m_vm, &MainWindowVM::changed, this, &MainWindowView::refresh);
    connect(&m_appState, &AppState::isAuthenticatedChanged, this, &MainWindowView::refresh);
    refresh();
}

void MainWindowView::setScreen(ContentScreen screen, QWidget* widget)
{
    if (auto it = m_screens.find(screen); it != m_screens.end()) {
        m_stack->removeWidget(it->second);
        it->second->deleteLater();
    }
    m_screens[screen] = widget;
    m_stack->addWidget(widget);
    refresh();
}

QWidget* MainWindowView::screen(ContentScreen screen) const
{
    auto it = m_screens.find(screen);
    return it == m_screens.end() ? nullptr : it->second;
}

QWidget* MainWindowView::currentScreen() const
{
    return m_stack->currentWidget();
}

WelcomeView* MainWindowView::welcomeView() const
{
    return qobject_cast<WelcomeView*>(screen(ContentScreen::welcome));
}

void MainWindowView::refresh()
{
    const bool collapsed = m_vm->isSidebarCollapsed();
    m_sidebar->setFixedWidth(collapsed ? collapsedSidebarWidth : sidebarWidth);
    const int pad = collapsed ? 8 : 12;
    m_sidebarLayout->setContentsMargins(pad, pad, pad, pad);
    m_statusBar->setCollapsed(collapsed);
    if (QWidget* w = screen(m_vm->contentScreen())) m_stack->setCurrentWidget(w);
}

void MainWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared) return;
    m_appeared = true;
    m_vm->appeared();
}
