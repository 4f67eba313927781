#include "Support/HideScrollBg.h"
#include "Support/TixVM.h"
#include "Support/TixViews.h"
#include "Tabs/TabLook.h"

#include "Platform/KeyMap.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>

TixNewV::TixNewV(TixVM& vm, std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_closeFn(std::move(close))
{
    setObjectName(QStringLiteral("tixNew"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(12, 8, 12, 8);
    m_close = new QPushButton(tr("Close"), this);
    m_close->setFlat(true);
    m_close->setAccessibleName(tr("Close"));
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_closeFn) m_closeFn();
    });
    head->addWidget(m_close);
    head->addStretch(1);
    auto* title = new QLabel(tr("New Feedback"), this);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    head->addWidget(title);
    head->addStretch(1);
    m_send = new QPushButton(this);
    TabLook::setSymbolFace(m_send, QStringLiteral("⬆"), 22, QPalette::Highlight);
    m_send->setAccessibleName(tr("Send"));
    m_send->setToolTip(tr("Send"));
    connect(m_send, &QPushButton::clicked, this, &TixNewV::submit);
    head->addWidget(m_send);
    col->addLayout(head);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    col->addWidget(line);

    auto* form = new QVBoxLayout;
    form->setContentsMargins(16, 16, 16, 16);
    form->setSpacing(12);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (const TixLook::Category& c : TixLook::categories()) {
        auto* chip = new QPushButton(this);
        if (c.symbol.isEmpty()) chip->setText(c.face + u' ' + c.label);
        else TabLook::setSymbol(chip, c.symbol, c.label, 14);
        chip->setCheckable(true);
        chip->setAccessibleName(c.label);
        chip->setProperty("catKey", c.key);
        connect(chip, &QPushButton::clicked, this, [this, key = c.key] { m_vm.setCat(key); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    chips->addStretch(1);
    form->addLayout(chips);
    m_title = new QLineEdit(this);
    m_title->setPlaceholderText(tr("Title"));
    m_title->setAccessibleName(tr("Title"));
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& t) { m_vm.setTitle(t); });
    form->addWidget(m_title);
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    m_content = new QPlainTextEdit(box);
    m_content->setAccessibleName(tr("Detailed description"));
    m_content->setTabChangesFocus(true);
    hideScrollBg(m_content);
    m_contentPlaceholder = new QLabel(tr("Detailed description"), box);
    m_contentPlaceholder->setForegroundRole(QPalette::PlaceholderText);
    m_contentPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_contentPlaceholder->setContentsMargins(6, 4, 0, 0);
    grid->addWidget(m_content, 0, 0);
    grid->addWidget(m_contentPlaceholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
        if (m_content->toPlainText() != m_vm.content()) m_vm.setContent(m_content->toPlainText());
    });
    form->addWidget(box, 1);
    // The send shortcut, under the description on the trailing side.
    m_hint = new QLabel(KeyMap::hint(KeyMap::foldedSequence({KeyMap::Command, Qt::Key_Return})), this);
    m_hint->setObjectName(QStringLiteral("tixNewShortcutHint"));
    m_hint->setAccessibleName(tr("Send shortcut"));
    m_hint->setAccessibleDescription(m_hint->text());
    QFont hf = m_hint->font();
    hf.setPointSizeF(hf.pointSizeF() * 11.0 / 13.0);
    m_hint->setFont(hf);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    m_hint->setStyleSheet(QStringLiteral("QLabel{background:rgba(128,128,128,26);border-radius:4px;padding:1px 5px}"));
    form->addWidget(m_hint, 0, Qt::AlignRight);
    col->addLayout(form, 1);

    // Command-Return submits from anywhere in the form; Escape closes it.
    auto* submitKey = new QShortcut(KeyMap::foldedSequence({KeyMap::Command, Qt::Key_Return}), this);
    submitKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(submitKey, &QShortcut::activated, this, &TixNewV::submit);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_closeFn) m_closeFn();
    });

    for (auto sig : {&TixVM::catChanged, &TixVM::titleChanged, &TixVM::contentChanged, &TixVM::isSubmittingChanged})
        connect(&vm, sig, this, &TixNewV::refresh);
    connect(&vm, &TixVM::showSuccessChanged, this, [this] {
        if (!m_vm.showSuccess()) return;
        m_vm.setShowSuccess(false);
        if (m_closeFn) m_closeFn();
    });
    refresh();
}

TixNewV::~TixNewV()
{
    // A submission still running when the form goes no longer changes anything.
    m_vm.resetSubmission();
}

bool TixNewV::canSubmit() const
{
    return !m_vm.title().trimmed().isEmpty() && !m_vm.content().trimmed().isEmpty() && !m_vm.isSubmitting();
}

QPushButton* TixNewV::chip(const QString& key) const
{
    for (QPushButton* c : m_chips)
        if (c->property("catKey").toString() == key) return c;
    return nullptr;
}

void TixNewV::refresh()
{
    for (QPushButton* c : m_chips) c->setChecked(c->property("catKey").toString() == m_vm.cat());
    if (m_title->text() != m_vm.title()) m_title->setText(m_vm.title());
    if (m_content->toPlainText() != m_vm.content()) m_content->setPlainText(m_vm.content());
    m_contentPlaceholder->setVisible(m_vm.content().isEmpty());
    m_send->setEnabled(canSubmit());
    TabLook::setSymbolFace(m_send, m_vm.isSubmitting() ? QStringLiteral("…") : QStringLiteral("⬆"), 22, QPalette::Highlight);
}

void TixNewV::submit()
{
    if (!canSubmit()) return;
    auto task = m_vm.submit();  // runs on its own
}
