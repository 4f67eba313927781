/*
 * Shows the support tickets: a header over a stack that holds the loading note, the list, the
 * empty state, the unconfigured notice and, while open, the new-ticket form or a single ticket.
 * m_showNew and m_selected give the mode; refresh() turns the mode and the view model's state into
 * the visible page and discards the form or ticket page once its mode has ended. User actions
 * change those two members and then call refresh(), while signals of the view model lead to
 * rebuildRows() or refresh(). Showing the widget starts a list load; hiding it drops running work
 * but keeps the mode.
 */
#include "Support/SupportJson.h"
#include "Support/TixTime.h"
#include "Support/TixVM.h"
#include "Support/TixViews.h"
#include "Tabs/TabLook.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

TixInlineV::TixInlineV(TixVM& vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("tixInline"));
    setAccessibleName(tr("Feedback"));
    auto* col = new QVBoxLayout(this);
    // One pixel stays free on each side for the outline that paintEvent() draws; children laid
    // over it would hide it.
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* head = new QHBoxLayout(header);
    head->setContentsMargins(12, 10, 12, 10);
    m_back = new QPushButton(tr("‹ Feedback"), header);
    m_back->setFlat(true);
    m_back->setAccessibleName(tr("Back to Feedback"));
    m_back->setForegroundRole(QPalette::Highlight);
    connect(m_back, &QPushButton::clicked, this, &TixInlineV::back);
    head->addWidget(m_back);
    m_title = new QLabel(tr("Feedback"), header);
    QFont tf = m_title->font();
    tf.setBold(true);
    m_title->setFont(tf);
    head->addWidget(m_title);
    head->addStretch(1);
    m_newButton = new QToolButton(header);
    TabLook::setSymbolFace(m_newButton, QStringLiteral("✎"));
    m_newButton->setAutoRaise(true);
    m_newButton->setAccessibleName(tr("New Feedback"));
    m_newButton->setToolTip(tr("New Feedback"));
    connect(m_newButton, &QToolButton::clicked, this, &TixInlineV::openForm);
    head->addWidget(m_newButton);
    col->addWidget(header);

    m_stack = new QStackedWidget(this);
    m_loading = new QLabel(tr("Loading…"), m_stack);
    static_cast<QLabel*>(m_loading)->setAlignment(Qt::AlignCenter);
    m_loading->setAccessibleName(tr("Loading"));
    m_stack->addWidget(m_loading);
    m_list = new QScrollArea(m_stack);
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAccessibleName(tr("Tickets"));
    m_stack->addWidget(m_list);
    m_empty = new QWidget(m_stack);
    auto* ecol = new QVBoxLayout(m_empty);
    ecol->addStretch(1);
    // Drawn in the text colour of the appearance, not a glyph a font may lack.
    auto* envelope = new SymbolView(QStringLiteral("envelope"), 36, m_empty);
    envelope->setObjectName(QStringLiteral("tix.emptySymbol"));
    envelope->setColorRole(QPalette::WindowText);
    ecol->addWidget(envelope, 0, Qt::AlignCenter);
    auto* none = new QLabel(tr("No feedback yet"), m_empty);
    none->setAlignment(Qt::AlignCenter);
    none->setForegroundRole(QPalette::PlaceholderText);
    ecol->addWidget(none);
    m_emptyNew = new QPushButton(tr("New Feedback"), m_empty);
    m_emptyNew->setDefault(true);
    m_emptyNew->setAccessibleName(tr("New Feedback"));
    connect(m_emptyNew, &QPushButton::clicked, this, &TixInlineV::openForm);
    ecol->addWidget(m_emptyNew, 0, Qt::AlignCenter);
    ecol->addStretch(1);
    m_stack->addWidget(m_empty);
    auto* unconfigured = new QLabel(tr("No support service is configured for this installation, so tickets cannot be "
                                       "sent from here."),
                                    m_stack);
    unconfigured->setObjectName(QStringLiteral("tixUnconfigured"));
    unconfigured->setWordWrap(true);
    unconfigured->setAlignment(Qt::AlignCenter);
    unconfigured->setForegroundRole(QPalette::PlaceholderText);
    unconfigured->setContentsMargins(24, 24, 24, 24);
    m_unconfigured = unconfigured;
    m_stack->addWidget(m_unconfigured);
    col->addWidget(m_stack, 1);

    connect(&vm, &TixVM::itemsChanged, this, &TixInlineV::rebuildRows);
    connect(&vm, &TixVM::isLoadingChanged, this, &TixInlineV::refresh);
    // Another account's session: neither the open ticket nor the form of the last one stays.
    connect(&vm, &TixVM::wasReset, this, [this] {
        // m_showNew has to fall before back() runs, because back() ends in refresh() and leaves
        // m_showNew alone; the other way round the form would stay on screen.
        m_showNew = false;
        back();
    });
    rebuildRows();
}

TixInlineV::~TixInlineV()
{
    // The loads run in the view model and do not end with this widget; a cancelled token makes
    // them drop their result instead of applying it.
    m_listToken.cancel();
    m_detailToken.cancel();
}

TixInlineV::Mode TixInlineV::mode() const
{
    if (m_showNew) return Mode::newTicket;
    if (m_selected) return Mode::ticket;
    return Mode::list;
}

QWidget* TixInlineV::body() const
{
    return m_stack->currentWidget();
}

void TixInlineV::rebuildRows()
{
    // Builds a whole new row container instead of updating the old one. setWidget() below deletes
    // the previous container with its buttons, so m_rows is emptied first and holds only rows of
    // the current build.
    auto* rows = new QWidget;
    auto* rcol = new QVBoxLayout(rows);
    rcol->setContentsMargins(0, 4, 0, 4);
    rcol->setSpacing(1);
    m_rows.clear();
    for (const TixItem& item : m_vm.items()) {
        auto* row = new QPushButton(rows);
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setAccessibleName(item.title);
        row->setAccessibleDescription(TixLook::statusLabel(item.status) + QStringLiteral(", ") + fmtTime(item.tsM));
        row->setProperty("tixUuid", item.uuid);
        auto* lay = new QHBoxLayout(row);
        lay->setContentsMargins(12, 10, 12, 10);
        lay->setSpacing(10);
        auto* dot = new QLabel(row);
        dot->setFixedSize(8, 8);
        dot->setObjectName(QStringLiteral("statusDot"));
        dot->setStyleSheet(QStringLiteral("QLabel{background:%1;border-radius:4px}").arg(TixLook::statusColor(item.status).name()));
        lay->addWidget(dot);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(row);
        // Titles are shown as plain text, so markup in one appears literally. Past 420 pixels a
        // title is elided; the accessible name above keeps it whole.
        title->setTextFormat(Qt::PlainText);
        title->setText(title->fontMetrics().elidedText(item.title, Qt::ElideRight, 420));
        texts->addWidget(title);
        auto* time = new QLabel(fmtTime(item.tsM), row);
        time->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(time);
        lay->addLayout(texts);
        lay->addStretch(1);
        auto* chevron = new QLabel(QStringLiteral("›"), row);
        chevron->setForegroundRole(QPalette::PlaceholderText);
        lay->addWidget(chevron);
        row->setMinimumHeight(52);
        // Copied for the lambda, because item is only a loop reference and the click comes much
        // later.
        const QString uuid = item.uuid;
        connect(row, &QPushButton::clicked, this, [this, uuid] { select(uuid); });
        rcol->addWidget(row);
        m_rows.append(row);
    }
    rcol->addStretch(1);
    m_list->setWidget(rows);
    refresh();
}

void TixInlineV::refresh()
{
    const Mode mode = this->mode();
    m_back->setVisible(mode == Mode::ticket);
    m_title->setVisible(mode != Mode::ticket);
    m_newButton->setVisible(mode != Mode::ticket && m_vm.isServiceConfigured());
    // The missing service outranks the mode. The loading page appears in list mode only, so a list
    // reload does not cover an open form or ticket.
    if (!m_vm.isServiceConfigured()) {
        m_stack->setCurrentWidget(m_unconfigured);
    } else if (mode == Mode::newTicket) {
        if (!m_form) {
            m_form = new TixNewV(m_vm, [this] {
                m_showNew = false;
                refresh();
            }, m_stack);
            m_stack->addWidget(m_form);
        }
        m_stack->setCurrentWidget(m_form);
    } else if (mode == Mode::ticket) {
        m_stack->setCurrentWidget(m_detail);
    } else if (m_vm.isLoading()) {
        m_stack->setCurrentWidget(m_loading);
    } else {
        m_stack->setCurrentWidget(m_vm.items().isEmpty() ? m_empty : static_cast<QWidget*>(m_list));
    }
    // Removal comes after the new page is current, since taking the current page out would make
    // the stack pick another by itself. deleteLater() is needed because the form's close callback
    // can lead here while a slot of that same form is still running.
    if (mode != Mode::newTicket && m_form) {
        m_stack->removeWidget(m_form);
        m_form->deleteLater();
        m_form = nullptr;
    }
    if (mode != Mode::ticket && m_detail) {
        m_stack->removeWidget(m_detail);
        m_detail->deleteLater();
        m_detail = nullptr;
    }
}

void TixInlineV::select(const QString& uuid)
{
    // beginDetail() goes first: it empties the old ticket and raises the loading flag before the
    // new page is built on the view model.
    m_vm.beginDetail(uuid);
    m_selected = uuid;
    if (m_detail) {
        m_stack->removeWidget(m_detail);
        m_detail->deleteLater();
    }
    m_detail = new TixDetailV(m_vm, uuid, m_stack);
    m_stack->addWidget(m_detail);
    refresh();
    m_detailToken.cancel();
    m_detailToken = CancelToken();
    // beginDetail() has just cleared the detail, so current is normally empty here. An id that
    // does not parse is empty as well, the two compare equal and no load starts; a valid id
    // differs and goes on to loadDetail().
    const auto current = m_vm.detail() ? parseUuidText(m_vm.detail()->uuid) : std::nullopt;
    if (current == parseUuidText(uuid)) return;
    auto task = m_vm.loadDetail(uuid, m_detailToken);  // runs on its own
}

void TixInlineV::openForm()
{
    m_vm.clearDetail();
    m_showNew = true;
    refresh();
}

void TixInlineV::back()
{
    m_detailToken.cancel();
    m_vm.clearDetail();
    m_selected.reset();
    refresh();
}

void TixInlineV::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_listToken.cancel();
    m_listToken = CancelToken();
    auto task = m_vm.loadList(m_listToken);  // runs on its own
    // Back on screen with a ticket open: its conversation is loaded again when it is gone.
    if (m_selected) select(*m_selected);
    refresh();
}

void TixInlineV::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // m_selected and m_showNew are kept, so the widget returns in the same mode. A running detail
    // load is dropped through the new generation that clearDetail() sets, not through its token.
    m_listToken.cancel();
    m_vm.clearDetail();
    m_vm.resetSubmission();
}

void TixInlineV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel inward centres the one-pixel pen on whole pixels: at width 100 the path runs
    // from 0.5 to 99.5, and the line covers 0 to 1 and 99 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, palette().color(QPalette::Base));
    QColor outline(Qt::gray);
    outline.setAlphaF(0.2);
    p.setPen(QPen(outline, 1));
    p.drawPath(path);
}
