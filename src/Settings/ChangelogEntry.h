#pragma once

// The release notes the client carries as the resource ":/changelog.txt": "## v1.4.0 (2025-03-02)"
// headers (or "## coming ...") followed by "- " item lines. Read once per process.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

struct ChangelogEntry {
    QUuid id;
    QString version;
    QString date;
    QStringList items;

    // The parsed resource, computed on first use and kept.
    static const QList<ChangelogEntry>& all();
    // Reads and parses the resource; empty when it is missing or not UTF-8.
    static QList<ChangelogEntry> loadAll();
    static QList<ChangelogEntry> parse(const QString& text);
};
