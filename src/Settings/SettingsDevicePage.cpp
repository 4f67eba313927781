/*
 * Builds the settings page for this device and keeps it in step with its view model. The
 * constructor creates the widgets once and wires user actions to calls on the view model;
 * refresh() then copies the view model's state into the widgets, at the end of construction and
 * again on each changed signal. State therefore travels in a circle: a click changes the view
 * model, and the page shows the result when the signal comes back. Two local widget classes paint
 * the update status and the update button themselves, so that their colours come from the palette
 * at paint time.
 */
#include "Settings/SettingsPages.h"

#include "Nearby/NearbyModeSettingsRow.h"
#include "Records/DecCache.h"
#include "Settings/ChangelogEntry.h"
#include "Settings/ChangelogTextView.h"
#include "Settings/SettingsVM.h"
#include "Settings/SettingsWidgets.h"
#include "Tabs/TabLook.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>

using namespace SettingsWidgets;

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Works on an existing label, so that the status labels, which are a class of their own, get the
// same look as those made by caption(). Plain text keeps markup in a string from being
// interpreted, and the size is relative: a 10 point font becomes 8.5 points.
void styleCaption(QLabel* l)
{
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    l->setForegroundRole(QPalette::PlaceholderText);
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    styleCaption(l);
    return l;
}

// The update status: the words in the caption's grey after a mark in the colour of the state
// (green for up to date and ready, blue for an update found, orange for a failure), in the shade
// that reads on the palette of the moment, so that it follows a switch between light and dark.
class UpdateStatusLabel final : public SymbolLabel {
public:
    enum class Tint { none, green, blue, orange };
    UpdateStatusLabel(int size, QWidget* parent) : SymbolLabel(QString(), size, parent), m_size(size) {}
    // Only the paint colour depends on the tint, so a repaint is enough and the layout is left
    // alone.
    void setTint(Tint tint)
    {
        m_tint = tint;
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // Without a tint or a symbol there is nothing to colour here, and the base class paints
        // the whole label.
        if (m_tint == Tint::none || symbol().isEmpty()) {
            SymbolLabel::paintEvent(e);
            return;
        }
        // Goes past SymbolLabel's painting straight to QLabel's, which draws the words; the mark
        // is then added below in its own ink.
        QLabel::paintEvent(e);
        // The palette counts as dark when its background is darker than its text, so the choice
        // follows the colours in use and not a separate setting.
        const bool dark = palette().color(QPalette::Window).lightness() < palette().color(QPalette::WindowText).lightness();
        QColor ink;
        switch (m_tint) {
        case Tint::green: ink = dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x8a, 0x3d); break;
        case Tint::blue: ink = dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x6a, 0xe0); break;
        case Tint::orange: ink = dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc2, 0x66, 0x00); break;
        case Tint::none: break;
        }
        if (!isEnabled()) ink.setAlphaF(0.5f);
        QPainter p(this);
        // The mark ends 4 pixels before the contents begin and is centred vertically. With a left
        // margin of 16, a size of 12 and a height of 20, it starts at x = 0 and y = 4; a smaller
        // margin would give a negative x, which is held at 0.
        const QRectF box(std::max(0, contentsMargins().left() - m_size - 4), (height() - m_size) / 2.0, m_size, m_size);
        TabLook::paintSymbol(p, box, symbol(), ink, std::max(1.0, m_size / 12.0));
    }

private:
    int m_size;
    Tint m_tint = Tint::none;
};

// The update button: the style's plain bordered button, or, while it is the prominent one (an
// update to install, one downloading, one ready), filled with the accent colour with its words in
// the colour that reads on it, drawn from the palette at paint time.
class UpdateButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // refresh() passes the flag on every change of the view model, so an unchanged value returns
    // early and costs no repaint.
    void setProminent(bool prominent)
    {
        if (m_prominent == prominent) return;
        m_prominent = prominent;
        update();
    }
    bool isProminent() const { return m_prominent; }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        if (!m_prominent) {
            QPushButton::paintEvent(e);
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        // The colours are taken from the active group whatever the widget's state, so the fill
        // keeps the accent colour in an inactive window too. The pressed and disabled looks are
        // made from it by darkening and by transparency.
        QColor fill = pal.color(QPalette::Active, QPalette::Highlight);
        if (isDown()) fill = fill.darker(115);
        if (!isEnabled()) fill.setAlphaF(0.45f);
        QPainterPath shape;
        // The shape is inset by one pixel on each side so that its smoothed edge stays inside the
        // widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        p.fillPath(shape, fill);
        p.setPen(pal.color(QPalette::Active, QPalette::HighlightedText));
        p.setFont(font());
        // The mnemonic flag makes drawText() read "&&" as one "&", which matches the doubling done
        // in refresh().
        p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }

private:
    bool m_prominent = false;
};

}  // namespace

// The view model is kept by reference and has to outlive the page. `nearby` may be null, and the
// page then has no row for it. Every widget that refresh() touches must exist before the call at
// the end, so new ones belong above it.
SettingsDevicePage::SettingsDevicePage(SettingsVM& vm, NearbyModeVM* nearby, QWidget* parent)
    : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("settingsDevicePage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(20);

    // About row: the update controls and the web link go under the names where the page is narrow.
    auto* aboutRow = new WrapRow(this, 12, 48 + 12);
    aboutRow->setObjectName(QStringLiteral("settingsAboutRow"));
    QHBoxLayout* about = aboutRow->lead();
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/mirvanta.svg")).pixmap(48, 48));
    icon->setFixedSize(48, 48);
    // A null pixmap means that the image could not be loaded or drawn; a diamond character in the
    // accent colour then takes its place, in the same 48 by 48 square.
    if (icon->pixmap().isNull()) {
        icon->setText(QStringLiteral("◆"));
        icon->setAlignment(Qt::AlignCenter);
        QFont f = icon->font();
        f.setPointSizeF(28);
        icon->setFont(f);
        icon->setForegroundRole(QPalette::Highlight);
    }
    icon->setAccessibleName(tr("Mirvanta"));
    about->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    auto* product = new QLabel(tr("Mirvanta"), this);
    QFont pf = product->font();
    pf.setPointSizeF(pf.pointSizeF() * 1.4);
    pf.setBold(true);
    product->setFont(pf);
    titleLine->addWidget(product);
    m_version = caption(vm.versionWithBuild(), this);
    m_version->setAccessibleName(tr("Version"));
    // A QLabel has no clicked signal, so clicks on the version are caught in eventFilter().
    m_version->installEventFilter(this);
    titleLine->addWidget(m_version);
    m_badge = new QLabel(QStringLiteral("DEV"), this);
    m_badge->setStyleSheet(QStringLiteral("QLabel{background:#f08c00;color:white;border-radius:3px;padding:1px 4px;font-size:9px;font-weight:500}"));
    m_badge->setAccessibleName(tr("Development server"));
    titleLine->addWidget(m_badge);
    titleLine->addStretch(1);
    names->addLayout(titleLine);
    names->addWidget(caption(tr("Safe data manager for the desktop"), this));
    // The symbol and tint of this label are set once, here, through its own type. refresh()
    // changes only its text and visibility, and an empty notice keeps it hidden.
    auto* notice = new UpdateStatusLabel(12, this);
    styleCaption(notice);
    notice->setSymbol(QStringLiteral("exclamationmark.triangle"));
    notice->setTint(UpdateStatusLabel::Tint::orange);
    notice->setWordWrap(true);
    notice->setAccessibleName(tr("Update notice"));
    notice->hide();
    m_updateNotice = notice;
    names->addWidget(m_updateNotice);
    about->addLayout(names);
    about->addStretch(1);
    // From here on `about` is the trailing half of the row, the part that can wrap under the
    // names.
    about = aboutRow->trail();
    m_updateStatus = new UpdateStatusLabel(12, this);
    styleCaption(m_updateStatus);
    m_updateStatus->setAccessibleName(tr("Update status"));
    about->addWidget(m_updateStatus);
    m_progress = new QProgressBar(this);
    // The bar counts in thousandths, since QProgressBar takes whole numbers: a progress of 0.425
    // shows as 425.
    m_progress->setRange(0, 1000);
    m_progress->setFixedWidth(60);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(tr("Download progress"));
    about->addWidget(m_progress);
    m_updateButton = new UpdateButton(this);
    m_updateButton->setCursor(Qt::PointingHandCursor);
    // One button serves every stage of an update. The page passes on the press alone; the view
    // model decides what it means and also supplies the label.
    connect(m_updateButton, &QPushButton::clicked, this, [this] { m_vm.pressUpdateButton(); });
    about->addWidget(m_updateButton);
    auto* site = new QVBoxLayout;
    site->setSpacing(2);
    // Only the host of the address is shown and read out, while the click leaves the opening to
    // the view model.
    auto* link = new QPushButton(QUrl(SettingsVM::productURL).host(), this);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setForegroundRole(QPalette::Link);
    link->setAccessibleName(tr("Open %1").arg(QUrl(SettingsVM::productURL).host()));
    connect(link, &QPushButton::clicked, this, [this] { m_vm.openProductSite(); });
    site->addWidget(link, 0, Qt::AlignRight);
    site->addWidget(caption(tr("© Mirvanta developers"), this), 0, Qt::AlignRight);
    about->addLayout(site);
    col->addWidget(aboutRow);
    col->addWidget(divider(this));

    // Changelog with the automatic-updates checkbox.
    auto* logBox = new QVBoxLayout;
    logBox->setSpacing(12);
    auto* logTitle = new QHBoxLayout;
    auto* heading = new QLabel(tr("Changelog"), this);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    logTitle->addWidget(heading);
    logTitle->addStretch(1);
    m_autoUpdates = new QCheckBox(tr("Automatic Updates"), this);
    m_autoUpdates->setAccessibleName(tr("Automatic Updates"));
    // toggled also fires when the box is set from code, so the value is passed on only when it
    // differs from what the view model already holds.
    connect(m_autoUpdates, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_vm.autoUpdates()) m_vm.setAutoUpdates(on);
    });
    logTitle->addWidget(m_autoUpdates);
    logBox->addLayout(logTitle);
    m_changelog = new ChangelogTextView(ChangelogEntry::all(), this);
    m_changelog->setAccessibleName(tr("Changelog"));
    // The height is capped, so longer release notes scroll inside the view and do not push the
    // settings below them down the page.
    m_changelog->setMaximumHeight(200);
    logBox->addWidget(m_changelog);
    col->addLayout(logBox);
    col->addWidget(divider(this));

    // Appearance and cache lifetime.
    auto* appearanceCard = new Card(this);
    appearanceCard->lead()->addWidget(iconLabel(QStringLiteral("circle.lefthalf.filled"), QColor(0xaf, 0x52, 0xde), appearanceCard));
    appearanceCard->lead()->addWidget(titleLabel(tr("Appearance"), appearanceCard));
    appearanceCard->lead()->addStretch(1);
    m_appearance = new Segments(tr("Appearance"), {tr("System"), tr("Light"), tr("Dark")}, appearanceCard,
                                {QStringLiteral("circle.lefthalf.filled"), QStringLiteral("sun.max"), QStringLiteral("moon")});
    // The position of a segment is cast straight to AppearanceChoice, and refresh() casts back the
    // same way. The order of the labels and icons must therefore match the values of that enum: a
    // click on "Dark" arrives as 2.
    m_appearance->onChosen = [this](int i) { m_vm.selectAppearance(AppearanceChoice(i)); };
    appearanceCard->trail()->addWidget(m_appearance);
    col->addWidget(appearanceCard);
    col->addWidget(divider(this));

    auto* ttlCard = new Card(this);
    ttlCard->lead()->addWidget(iconLabel(QStringLiteral("arrow.clockwise"), QColor(0x34, 0xc7, 0x59), ttlCard));
    ttlCard->lead()->addWidget(titleLabel(tr("Decrypt cache"), ttlCard));
    ttlCard->lead()->addStretch(1);
    QStringList ttlLabels;
    // The labels are made from DecCacheTtl::all() in its order, so a segment's index is also an
    // index into that list. The handler below and refresh() both rely on this, and reordering only
    // one side would select the wrong lifetime.
    for (DecCacheTtlOption o : DecCacheTtl::all()) ttlLabels << DecCacheTtl::label(o);
    m_cacheTtl = new Segments(tr("Decrypt cache"), ttlLabels, ttlCard);
    m_cacheTtl->onChosen = [this](int i) { m_vm.selectCacheTtl(int(DecCacheTtl::all().at(i))); };
    ttlCard->trail()->addWidget(m_cacheTtl);
    col->addWidget(ttlCard);
    col->addWidget(divider(this));

    // The divider is added together with the row, so leaving the row out does not put two dividers
    // next to each other.
    if (nearby) {
        col->addWidget(new NearbyModeSettingsRow(nearby, this));
        col->addWidget(divider(this));
    }

    const QColor blue(0x0a, 0x84, 0xff);
    m_appId = new InfoRow(QStringLiteral("number"), blue, tr("Access Point ID"), this);
    col->addWidget(m_appId);
    col->addWidget(divider(this));
    m_dataFile = new InfoRow(QStringLiteral("note.text"), blue, tr("Device Data File ID"), this);
    col->addWidget(m_dataFile);
    col->addWidget(divider(this));
    // The callbacks hand each step of the edit to the view model, which holds the draft text and
    // the editing flag. The field gets them back through show() in refresh().
    m_name = new SettingsEditableField(QStringLiteral("character.textbox"), blue, tr("Access Point Name"), this);
    m_name->onEdit = [this] { m_vm.beginEditName(); };
    m_name->onCancel = [this] { m_vm.cancelEditName(); };
    m_name->onTextChanged = [this](const QString& t) { m_vm.setAppNameText(t); };
    m_name->onSave = [this] { auto task = m_vm.saveAppName(); };  // runs on its own
    col->addWidget(m_name);
    col->addWidget(divider(this));
    // The key is one unbreakable run: kept on one line, it moves under its title where the row is
    // too narrow for both, instead of being cut.
    m_apKey = new InfoRow(QStringLiteral("key.fill"), QColor(0xff, 0x95, 0x00), tr("ApKey"), this);
    col->addWidget(m_apKey);
    col->addWidget(divider(this));

    auto* out = new QHBoxLayout;
    out->addStretch(1);
    m_signOut = new QPushButton(this);
    m_signOut->setFlat(true);
    m_signOut->setCursor(Qt::PointingHandCursor);
    m_signOut->setStyleSheet(QStringLiteral("QPushButton{color:#e03131}QPushButton:disabled{color:palette(mid)}"));
    // The leaving symbol in the button's own red, drawn rather than a glyph a font may lack.
    m_signOut->setIcon(TabLook::symbolIcon(QStringLiteral("rectangle.portrait.and.arrow.right"), QColor(0xe0, 0x31, 0x31), 16));
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        // While a confirmation is still there, another click does nothing, so two dialogs can't be
        // stacked.
        if (m_alert) return;
        m_alert = new QMessageBox(QMessageBox::Warning, tr("Sign Out"), tr("Are you sure you want to sign out of this device?"),
                                  QMessageBox::NoButton, this);
        m_alert->addButton(QMessageBox::Cancel);
        QPushButton* confirm = m_alert->addButton(tr("Sign Out"), QMessageBox::DestructiveRole);
        // The dialog deletes itself when it closes and a new one is built for each question. The
        // check at the top therefore needs m_alert to read as null again once the dialog is gone.
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        // The pressed button is compared with the confirm button itself, so Cancel ends the dialog
        // without signing out.
        connect(m_alert, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* b) {
            if (b == confirm) m_vm.signOut();
        });
        // open() returns at once and does not wait for an answer, which is why the choice arrives
        // through the signal connected above.
        m_alert->open();
    });
    out->addWidget(m_signOut);
    col->addLayout(out);
    col->addStretch(1);

    // The signal covers later changes only, so the first fill needs a call of its own.
    connect(&vm, &SettingsVM::changed, this, &SettingsDevicePage::refresh);
    refresh();
}

// The cast holds because the constructor puts an UpdateButton, and nothing else, into
// m_updateButton. The same goes for the cast in refresh(), so a change of the widget's type has to
// reach both.
bool SettingsDevicePage::updateButtonIsProminent() const
{
    return static_cast<UpdateButton*>(m_updateButton)->isProminent();
}

bool SettingsDevicePage::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release of the left button over the version label and consumes that event. Other
    // events, and those of other objects, take the base class's way.
    if (watched == m_version && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        m_vm.handleVersionClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Writes the whole state into the widgets each time, without tracking what changed, so it must be
// fit to run repeatedly. It should only read from the view model: a write that emits changed would
// lead straight back here.
void SettingsDevicePage::refresh()
{
    m_version->setText(m_vm.versionWithBuild());
    m_badge->setVisible(m_vm.useDevServer());
    const UpdateSectionState st = m_vm.updateSection();
    // The status's mark is drawn before its words, not a glyph a font may lack.
    static const QHash<int, QString> marks{{int(UpdateSectionState::Display::upToDate), QStringLiteral("checkmark")},
                                           {int(UpdateSectionState::Display::ready), QStringLiteral("checkmark")},
                                           {int(UpdateSectionState::Display::available), QStringLiteral("arrow.down.circle")},
                                           {int(UpdateSectionState::Display::warning), QStringLiteral("exclamationmark.triangle")}};
    // A display state that is not in the table, such as spinner or progress, gets an empty string,
    // which clears the mark of the state before it. The tint falls back to none in the same way.
    m_updateStatus->setSymbol(marks.value(int(st.display)));
    using Tint = UpdateStatusLabel::Tint;
    static const QHash<int, Tint> tints{{int(UpdateSectionState::Display::upToDate), Tint::green},
                                        {int(UpdateSectionState::Display::ready), Tint::green},
                                        {int(UpdateSectionState::Display::available), Tint::blue},
                                        {int(UpdateSectionState::Display::warning), Tint::orange}};
    static_cast<UpdateStatusLabel*>(m_updateStatus)->setTint(tints.value(int(st.display), Tint::none));
    m_updateStatus->setText(st.display == UpdateSectionState::Display::spinner ? QStringLiteral("… ") + st.displayText
                                                                                 : st.displayText);
    m_updateStatus->setAccessibleDescription(m_updateStatus->text());
    m_updateNotice->setText(st.notice);
    m_updateNotice->setAccessibleDescription(st.notice);
    m_updateNotice->setVisible(!st.notice.isEmpty());
    m_progress->setVisible(st.display == UpdateSectionState::Display::progress);
    // Values above 1 are held at the end of the range: 0.5 gives 500 and 1.2 gives 1000.
    m_progress->setValue(int(std::min(1.0, st.progress) * 1000));
    // A button reads "&" as the mark of its mnemonic; the label shows it as written.
    m_updateButton->setText(QString(st.buttonLabel).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Screen readers get the label as the view model wrote it, without the doubled "&".
    m_updateButton->setAccessibleName(st.buttonLabel);
    m_updateButton->setEnabled(st.buttonEnabled);
    static_cast<UpdateButton*>(m_updateButton)->setProminent(st.prominent);
    {
        // Setting the box from code would emit toggled and run the handler meant for the user's
        // clicks. The blocker silences the box until the end of this block.
        const QSignalBlocker block(m_autoUpdates);
        m_autoUpdates->setChecked(m_vm.autoUpdates());
    }
    m_appearance->setChecked(int(m_vm.appearance()));
    // A stored number of minutes that matches none of the options gives no value here, and the
    // selection then stays as it was.
    const auto ttl = DecCacheTtl::fromMinutes(m_vm.decCacheTtlMin());
    if (ttl) m_cacheTtl->setChecked(int(DecCacheTtl::all().indexOf(*ttl)));
    m_appId->setValue(m_vm.accessPointId());
    m_dataFile->setValue(m_vm.dataFileId());
    m_apKey->setValue(m_vm.apKey());
    m_name->show(m_vm.appNameValue(), m_vm.editingAppName(), m_vm.appNameText(), m_vm.isSavingAppName(),
                 m_vm.isAuthenticated());
    // The visible text changes while signing out is under way; the accessible name stays the same,
    // so the button can be found under one name.
    m_signOut->setText(m_vm.isSigningOut() ? tr("Signing Out...") : tr("Sign Out"));
    m_signOut->setAccessibleName(tr("Sign Out"));
    m_signOut->setEnabled(m_vm.canSignOut());
}
