#include "App/WebEngineCheck.h"

#include "Platform/AppLogger.h"
#include "Tabs/DetailTabContentV.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

namespace WebEngineCheck {

namespace {

std::optional<Verdict>& overrideSlot()
{
    static std::optional<Verdict> slot;
    return slot;
}

bool hasNoSandboxSwitch(const QStringList& words)
{
    return words.contains(QStringLiteral("--no-sandbox"));
}

// The program the engine starts for its pages: named by QTWEBENGINEPROCESS_PATH, or in Qt's
// folder of helper programs.
bool helperProgramFound()
{
    const QString named = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!named.isEmpty()) return QFileInfo(named).isExecutable();
    const QString dir = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath);
    return QFileInfo(QDir(dir).filePath(QStringLiteral("QtWebEngineProcess"))).isExecutable();
}

class UnavailableV final : public DetailTabContentV {
public:
    UnavailableV(const DetailContentContext& context, const QString& reason) : DetailTabContentV(nullptr)
    {
        setObjectName(QStringLiteral("editorUnavailable"));
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(24, 24, 24, 24);
        col->addStretch(1);
        auto* title = new QLabel(tr("The note editor cannot open"), this);
        title->setTextFormat(Qt::PlainText);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        title->setAlignment(Qt::AlignCenter);
        col->addWidget(title);
        auto* why = new QLabel(reason, this);
        why->setObjectName(QStringLiteral("editorUnavailableReason"));
        why->setTextFormat(Qt::PlainText);
        why->setWordWrap(true);
        why->setAlignment(Qt::AlignCenter);
        col->addWidget(why);
        if (const std::function<void()> close = context.onDismiss ? context.onDismiss : context.onClose) {
            auto* button = new QPushButton(tr("Close"), this);
            button->setObjectName(QStringLiteral("closeButton"));
            button->setAccessibleName(tr("Close"));
            connect(button, &QPushButton::clicked, this, [close] { close(); });
            col->addWidget(button, 0, Qt::AlignCenter);
        }
        col->addStretch(1);
    }
};

}  // namespace

Verdict judge(const Facts& facts)
{
    if (!facts.helperFound)
        return {false, QCoreApplication::translate("WebEngineCheck", "The web engine's helper program is not installed.")};
    const bool sandboxOff = facts.sandboxDisabledByEnv || hasNoSandboxSwitch(facts.arguments) ||
                            hasNoSandboxSwitch(facts.chromiumFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (facts.runsAsRoot && !sandboxOff)
        return {false, QCoreApplication::translate(
                           "WebEngineCheck",
                           "The web engine does not start for the root user with its sandbox on. Run the client as "
                           "a normal user.")};
    return {};
}

Facts currentFacts()
{
    Facts f;
    f.runsAsRoot = ::geteuid() == 0;
    f.sandboxDisabledByEnv = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    f.chromiumFlags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
    if (QCoreApplication::instance()) f.arguments = QCoreApplication::arguments();
    f.helperFound = helperProgramFound();
    return f;
}

Verdict current()
{
    if (overrideSlot()) return *overrideSlot();
    static const Verdict verdict = [] {
        const Verdict v = judge(currentFacts());
        if (!v.usable) logError(QStringLiteral("[WebEngine] the note editor is unavailable: ") + v.reason);
        return v;
    }();
    return verdict;
}

void setOverride(std::optional<Verdict> verdict)
{
    overrideSlot() = std::move(verdict);
}

DetailTabContentV* unavailableScreen(const DetailContentContext& context, const QString& reason)
{
    return new UnavailableV(context, reason);
}

}  // namespace WebEngineCheck
