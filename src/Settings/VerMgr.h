#pragma once

// The running version, read once from the build's constants and formatted for the screens, the
// ticket client and the debug report. Every text is "Unknown" when no version could be read.

#include <QString>

#include <optional>

struct VerInfo {
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    QString buildNumber;  // as the build holds it, never parsed
    bool operator==(const VerInfo&) const = default;
};

class VerMgr {
public:
    // Over the build's constants; built on first use.
    static VerMgr& shared();
    // Reads a short version and a build value the way the shared instance reads the build's
    // (either absent: no version), logging as it goes.
    VerMgr(const std::optional<QString>& shortVersion, const std::optional<QString>& build);

    const std::optional<VerInfo>& versionInfo() const { return m_info; }
    QString versionString(const QString& prefix) const;
    QString versionNumber() const { return versionString(QString()); }
    QString displayVersion() const { return versionString(QStringLiteral("v")); }
    QString versionWithBuild() const;

    // The build's own short version and build number.
    static QString builtShortVersion();
    static QString builtBuildNumber();

private:
    std::optional<VerInfo> m_info;
};
