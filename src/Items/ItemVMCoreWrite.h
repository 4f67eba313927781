#pragma once

// The request of an item's next version: the changed details sealed or nothing written, the
// changed body sealed with the file key and its revision diff. Included by ItemVMCore.h only.

#include "Core/CryptoMgr.h"
#include "Core/MsgPack.h"
#include "Packages/Tervin/Tervin.h"
#include "Items/ItemVMCore.h"

template <class VM, class Kind>
itemcore::UpdateBuild ItemVMCore<VM, Kind>::buildUpdate(const Item& item, const PlainMap& fileKeyData,
                                                        const std::optional<PlainMap>& metadata,
                                                        const std::optional<itemcore::UpdateBody>& body) const
{
    const QString& fileId = item.id;
    const auto failed = [](const QString& log) { return itemcore::UpdateBuild{std::nullopt, log, false}; };
    PlainMap params{{QStringLiteral("id"), fileId}, {QStringLiteral("ver"), QString::number(item.version)}};
    QStringList flags;
    if (metadata) {
        const std::optional<QByteArray> packed = Tervin::pack(*metadata);
        if (!packed) return failed(QStringLiteral("無法打包 data_plain：") + fileId);
        const bool sharedIn = item.shareId.has_value();
        const UploadPlain prep = CryptoMgr::shared().encDataPlainForUpload(sharedIn, *packed, fileKeyData,
                                                                           itemcore::sharedToWire(item.sharedTo));
        // The changed details go sealed or nothing is written: never in the clear, and never a
        // body saved without them while the save reports success.
        if (prep.failure || (sharedIn ? !prep.shareDataPlain : !prep.includeDataPlain)) {
            error(QStringLiteral("元資料無法加密，不送出：") + fileId);
            showDangerBanner(CryptoMgr::metadataNotSealedMessage);
            return itemcore::UpdateBuild{std::nullopt, QString(), true};
        }
        if (prep.includeDataPlain) {
            params[QStringLiteral("data_plain")] = prep.dataPlain;
            if (prep.isAkSealed) flags << QStringLiteral("ak");
        }
        if (prep.shareDataPlain) params[QStringLiteral("share_data_plain")] = *prep.shareDataPlain;
    }
    std::optional<PlainArray> raw;
    if (body) {
        const std::optional<QByteArray> fk = plainBytes(fileKeyData, QStringLiteral("fk"));
        if (!fk || !plainBytes(fileKeyData, QStringLiteral("nd"))) return failed(Kind::noFileKeyLog + fileId);
        if (body->diff)
            if (const auto encDiff = itemcore::sealedWithFileKey(PlainMap{{QStringLiteral("diff"), *body->diff}}, *fk))
                params[QStringLiteral("data_enc_diff")] = *encDiff;
        const std::optional<QByteArray> encBody = itemcore::sealedWithFileKey(body->record, *fk);
        if (!encBody) return failed(QStringLiteral("無法打包或加密 data_enc：") + fileId);
        params[QStringLiteral("data_enc__")] = 0;
        raw = PlainArray{*encBody};
        flags << QStringLiteral("encv2");
    } else if (item.flags.contains(QStringLiteral("encv2"))) {
        flags << QStringLiteral("encv2");
    }
    if (!flags.isEmpty()) params[QStringLiteral("flags")] = textArray(flags);
    return itemcore::UpdateBuild{itemcore::UpdateRequest{std::move(params), std::move(raw)}, QString(), false};
}
