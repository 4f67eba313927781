/*
 * Foresees from cheap facts whether the note editor's web engine would end the process as it
 * starts, and builds the plain tab contents shown in the editor's place. The facts of the process
 * are gathered first, then weighed by a function that looks only at what it is handed, and the
 * verdict is cached for the run. An override kept in a slot of its own is consulted before that
 * cache. Both replacement screens are one widget class with different names and texts.
 */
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

// Returned by reference, so what setOverride() writes is the very object current() and
// hasOverride() read.
std::optional<Verdict>& overrideSlot()
{
    static std::optional<Verdict> slot;
    return slot;
}

bool hasNoSandboxSwitch(const QStringList& words)
{
    // Compares whole words: "--no-sandbox" counts, "--no-sandbox=1" does not.
    return words.contains(QStringLiteral("--no-sandbox"));
}

// The program the engine starts for its pages: named by QTWEBENGINEPROCESS_PATH, or in Qt's
// folder of helper programs.
bool helperProgramFound()
{
    const QString named = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    // A path named in the environment decides alone: if it is not executable the answer is no,
    // without a look in Qt's folder. An empty value counts as unset.
    if (!named.isEmpty()) return QFileInfo(named).isExecutable();
    const QString dir = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath);
    return QFileInfo(QDir(dir).filePath(QStringLiteral("QtWebEngineProcess"))).isExecutable();
}

// A tab content in place of the note editor: a title, a line of text and a Close button.
class EditorStandInV final : public DetailTabContentV {
public:
    EditorStandInV(const DetailContentContext& context, const QString& name, const QString& title,
                   const QString& text)
        : DetailTabContentV(nullptr)
    {
        setObjectName(name);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(24, 24, 24, 24);
        col->addStretch(1);
        auto* heading = new QLabel(title, this);
        heading->setTextFormat(Qt::PlainText);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        heading->setAlignment(Qt::AlignCenter);
        col->addWidget(heading);
        auto* line = new QLabel(text, this);
        line->setObjectName(name + QStringLiteral("Reason"));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignCenter);
        col->addWidget(line);
        // onDismiss goes before onClose; with neither set the function is empty and no button is
        // made. The lambda holds its own copy, so a click does not depend on the context still
        // existing.
        if (const std::function<void()> close = context.onDismiss ? context.onDismiss : context.onClose) {
            auto* button = new QPushButton(QCoreApplication::translate("WebEngineCheck", "Close"), this);
            button->setObjectName(QStringLiteral("closeButton"));
            button->setAccessibleName(button->text());
            connect(button, &QPushButton::clicked, this, [close] { close(); });
            col->addWidget(button, 0, Qt::AlignCenter);
        }
        col->addStretch(1);
    }
};

}  // namespace

Verdict judge(const Facts& facts)
{
    // Checked before the sandbox, as no switch makes up for a missing helper: root with
    // "--no-sandbox" and no helper gets this reason.
    if (!facts.helperFound)
        return {false, QCoreApplication::translate("WebEngineCheck", "The web engine's helper program is not installed.")};
    // One of three sources is enough. Empty parts are skipped, so "--disable-gpu  --no-sandbox"
    // with two spaces still gives two words. The result matters only for root.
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
    // Being set is what counts, not the value: "0" turns this on too.
    f.sandboxDisabledByEnv = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    f.chromiumFlags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
    // Without an application object the list stays empty, and only the environment can then tell
    // that the sandbox is off.
    if (QCoreApplication::instance()) f.arguments = QCoreApplication::arguments();
    f.helperFound = helperProgramFound();
    return f;
}

Verdict current()
{
    if (overrideSlot()) return *overrideSlot();
    // The first call without an override fixes the verdict: the reason is logged at most once, and
    // later changes to the environment go unnoticed.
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

bool hasOverride()
{
    return overrideSlot().has_value();
}

DetailTabContentV* unavailableScreen(const DetailContentContext& context, const QString& reason)
{
    return new EditorStandInV(context, QStringLiteral("editorUnavailable"),
                              QCoreApplication::translate("WebEngineCheck", "The note editor cannot open"), reason);
}

DetailTabContentV* startingScreen(const DetailContentContext& context)
{
    return new EditorStandInV(
        context, QStringLiteral("editorStarting"), QCoreApplication::translate("WebEngineCheck", "Starting the note editor…"),
        QCoreApplication::translate("WebEngineCheck", "Checking that the web engine starts on this system."));
}

}  // namespace WebEngineCheck
