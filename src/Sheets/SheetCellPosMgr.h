#pragma once

// The remembered selected cell of every sheet tab, per Safe and per sheet file, kept in the
// user-defaults store so that an editor reopens where the user left it. Positions are cached
// in memory and written 0.4 s after the last change, so a selection that moves with every key
// press does not write the store each time. Main thread only; delays run on the shared clock.

#include "Platform/Clock.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <optional>

class SheetCellPosMgr {
public:
    struct CellPos {
        int row = 0;
        int col = 0;
        bool operator==(const CellPos&) const = default;
    };
    // Tab index in decimal ("0" for the first tab) to its position.
    using PosMap = QMap<QString, CellPos>;

    static inline const QString keyPrefix = QStringLiteral("sheetCellPos_");
    static constexpr qint64 persistDelayMs = 400;

    SheetCellPosMgr() = default;
    ~SheetCellPosMgr();
    SheetCellPosMgr(const SheetCellPosMgr&) = delete;
    SheetCellPosMgr& operator=(const SheetCellPosMgr&) = delete;

    static SheetCellPosMgr& shared();

    // The store key of a file: the prefix, the Safe id, "_" and the file id. Both ids come from
    // the server, so "%" and "_" inside them are percent-escaped: an id can then never make one
    // Safe's keys look like another's ("a_b" + "c" against "a" + "b_c").
    static QString storeKey(const QString& safeId, const QString& fileId);

    PosMap load(const QString& safeId, const QString& fileId);
    std::optional<CellPos> position(const QString& safeId, const QString& fileId, int tabIdx);
    void remember(const QString& safeId, const QString& fileId, int tabIdx, const CellPos& pos);

    void scheduleWrite(const QString& key);
    void writeNow(const QString& key);
    void flushPendingWrites();

    void forget(const QString& safeId, const QString& fileId);
    void clearAll(const QString& safeId);

    bool hasPendingWrite(const QString& key) const { return m_pendingWrites.contains(key); }

private:
    struct Pending {
        Clock* clock = nullptr;
        Clock::TimerId id = 0;
    };
    void cancelPending(const QString& key);
    void store(const QString& key);

    QHash<QString, PosMap> m_maps;
    QHash<QString, Pending> m_pendingWrites;
};
