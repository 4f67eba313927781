/*
 * Parses a version text into three numbers and formats them again for display. The constructor
 * does all the parsing and sets m_info only once three numbers are found; the formatting methods
 * test m_info and never see a half-read version. The shared instance feeds the build's constants
 * through that same constructor.
 */
#include "Settings/VerMgr.h"

#include "Platform/AppLogger.h"

#include <QStringList>

VerMgr& VerMgr::shared()
{
    static VerMgr instance(builtShortVersion(), builtBuildNumber());
    return instance;
}

QString VerMgr::builtShortVersion()
{
    return QStringLiteral(MV_SHORT_VERSION);
}

QString VerMgr::builtBuildNumber()
{
    return QStringLiteral(MV_BUILD_NUMBER);
}

VerMgr::VerMgr(const std::optional<QString>& shortVersion, const std::optional<QString>& build)
{
    if (!shortVersion || !build) {
        logError(QStringLiteral("[VerMgr] 無法從建置設定讀取版本"));
        return;
    }
    logInfo(QStringLiteral("[VerMgr] 已從建置設定讀取版本：%1，Build：%2").arg(*shortVersion, *build));
    QList<qint64> numbers;
    for (const QString& piece : shortVersion->split(u'.', Qt::SkipEmptyParts)) {
        // One optional sign, then digits only; a piece that does not convert is dropped.
        const QStringView digits = piece.startsWith(u'+') || piece.startsWith(u'-') ? QStringView(piece).mid(1)
                                                                                     : QStringView(piece);
        // Comparing with '0' to '9' admits ASCII digits only. "1.2.3-beta" splits into "1", "2"
        // and "3-beta"; the last is dropped, which leaves too few numbers for a version.
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        bool ok = false;
        // A plus sign is cut off before the conversion, while a minus stays and makes the number
        // negative. A value beyond the range of qint64 clears `ok` and is dropped.
        const qint64 v = piece.startsWith(u'+') ? digits.toLongLong(&ok) : piece.toLongLong(&ok);
        if (ok) numbers.append(v);
    }
    if (numbers.size() < 3) {
        logError(QStringLiteral("[VerMgr] 版本格式無效：%1").arg(*shortVersion));
        return;
    }
    m_info = VerInfo{numbers[0], numbers[1], numbers[2], *build};
    logSuccess(QStringLiteral("[VerMgr] 已解析版本 %1.%2.%3，Build %4")
                   .arg(m_info->major)
                   .arg(m_info->minor)
                   .arg(m_info->patch)
                   .arg(*build));
}

QString VerMgr::versionString(const QString& prefix) const
{
    if (!m_info) return QStringLiteral("Unknown");
    return prefix + QStringLiteral("%1.%2.%3").arg(m_info->major).arg(m_info->minor).arg(m_info->patch);
}

QString VerMgr::versionWithBuild() const
{
    if (!m_info) return QStringLiteral("Unknown");
    return versionString(QStringLiteral("v")) + QStringLiteral(" build ") + m_info->buildNumber;
}
