#pragma once

// Light decryption of listed records: opens each record's list metadata ("data_plain" under
// the Account Key, the shared sideband "share_data_plain" or "data_plain" under the item's file
// key, or plain legacy bytes) without asking the Safe, lets the trust rules decide which
// plaintext may be shown, rewrites the record so that the list reader finds plain metadata
// bytes, tags it with its verdict under "_md_trust", and hands the trust changes to the gate.
// No state of its own; GUI thread only.

#include "Records/TrustRules.h"
#include "Packages/Tervin/PlainValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

using PlainRows = std::vector<PlainMap>;

class LightEnc {
public:
    struct ListResult {
        PlainRows rows;          // one per input row, in input order
        bool committed = true;   // false: the trust changes could not be stored
    };
    // The outcome for one record; `passedThrough` when it had no usable "data_plain" and was
    // neither tagged nor registered.
    struct RecordOutcome {
        bool passedThrough = true;
        TrustDecision decision;
        // The distinct texts of "file_id" and "id" as received (one empty id without either),
        // pointing into the record (light decryption never rewrites those keys).
        std::array<const QString*, 2> ids{};
        int idCount = 0;
    };

    // Registers the light decryption with the server client's list sync, single-record and
    // revision reads and the WebSocket diff gate.
    static void installForNet();

    static ListResult decryptList(PlainRows records, quint8 sourceKind);
    // One record under the current view, never committed; tagged "verified" or "unverified".
    static PlainMap decryptRecord(PlainMap record, const std::optional<QString>& explicitId);
    static RecordOutcome lightDecrypt(PlainMap& record, const std::optional<QString>& explicitId, quint8 sourceKind,
                                      const TrustView& view);

    // "file_id" when text, else "id" when text.
    static std::optional<QString> recordId(const PlainMap& record);
    // "flags" as texts (other values in their text form); empty when absent.
    static QStringList flagList(const PlainMap& record);
    // The "fk" the decrypted-key cache holds for the id.
    static std::optional<QByteArray> cachedFileKey(const QString& id);
    // The cached key, else the record's own "data_filekey" opened with this device's key. A
    // record without "share_id" may name no sender other than the paired Safe.
    static std::optional<QByteArray> recordFileKey(const PlainMap& record, const std::optional<QString>& explicitId);
    static void markOpened(PlainMap& record);
    static void stripMetadata(PlainMap& record);
    static std::optional<QByteArray> placeholderPlain(const QString& id);
};
