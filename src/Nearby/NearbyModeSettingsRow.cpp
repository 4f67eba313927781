/*
 * Lays out the settings row and keeps it in step with the view model. A click on the switch goes
 * to the model, and the model's statusChanged comes back to refreshView, which fills or hides the
 * status line. The show and hide events register the row as a watcher, which the model needs to
 * keep polling. The background is painted by hand, so the switch's colours are fitted to it again
 * whenever the palette changes.
 */
#include "Nearby/NearbyModeSettingsRow.h"

#include "Nearby/NearbyModeVM.h"
#include "Nearby/NearbyModeViews.h"
#include "Nearby/NearbyStatusLine.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

NearbyModeSettingsRow::NearbyModeSettingsRow(NearbyModeVM* vm, QWidget* parent) : QWidget(parent), m_vm(vm), m_watch(vm)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    QLabel* icon = NearbyModeViews::symbolLabel(QStringLiteral("iphone.radiowaves.left.and.right"), 20,
                                                QColor(0x0A, 0x84, 0xFF), this);
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(tr("Nearby Mode"), this);
    QFont tf = title->font();
    tf.setPointSize(15);
    title->setFont(tf);
    auto* caption = new QLabel(
        tr("When the server can't be reached, this computer sends its requests to your paired phone over Bluetooth."), this);
    caption->setWordWrap(true);
    QFont cf = caption->font();
    // Scaled from the inherited size: 13 points become 11.05.
    cf.setPointSizeF(cf.pointSizeF() * 0.85);
    caption->setFont(cf);
    caption->setForegroundRole(QPalette::PlaceholderText);  // follows light and dark
    texts->addWidget(title);
    texts->addWidget(caption);
    // The stretch of 1 gives the texts all the spare width, which keeps the switch at the far
    // edge.
    row->addLayout(texts, 1);
    row->addSpacing(8);

    m_switch = NearbyModeViews::modeSwitch(vm, tr("Nearby Mode"), QStringLiteral("settings-nearby-mode"), this);
    m_switch->setText(QString());  // the label is hidden; the title stands beside it (and names it)
    fitSwitchToRow();
    row->addWidget(m_switch);
    column->addLayout(row);

    auto* indent = new QHBoxLayout;
    // 40 is the icon's width of 24 plus the row's spacing of 16, so the status line starts right
    // below the title.
    indent->setContentsMargins(40, 0, 0, 0);
    m_line = new NearbyStatusLine(NearbyStatusLook{}, this);
    indent->addWidget(m_line);
    column->addLayout(indent);

    connect(vm, &NearbyModeVM::statusChanged, this, [this] { refreshView(); });
    // statusChanged is sent only when the status differs, so the first look is set here.
    refreshView();
}

void NearbyModeSettingsRow::refreshView()
{
    // No look means there is nothing to show, and the line is hidden with its last look kept.
    const auto look = NearbyStatusRules::look(m_vm->status());
    m_line->setVisible(look.has_value());
    if (look) m_line->setLook(*look);
}

void NearbyModeSettingsRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_watch.set(true);
}

void NearbyModeSettingsRow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_watch.set(false);
}

void NearbyModeSettingsRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The switch holds a copied colour that does not follow the theme, so it is copied again. An
    // event may come before the constructor has made the switch, hence the null test.
    if (event->type() == QEvent::PaletteChange && m_switch) fitSwitchToRow();
}

void NearbyModeSettingsRow::fitSwitchToRow()
{
    // The row is drawn in the base colour, which is also the switch box's own fill: the box takes
    // the button colour instead so that it stands out in light and dark alike.
    QPalette p = m_switch->palette();
    p.setColor(QPalette::Base, palette().color(QPalette::Button));
    m_switch->setPalette(p);
}

void NearbyModeSettingsRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, palette().color(QPalette::Base));
}

#include "moc_NearbyModeSettingsRow.cpp"
