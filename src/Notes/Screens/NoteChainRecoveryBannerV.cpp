#include "Notes/Screens/NoteChainRecoveryBannerV.h"

#include "Tabs/TabLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

NoteChainRecoveryBannerV::NoteChainRecoveryBannerV(std::function<void()> onSaveCopy, std::function<void()> onDiscard,
                                                   QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("noteChainRecoveryBanner"));
    setAccessibleName(tr("Server history"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 10, 20, 10);
    col->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, this);
    symbol->setColor(TabLook::orange());
    symbol->setFixedSize(16, 16);
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_message = new QLabel(
        tr("This note's server history is beyond the retention window, so it can't be merged automatically"), this);
    m_message->setWordWrap(true);
    m_message->setFont(TabLook::font(this, 12));
    row->addWidget(m_message, 1);
    col->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_saveCopy = new QPushButton(tr("Save as conflict copy"), this);
    m_saveCopy->setObjectName(QStringLiteral("saveConflictCopyButton"));
    m_saveCopy->setAccessibleName(m_saveCopy->text());
    connect(m_saveCopy, &QPushButton::clicked, this, [f = std::move(onSaveCopy)] { f(); });
    buttons->addWidget(m_saveCopy);
    m_discard = new QPushButton(this);
    m_discard->setObjectName(QStringLiteral("discardDraftButton"));
    connect(m_discard, &QPushButton::clicked, this, [f = std::move(onDiscard)] { f(); });
    buttons->addWidget(m_discard);
    buttons->addStretch(1);
    col->addLayout(buttons);
    setState(NoteChainRecoveryState{});
}

void NoteChainRecoveryBannerV::setState(const NoteChainRecoveryState& state)
{
    m_discard->setText(state.discardArmed ? tr("Confirm discard") : tr("Discard draft and load remote"));
    m_discard->setAccessibleName(m_discard->text());
    QPalette p = palette();
    if (state.discardArmed) p.setColor(QPalette::ButtonText, TabLook::red());
    m_discard->setPalette(p);
    m_saveCopy->setEnabled(!state.isBusy);
    m_discard->setEnabled(!state.isBusy);
}

void NoteChainRecoveryBannerV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), TabLook::withAlpha(TabLook::orange(), 0.12));
}

#include "moc_NoteChainRecoveryBannerV.cpp"
