#pragma once

// A new item's creation that went out and whose answer is not known: the server may hold the
// item although the client never heard of it (killed before the answer, the answer lost). The
// new-item draft keeps what was sent under "createSent" (older drafts have none), written before
// the request leaves, so that the next save, or the next start, first looks for the item its
// creation made (by the tab's creation token sealed in the record) instead of creating a second
// one. Headless, GUI thread.

#include "Records/LocalCacheEntry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <optional>

class PendingCreate {
public:
    static inline const QString draftField = QStringLiteral("createSent");

    bool isPending() const { return m_sent.has_value(); }
    const std::optional<QVariantMap>& sent() const { return m_sent; }
    // What a stored new-item draft says was sent; nothing for a draft without the mark.
    void loadFrom(const std::optional<QVariantMap>& record)
    {
        m_sent.reset();
        if (!record) return;
        // Kept as JSON text: a draft record holds flat values only.
        const QVariant v = record->value(draftField);
        if (v.typeId() != QMetaType::QString) return;
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        if (doc.isObject()) m_sent = doc.object().toVariantMap();
    }
    // The draft's fields (without their time stamp) as they go out in a creation.
    void markSent(QVariantMap fields)
    {
        fields.remove(QStringLiteral("savedAt"));
        fields.remove(draftField);
        m_sent = std::move(fields);
    }
    void clear() { m_sent.reset(); }
    void addTo(QVariantMap& record) const
    {
        if (m_sent)
            record.insert(draftField, QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*m_sent))
                                                            .toJson(QJsonDocument::Compact)));
    }

    // The edit draft of the item the creation made, when the user typed on after sending: the
    // fields now over what was sent as its base (the item's version `version`); nothing when the
    // fields are those sent.
    static std::optional<QVariantMap> editDraftOver(const QVariantMap& sent, const QVariantMap& now,
                                                    const QString& safeId, const QString& fileId, qint64 version)
    {
        bool changed = false;
        // Compared as stored: a list read back from the draft file is a plain list of texts.
        for (auto it = sent.constBegin(); it != sent.constEnd(); ++it)
            if (QJsonValue::fromVariant(now.value(it.key())) != QJsonValue::fromVariant(it.value())) changed = true;
        if (!changed) return std::nullopt;
        QVariantMap record;
        for (auto it = sent.constBegin(); it != sent.constEnd(); ++it) {
            if (it.key() == QLatin1String("tabId") || it.key() == QLatin1String("safeId")) continue;
            record.insert(it.key(), now.value(it.key(), it.value()));
            QString baseKey = it.key();
            baseKey[0] = baseKey[0].toUpper();
            record.insert(QStringLiteral("base") + baseKey, it.value());
        }
        record.insert(QStringLiteral("safeId"), safeId);
        record.insert(QStringLiteral("fileId"), fileId);
        record.insert(QStringLiteral("baseVersion"), version);
        record.insert(QStringLiteral("savedAt"), now.value(QStringLiteral("savedAt")));
        // Text the user typed in this client just now.
        record.insert(QStringLiteral("trustEpoch"), currentDraftTrustEpoch);
        return record;
    }

private:
    std::optional<QVariantMap> m_sent;
};
