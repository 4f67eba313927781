/*
 * Turns the update framework's questions and progress events into callbacks for the driver. A
 * found or ready update leaves its reply in a slot, and startDownload() or installAndRelaunch()
 * later takes the reply out and answers it. The autoStartDownload flag short-cuts the first of
 * these waits for a single check. Download events share two counters, reset when a download
 * starts, from which the progress fraction is computed.
 */
#include "Packages/Tamsel/TamselUserDriver.h"

#include <algorithm>

TamselUserDriver::TamselUserDriver() : m_log(QStringLiteral("org.veld.tamsel"), QStringLiteral("UserDriver")) {}

void TamselUserDriver::info(const QString& text) const
{
    // The text travels as an argument of "%s", so a percent sign in a version or an error
    // description is not read as a format.
    m_log.write(SystemLogType::info, QStringLiteral("%s"), {{text, false}});
}

void TamselUserDriver::startDownload()
{
    info(QStringLiteral("[Tamsel] 開始下載"));
    // The slot is emptied before the reply runs. A second call then does nothing, and a new reply
    // stored while this one runs is not wiped out.
    if (auto reply = std::exchange(downloadReply, nullptr)) reply(UpdateChoice::install);
}

void TamselUserDriver::installAndRelaunch()
{
    info(QStringLiteral("[Tamsel] 安裝並重啟"));
    if (auto reply = std::exchange(installReply, nullptr)) reply(UpdateChoice::install);
}

void TamselUserDriver::showUpdatePermissionRequest(std::function<void(bool, bool)> reply)
{
    info(QStringLiteral("[Tamsel] 收到權限請求"));
    // Declines both automatic checks and sending the system profile.
    if (reply) reply(false, false);
}

void TamselUserDriver::showUserInitiatedUpdateCheck(std::function<void()>)
{
    info(QStringLiteral("[Tamsel] 用戶發起檢查"));
}

void TamselUserDriver::showUpdateFound(const UpdateFoundItem& item, std::function<void(UpdateChoice)> reply)
{
    info(QStringLiteral("[Tamsel] 發現更新: %1").arg(item.displayVersion));
    downloadReply = std::move(reply);
    if (autoStartDownload) {
        // The flag answers exactly one found update.
        autoStartDownload = false;
        // A held build uses up the flag but is not downloaded. Control falls through to
        // onUpdateFound with downloadReply still stored, so startDownload() can answer it later.
        if (heldBuild && *heldBuild == item.version) {
            info(QStringLiteral("[Tamsel] build %1 did not take effect when installed; left to the user").arg(item.version));
        } else {
            info(QStringLiteral("[Tamsel] 自動開始下載"));
            if (auto r = std::exchange(downloadReply, nullptr)) r(UpdateChoice::install);
            return;
        }
    }
    if (onUpdateFound) onUpdateFound(item.displayVersion, item.version);
}

void TamselUserDriver::showUpdateNotFound(const UpdateError&, std::function<void()> acknowledgement)
{
    m_log.write(SystemLogType::debug, QStringLiteral("[Tamsel] %s"), {{QStringLiteral("showUpdateNotFound"), true}});
    // A download asked for when nothing was found must not carry over to a later check that
    // the user starts only to look.
    autoStartDownload = false;
    // Runs after the flag is cleared, so a callback that sets autoStartDownload again keeps its
    // setting.
    if (onUpToDate) onUpToDate();
    if (acknowledgement) acknowledgement();
}

void TamselUserDriver::showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement)
{
    info(QStringLiteral("[Tamsel] 錯誤: %1").arg(error.description));
    autoStartDownload = false;
    if (onErr) onErr(error);
    if (acknowledgement) acknowledgement();
}

void TamselUserDriver::showDownloadInitiated(std::function<void()>)
{
    info(QStringLiteral("[Tamsel] 下載開始"));
    // Both counters restart together; bytes left from an earlier download would make the new
    // fraction start too high.
    downloadedLength = 0;
    // A download measures itself only against its own announced length.
    expectedContentLength = 0;
    if (onDownloadProgress) onDownloadProgress(0.0);
}

void TamselUserDriver::showDownloadDidReceiveExpectedContentLength(quint64 length)
{
    expectedContentLength = length;
    m_log.write(SystemLogType::info, QStringLiteral("[Tamsel] 預期大小: %s bytes"), {{QString::number(length), true}});
}

void TamselUserDriver::showDownloadDidReceiveData(quint64 length)
{
    downloadedLength += length;
    // Zero means the length is not known yet: bytes are still counted, but no fraction is
    // reported, which also avoids a division by zero.
    if (expectedContentLength == 0) return;
    // 250 of 1000 bytes gives 0.25; 1200 of 1000 is capped at 1.0.
    const double fraction = std::min(1.0, double(downloadedLength) / double(expectedContentLength));
    if (onDownloadProgress) onDownloadProgress(fraction);
}

void TamselUserDriver::showExtractionStarted()
{
    info(QStringLiteral("[Tamsel] 開始解壓"));
}

void TamselUserDriver::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply)
{
    info(QStringLiteral("[Tamsel] 準備安裝"));
    installReply = std::move(reply);
    if (onReadyToInstall) onReadyToInstall();
}

void TamselUserDriver::showInstallingUpdate(bool, std::function<void()>)
{
    info(QStringLiteral("[Tamsel] 正在安裝..."));
}

void TamselUserDriver::showUpdateInstalledAndRelaunched(bool, std::function<void()> acknowledgement)
{
    info(QStringLiteral("[Tamsel] 安裝完成"));
    if (acknowledgement) acknowledgement();
}

void TamselUserDriver::dismissUpdateInstallation()
{
    // Pending replies are dropped without being called, so a later startDownload() or
    // installAndRelaunch() finds nothing to answer.
    downloadReply = nullptr;
    installReply = nullptr;
}

#include "moc_TamselUserDriver.cpp"
