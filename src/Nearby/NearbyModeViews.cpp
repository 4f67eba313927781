/*
 * Holds the pieces that the Nearby views share: symbols drawn as text glyphs, tone colours, a
 * switch bound both ways to the view model, and the way to the system's Bluetooth settings. Watch
 * turns a view's visibility into paired watcher calls on the model. The settings opener can be
 * replaced, and a failure to open ends in a log entry and a banner.
 */
#include "Nearby/NearbyModeViews.h"

#include "Core/AppServices.h"
#include "Nearby/NearbyModeVM.h"
#include "Platform/AppLogger.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QSignalBlocker>
#include <QUrl>

namespace NearbyModeViews {
namespace {

// The first value tells whether there was a target to open, the second whether opening it
// succeeded; openBluetoothPrivacySettings logs the two failures differently.
std::pair<bool, bool> openDefault()
{
#ifdef Q_OS_MACOS
    const QUrl url(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Bluetooth"));
    if (!url.isValid()) return {false, false};
    return {true, QDesktopServices::openUrl(url)};
#else
    // Desktops name their Bluetooth settings differently; the first that starts wins.
    for (const auto& [program, args] :
         {std::pair{QStringLiteral("gnome-control-center"), QStringList{QStringLiteral("bluetooth")}},
          std::pair{QStringLiteral("systemsettings"), QStringList{QStringLiteral("kcm_bluetooth")}}}) {
        // True means only that the program started, not that it shows the Bluetooth page.
        if (QProcess::startDetached(program, args)) return {true, true};
    }
    return {true, false};
#endif
}

SettingsOpener& opener()
{
    static SettingsOpener o;
    return o;
}

}  // namespace

void Watch::set(bool on)
{
    // Repeats are dropped so that the model's count stays balanced: true, true, false makes one
    // addWatcher and one removeWatcher.
    if (on == m_on) return;
    m_on = on;
    if (on)
        m_vm->addWatcher();
    else
        m_vm->removeWatcher();
}

QString glyph(const QString& symbol)
{
    static const QMap<QString, QString> glyphs = {
        {QStringLiteral("pause.circle"), QStringLiteral("\u23F8")},
        {QStringLiteral("hourglass"), QStringLiteral("\u231B")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("\u26A0")},
        {QStringLiteral("antenna.radiowaves.left.and.right.slash"), QStringLiteral("\u2298")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("\u270B")},
        {QStringLiteral("nosign"), QStringLiteral("\u29B8")},
        {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("\u25C9")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("\u2714")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("\u27F3")},
        {QStringLiteral("iphone.radiowaves.left.and.right"), QStringLiteral("\u2706")},
        {QStringLiteral("icloud.slash"), QStringLiteral("\u2601")},
        {QStringLiteral("gearshape"), QStringLiteral("\u2699")},
    };
    // A symbol missing from the table is drawn as a bullet.
    return glyphs.value(symbol, QStringLiteral("\u2022"));
}

QColor toneColor(NearbyStatusTone tone, const QWidget* widget)
{
    switch (tone) {
    case NearbyStatusTone::good: return QColor(0x34, 0xC7, 0x59);
    case NearbyStatusTone::attention: return QColor(0xFF, 0x95, 0x00);
    case NearbyStatusTone::neutral: break;
    }
    // Reached by the neutral tone; without a widget there is no palette to ask, so plain grey is
    // used.
    return widget ? widget->palette().color(QPalette::PlaceholderText) : QColor(Qt::gray);
}

QLabel* symbolLabel(const QString& symbol, int pointSize, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(glyph(symbol), parent);
    // The label's text is only the glyph, so the symbol's name is kept as a property.
    label->setProperty("symbol", symbol);
    QFont f = label->font();
    f.setPointSize(pointSize);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

QCheckBox* modeSwitch(NearbyModeVM* vm, const QString& title, const QString& accessibilityId, QWidget* parent)
{
    auto* box = new QCheckBox(title, parent);
    // The identifier names the object for tests and tools; assistive tools read the title.
    box->setObjectName(accessibilityId);
    box->setAccessibleName(title);
    // Set before toggled is connected, so the initial state is not sent back to the model as a
    // user's change.
    box->setChecked(vm->isEnabled());
    box->setCursor(Qt::PointingHandCursor);
    QObject::connect(box, &QCheckBox::toggled, vm, [vm](bool on) { vm->setEnabled(on); });
    QObject::connect(vm, &NearbyModeVM::isEnabledChanged, box, [box](bool on) {
        // Without the blocker, a change coming from the model would fire toggled and call
        // setEnabled again.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    });
    return box;
}

void setSettingsOpener(SettingsOpener o)
{
    // An empty function brings back openDefault, as the test in openBluetoothPrivacySettings falls
    // through to it.
    opener() = std::move(o);
}

void openBluetoothPrivacySettings()
{
    // The first pair of brackets fetches the stored function and the second calls it.
    const auto [built, opened] = opener() ? opener()() : openDefault();
    const QString banner = QCoreApplication::translate("NearbyStatus", "Bluetooth access is not allowed");
    if (!built) {
        logError(QStringLiteral("[NearbyModeViews] 無法建立系統設定的網址"));
        showDangerBanner(banner);
        return;
    }
    if (!opened) {
        logError(QStringLiteral("[NearbyModeViews] 無法開啟系統設定"));
        showDangerBanner(banner);
    }
}

}  // namespace NearbyModeViews
