#pragma once

// Whether the note editor's web engine can start in this process. In some set-ups the engine
// ends the whole process as it starts (run as root with its sandbox on; its helper program
// missing): those are recognised before the first note editor is made, and the editor's tab then
// says that it cannot open while everything else goes on working. Failures that show only when
// the engine really starts are met by a trial start in a child process (App/WebEngineTrial.h).

#include <QString>
#include <QStringList>

#include <optional>

class DetailTabContentV;
struct DetailContentContext;

namespace WebEngineCheck {

// What the decision reads.
struct Facts {
    bool runsAsRoot = false;
    bool sandboxDisabledByEnv = false;  // QTWEBENGINE_DISABLE_SANDBOX
    QString chromiumFlags;              // QTWEBENGINE_CHROMIUM_FLAGS
    QStringList arguments;              // the application's own arguments
    bool helperFound = true;            // the engine's helper program is where the engine looks
};

struct Verdict {
    bool usable = true;
    QString reason;  // why not, for the user; empty when usable
};

Verdict judge(const Facts& facts);
// The facts of this process.
Facts currentFacts();
// The verdict for this process, decided once.
Verdict current();
// Tests: a verdict in place of the process's own (none: back to the process's).
void setOverride(std::optional<Verdict> verdict);
bool hasOverride();

// The tab content shown in place of a note editor that cannot open.
DetailTabContentV* unavailableScreen(const DetailContentContext& context, const QString& reason);
// The tab content shown while it is not yet known whether the engine starts; the caller has it
// replaced (DetailTabContentV::replaceRequested) once that is known.
DetailTabContentV* startingScreen(const DetailContentContext& context);

}  // namespace WebEngineCheck
