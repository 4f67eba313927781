#pragma once

// The value types of an import run: the six sources with their names and export instructions,
// one candidate row, the report of an upload, and the state the import screen shows.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

enum class ImportSource { chrome, firefox, safari, onePassword, keepass, generic };

namespace ImportSources {
// In the order of the source list on the screen.
const QList<ImportSource>& all();
// The source's name as shown (never localized).
QString rawValue(ImportSource source);
std::optional<ImportSource> fromRawValue(const QString& raw);
// How to get the file out of the other program (localized).
QString instructions(ImportSource source);
}  // namespace ImportSources

// One candidate password of an import.
struct ImportItem {
    QUuid id = QUuid::createUuid();
    QString title;
    QString url;  // the site: the link's host without "www.", or the link text when it has none
    QString username;
    QString password;
    QString notes;
    QStringList tags;  // tag ids
    bool isSelected = true;
    bool isDuplicate = false;
    QString duplicateInfo;
};
// Values and texts only: a growing list of tens of thousands of rows moves its block, not each row.
Q_DECLARE_TYPEINFO(ImportItem, Q_RELOCATABLE_TYPE);

struct ImportReport {
    struct FailedItem {
        QUuid id;
        QString title;
        QString url;
        QString reason;
        // The server may or may not hold it (its answer was lost or did not name it and the
        // password list could not be read to tell): a second import of the file settles it.
        bool outcomeUnknown = false;
    };
    qint64 importedCount = 0;
    QList<FailedItem> failedItems;
    qint64 skippedExactCount = 0;
    // The run ended before its last batch because its screen was left: the items it never sent
    // are among failedItems.
    bool stopped = false;
};

struct ImportState {
    enum class Kind { selectSource, enterPassword, checkingDuplicates, preview, importing, complete, error };
    Kind kind = Kind::selectSource;
    ImportReport report;  // complete only
    QString text;         // error only

    static ImportState of(Kind k) { return ImportState{k, {}, {}}; }
    static ImportState complete(ImportReport r) { return ImportState{Kind::complete, std::move(r), {}}; }
    static ImportState error(QString t) { return ImportState{Kind::error, {}, std::move(t)}; }
};

namespace ImportRows {
// The text before the site's first dot (the whole site without a dot).
QString siteLabel(const QString& site);
// The title unless it is blank, else the site label.
QString titleOrSiteLabel(const QString& title, const QString& site);
// The site of a link: its host without a leading "www.", or the link text unchanged.
QString siteOf(const QString& link);
// One CSV row of an export of `source` as an item, or nothing for a row that is too short (and
// for every row of a KeePass source, which is not read as CSV).
std::optional<ImportItem> itemFromCsvRow(const QStringList& row, ImportSource source);
}  // namespace ImportRows
