/*
 * Builds what a save will send, without sending it: buildUpdate for an existing item, buildCreate
 * for a new one. Both pack and seal step by step and return at the first failure that stops the
 * save, so a request exists only when its required parts succeeded. The result carries the
 * request, a log text and a flag. A failed packing or key step returns its log text with false;
 * refused details have already been logged and shown in a banner, and return an empty text with
 * true.
 */
#pragma once

// The request of an item's next version: the changed details sealed or nothing written, the
// changed body sealed with the file key and its revision diff. Included by ItemVMCore.h only.

#include "Core/CryptoMgr.h"
#include "Core/FileKeyMgr.h"
#include "Core/MsgPack.h"
#include "Packages/Tervin/Tervin.h"

#include <sodium.h>
#include "Items/ItemVMCore.h"

// Details and body are independent: either, both or neither may be given. The id and version go
// out in each case, and the raw part stays empty without a body.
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
        // Decides which result counts as sealed: an item with a share id must get shareDataPlain,
        // any other must get includeDataPlain. A shared-in item that came back with
        // includeDataPlain alone is therefore refused.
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
        // The check above demands just one of the two forms, so both are tested here and can go
        // out together.
        if (prep.includeDataPlain) {
            params[QStringLiteral("data_plain")] = prep.dataPlain;
            if (prep.isAkSealed) flags << QStringLiteral("ak");
        }
        if (prep.shareDataPlain) params[QStringLiteral("share_data_plain")] = *prep.shareDataPlain;
    }
    std::optional<PlainArray> raw;
    if (body) {
        // Both "fk" and "nd" must be present before a body is sealed, though only "fk" is used for
        // the sealing here.
        const std::optional<QByteArray> fk = plainBytes(fileKeyData, QStringLiteral("fk"));
        if (!fk || !plainBytes(fileKeyData, QStringLiteral("nd"))) return failed(Kind::noFileKeyLog + fileId);
        // The diff is optional: if it can't be sealed it is left out and the save goes on, while a
        // body that can't be sealed stops the save.
        if (body->diff)
            if (const auto encDiff = itemcore::sealedWithFileKey(PlainMap{{QStringLiteral("diff"), *body->diff}}, *fk))
                params[QStringLiteral("data_enc_diff")] = *encDiff;
        const std::optional<QByteArray> encBody = itemcore::sealedWithFileKey(body->record, *fk);
        if (!encBody) return failed(QStringLiteral("無法打包或加密 data_enc：") + fileId);
        // The sealed body travels in raw, not among the params; it is the single element there, at
        // position 0.
        params[QStringLiteral("data_enc__")] = 0;
        raw = PlainArray{*encBody};
        flags << QStringLiteral("encv2");
    } else if (item.flags.contains(QStringLiteral("encv2"))) {
        // The flags are rebuilt from scratch, so a save without a body has to repeat the item's
        // "encv2". Details sealed with isAkSealed on such an item give "ak", "encv2".
        flags << QStringLiteral("encv2");
    }
    if (!flags.isEmpty()) params[QStringLiteral("flags")] = textArray(flags);
    return itemcore::UpdateBuild{itemcore::UpdateRequest{std::move(params), std::move(raw)}, QString(), false};
}

// The details are sealed last, after each step that can fail with a log text, so the banner
// appears only when everything else was ready.
template <class VM, class Kind>
itemcore::CreateBuild ItemVMCore<VM, Kind>::buildCreate(const PlainMap& metadata, const PlainMap& bodyRecord) const
{
    const auto failed = [](const QString& log) { return itemcore::CreateBuild{std::nullopt, log, false}; };
    // The buffer must have exactly this size, because the key generator writes that many bytes
    // into it.
    QByteArray fileKey(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fileKey.data()));
    const std::optional<PlainMap> wrapped = FileKeyMgr::shared().wrapFileKey(fileKey);
    // A failed wrapping also leaves the nonce empty, so the one check below covers both cases and
    // *wrapped can be dereferenced after it.
    const std::optional<QByteArray> nonce = wrapped ? plainBytes(*wrapped, QStringLiteral("nonceForData")) : std::nullopt;
    if (!nonce) return failed(Kind::createTexts.keyWrapFailed);
    const std::optional<QByteArray> packedMeta = Tervin::pack(metadata);
    if (!packedMeta) return failed(QStringLiteral("無法打包 data_plain"));
    const std::optional<QByteArray> packedKey = Tervin::pack(*wrapped);
    if (!packedKey) return failed(Kind::createTexts.keyPackFailed);
    const std::optional<QByteArray> encBody = itemcore::sealedWithFileKey(bodyRecord, fileKey);
    if (!encBody) return failed(Kind::createTexts.bodySealFailed);
    // A new item's details are sealed under the Account Key, or the item is not created.
    const UploadPlain prep = CryptoMgr::shared().encDataPlainForUpload(false, *packedMeta, {}, {});
    if (prep.failure || !prep.includeDataPlain) {
        error(Kind::createTexts.notSealed);
        showDangerBanner(CryptoMgr::metadataNotSealedMessage);
        return itemcore::CreateBuild{std::nullopt, QString(), true};
    }
    const PlainMap record{{QStringLiteral("type"), QString::fromLatin1(Kind::recordType)},
                          {QStringLiteral("data_plain"), prep.dataPlain},
                          {QStringLiteral("data_filekey"), *packedKey},
                          {QStringLiteral("data_enc__"), 0},
                          {QStringLiteral("flags"), textArray({QStringLiteral("ak"), QStringLiteral("encv2")})}};
    // The unwrapped file key goes back beside the record, not in it: the record's data_filekey
    // holds the packed result of the wrapping.
    return itemcore::CreateBuild{itemcore::CreateRequest{record, *encBody, fileKey, *nonce}, QString(), false};
}
