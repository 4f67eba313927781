#include "Settings/SettingsPages.h"

#include "Settings/SettingsLogs.h"
#include "Settings/SettingsVM.h"
#include "Settings/SettingsWidgets.h"
#include "Settings/ShortcutSheets.h"
#include "Tabs/TabLook.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// One group of shortcuts on a rounded card: the title, then one row of keycaps and a
// description per chord.
class ShortcutCard final : public QFrame {
public:
    ShortcutCard(const ShortcutGroup& group, QWidget* parent) : QFrame(parent)
    {
        setAccessibleName(group.title);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(14, 10, 14, 10);
        col->setSpacing(8);
        auto* title = new QLabel(group.title, this);
        QFont tf = title->font();
        tf.setBold(true);
        title->setFont(tf);
        title->setForegroundRole(QPalette::PlaceholderText);
        col->addWidget(title);
        for (const ShortcutRow& r : group.rows) {
            // Where the card is narrow the words go under the keys.
            auto* line = new SettingsWidgets::WrapRow(this, 8);
            line->setTrailFollows();
            QHBoxLayout* row = line->lead();
            auto* strip = new QHBoxLayout;
            strip->setSpacing(3);
            for (const QString& token : ShortcutSheets::keyTokens(r.keys)) {
                auto* cap = new QLabel(token, line);
                cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
                if (token == u"/") {
                    cap->setForegroundRole(QPalette::PlaceholderText);
                } else {
                    cap->setStyleSheet(QStringLiteral("QLabel{background:palette(highlight);color:palette(highlighted-text);"
                                                      "border-radius:5px;padding:3px 6px;font-weight:600}"));
                }
                strip->addWidget(cap);
            }
            row->addLayout(strip);
            row->setAlignment(strip, Qt::AlignVCenter);
            row->addStretch(1);
            auto* what = new QLabel(r.description, line);
            // A narrow window shrinks the cards of both columns: the keys stay whole, the words go
            // under them and wrap.
            what->setWordWrap(true);
            what->setAccessibleName(r.description);
            what->setAccessibleDescription(r.keys);
            line->trail()->addWidget(what, 1);
            col->addWidget(line);
        }
        col->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        QColor c = palette().color(QPalette::Button);
        c.setAlphaF(0.5);
        p.fillPath(path, c);
    }
};

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace

SettingsShortcutsPage::SettingsShortcutsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsShortcutsPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(12);
    bool first = true;
    for (const ShortcutSheet& sheet : ShortcutSheets::sheets()) {
        if (!first) col->addSpacing(8);
        first = false;
        col->addWidget(heading(sheet.heading, this));
        auto* grid = new QGridLayout;
        grid->setSpacing(12);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        for (int i = 0; i < sheet.groups.size(); ++i) grid->addWidget(new ShortcutCard(sheet.groups[i], this), i / 2, i % 2);
        col->addLayout(grid);
    }
    col->addStretch(1);
}

SettingsLogsPage::SettingsLogsPage(SettingsVM& vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("settingsLogsPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(8);
    // Where the page is narrow the buttons take a line of their own under the title.
    auto* header = new SettingsWidgets::WrapRow(this, 6);
    header->setObjectName(QStringLiteral("logsHeader"));
    QHBoxLayout* head = header->lead();
    head->addWidget(heading(tr("Logs"), this));
    m_count = new QLabel(this);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    head->addWidget(m_count);
    head->addStretch(1);
    head = header->trail();
    m_copy = new QPushButton(tr("Copy All"), this);
    m_copy->setAccessibleName(tr("Copy All"));
    connect(m_copy, &QPushButton::clicked, this, [this] { m_vm.copyAllLogs(); });
    head->addWidget(m_copy);
    m_send = new QPushButton(this);
    m_send->setMinimumWidth(56);
    m_send->setAccessibleName(tr("Send debug logs"));
    m_send->setToolTip(tr("Send debug logs"));
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_confirm) return;
        m_confirm = new QMessageBox(QMessageBox::Question, tr("Send recent logs?"), m_vm.sendLogsMessage(),
                                    QMessageBox::NoButton, this);
        QPushButton* send = m_confirm->addButton(tr("Send"), QMessageBox::AcceptRole);
        QPushButton* privacy = m_confirm->addButton(tr("Privacy Policy"), QMessageBox::HelpRole);
        m_confirm->addButton(QMessageBox::Cancel);
        m_confirm->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_confirm, &QMessageBox::buttonClicked, this, [this, send, privacy](QAbstractButton* b) {
            if (b == send) {
                auto task = m_vm.sendLogs();  // runs on its own
            } else if (b == privacy) {
                m_vm.openPrivacyPolicy();
            }
        });
        m_confirm->open();
    });
    auto* cluster = new QHBoxLayout;
    cluster->setSpacing(6);
    cluster->addWidget(m_send);
    m_result = new SymbolLabel(QString(), resultSymbolSize, this);
    m_result->setAccessibleName(tr("Send result"));
    cluster->addWidget(m_result);
    head->addLayout(cluster);
    head->addSpacing(8);
    m_clear = new QPushButton(tr("Clear"), this);
    m_clear->setAccessibleName(tr("Clear"));
    connect(m_clear, &QPushButton::clicked, this, [this] { m_vm.clearLogs(); });
    head->addWidget(m_clear);
    col->addWidget(header);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setUndoRedoEnabled(false);  // the text grows by edits for the window's life: keep no history
    m_text->setMinimumHeight(300);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setAccessibleName(tr("Recent logs"));
    col->addWidget(m_text, 1);
    m_empty = new QLabel(tr("No logs yet. Logs are recorded during operations."), this);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    col->addWidget(m_empty);
    connect(&vm, &SettingsVM::changed, this, &SettingsLogsPage::refresh);
    fixHeaderWidths();
    refresh();
}

void SettingsLogsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void SettingsLogsPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fixHeaderWidths();
}

void SettingsLogsPage::fixHeaderWidths()
{
    // The widest text each can show: the send button's label and the result line, so that a send,
    // its countdown or its outcome never pushes Copy All or Clear aside.
    const QString saved = m_send->text();
    const bool savedSymbol = !m_send->icon().isNull();
    int send = 56;
    for (const QString& label : {QString(), tr("Sending…"), tr("%1s").arg(888)}) {
        showSend(label);
        send = std::max(send, m_send->sizeHint().width());
    }
    showSend(savedSymbol ? QString() : saved);
    m_send->setFixedWidth(send);
    QFont bold = m_result->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // The failure's text follows its drawn mark.
    const int result = std::max(fm.horizontalAdvance(tr("Failed to send debug logs")) + resultSymbolSize + 4,
                                fm.horizontalAdvance(tr("Sent") + QStringLiteral(": ") + QStringLiteral("8").repeated(12)));
    m_result->setFixedWidth(result + 4);
}

void SettingsLogsPage::showSend(const QString& state)
{
    // Ready to send: the paper plane drawn before "Send", not a glyph a font may lack; a send
    // under way or the countdown: their words alone.
    if (state.isEmpty())
        TabLook::setSymbol(m_send, QStringLiteral("paperplane"), tr("Send"), 14);
    else
        TabLook::setSymbol(m_send, QString(), state);
}

void SettingsLogsPage::syncText()
{
    const QList<SettingsLogs::Line> logs = m_vm.logLines();
    QTextDocument* doc = m_text->document();
    const auto rebuild = [&] {
        m_shownIds.clear();
        m_shownLengths.clear();
        for (const SettingsLogs::Line& l : logs) {
            m_shownIds.append(l.id);
            m_shownLengths.append(l.text.size());
        }
        m_text->setPlainText(SettingsLogs::joined(logs));
    };
    // Where the list's oldest entry stands among those shown; the ones before it were dropped.
    const qsizetype dropped = logs.isEmpty() ? m_shownIds.size() : m_shownIds.indexOf(logs.first().id);
    if (dropped < 0 || dropped == m_shownIds.size() || logs.size() < m_shownIds.size() - dropped) {
        if (!(logs.isEmpty() && m_shownIds.isEmpty())) rebuild();
        return;
    }
    const qsizetype kept = m_shownIds.size() - dropped;
    for (qsizetype i = 0; i < kept; ++i) {
        if (logs[i].id != m_shownIds[dropped + i]) {
            rebuild();
            return;
        }
    }
    if (dropped == 0 && kept == logs.size()) return;
    // Two separate edits, each relaid out on its own: one edit block would merge them into a
    // change that spans the whole text.
    QTextCursor cursor(doc);
    if (dropped > 0) {
        // The oldest entries are at the end, each after a line break.
        qsizetype cut = 0;
        for (qsizetype i = 0; i < dropped; ++i) cut += m_shownLengths[i] + 1;
        const int end = doc->characterCount() - 1;
        cursor.setPosition(std::max(0, end - int(cut)));
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_shownIds.remove(0, dropped);
        m_shownLengths.remove(0, dropped);
    }
    if (kept < logs.size()) {
        const QList<SettingsLogs::Line> added = logs.mid(kept);
        cursor.setPosition(0);
        cursor.insertText(SettingsLogs::joined(added) + QStringLiteral("\n"));
        for (const SettingsLogs::Line& l : added) {
            m_shownIds.append(l.id);
            m_shownLengths.append(l.text.size());
        }
    }
    // A message whose line breaks the editor counts otherwise (a carriage return) could leave the
    // lengths off: then the text is rebuilt once.
    qsizetype total = m_shownIds.isEmpty() ? 0 : m_shownIds.size() - 1;
    for (qsizetype n : m_shownLengths) total += n;
    if (doc->characterCount() - 1 != total) rebuild();
}

void SettingsLogsPage::refresh()
{
    // Nothing is kept up to date while the page is not shown; showing it catches up.
    if (!isVisible()) return;
    const int n = m_vm.logCount();
    m_count->setText(tr("(%1)").arg(n));
    syncText();
    m_empty->setVisible(n == 0);
    if (m_vm.isSendingLogs())
        showSend(tr("Sending…"));
    else if (m_vm.logCooldown() < 1)
        showSend(QString());
    else
        showSend(tr("%1s").arg(m_vm.logCooldown()));
    const bool canSend = m_vm.canSendLogs();
    // A disabled control hands the keyboard to the next one, which here is "Clear": a Space or
    // Return meant for Send would then wipe the log. The read-only text takes it instead.
    if (!canSend && window()->focusWidget() == m_send) m_text->setFocus(Qt::OtherFocusReason);
    m_send->setEnabled(canSend);
    m_result->setSymbol(!m_vm.sentLogCode() && m_vm.sendLogsFailed() ? QStringLiteral("exclamationmark.triangle") : QString());
    if (m_vm.sentLogCode()) {
        m_result->setText(tr("Sent") + QStringLiteral(": ") + *m_vm.sentLogCode());
        m_result->setStyleSheet(QStringLiteral("QLabel{color:#2f9e44;font-weight:bold}"));
    } else if (m_vm.sendLogsFailed()) {
        m_result->setText(tr("Failed to send debug logs"));
        m_result->setStyleSheet(QStringLiteral("QLabel{color:#e03131;font-weight:bold}"));
    } else {
        m_result->clear();
    }
    m_result->setAccessibleDescription(m_result->text());
}

#include "moc_SettingsPages.cpp"
