#include "Records/SaveBase.h"

#include "Net/API.h"
#include "Platform/AppLogger.h"
#include "Records/DecHelper.h"

namespace SaveBase {

bool hasHeldParams(const PlainMap& fileKeyData)
{
    return plainBytes(fileKeyData, QStringLiteral("fk")).has_value() && plainBytes(fileKeyData, QStringLiteral("nd")).has_value();
}

QCoro::Task<std::optional<std::pair<qint64, PlainMap>>> fetchSaveBase(API& api, QString fileId, PlainMap heldParams,
                                                                      std::function<bool()> check)
{
    const auto failed = [&fileId]() -> std::optional<std::pair<qint64, PlainMap>> {
        logWarning(QStringLiteral("[SaveBaseCheck] 存檔門讀取失敗：") + fileId);
        return std::nullopt;
    };
    const std::function<bool()> stillCurrent = check ? check : [] { return true; };
    if (!stillCurrent()) co_return failed();

    API::RequestOptions options;
    options.action = QStringLiteral("file_req_enc_data");
    options.params = PlainMap{{QStringLiteral("ids"), PlainArray{fileId}}, {QStringLiteral("has_filekey"), true}};
    // The gate compares with what the server holds: the phone over Bluetooth cannot answer it.
    options.allowNearby = false;
    // The locked send takes the request lock for this request and joins the client's own
    // request-context check to the caller's.
    const API::RequestOutcome outcome = co_await api.sendLocked(std::move(options), stillCurrent);
    if (!stillCurrent() || !outcome.ok()) co_return failed();

    const PlainMap& reply = outcome.value();
    if (plainText(reply, QStringLiteral("status")) != std::optional<QString>(QStringLiteral("done"))) co_return failed();
    const std::optional<VerifiedDecContext> context =
        DecHelper::decodeDecReply(reply, DecHelper::rawBlobs(reply), fileId, heldParams);
    if (!context || !context->ver) {
        logWarning(QStringLiteral("[SaveBaseCheck] 存檔門讀到的項目無法解開或缺 ver：") + fileId);
        co_return std::nullopt;
    }
    co_return std::make_pair(*context->ver, context->encData);
}

}  // namespace SaveBase
