/*
 * Gives the six import sources their fixed names and localized instructions, and turns one CSV row
 * into a candidate item. itemFromCsvRow picks the column layout by source, reduces the link to its
 * site through siteOf, and falls back on siteLabel when there is no usable title. Apart from the
 * constant source list, the functions share no state.
 */
#include "Import/Screens/ImportTypes.h"

#include "Passwords/FaviconCache.h"

#include <QCoreApplication>

namespace {

// The context is spelled out because these are free functions: their texts are looked up in the
// catalogue under "ImportVM", so moving them to another context loses their translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("ImportVM", text);
}

}  // namespace

namespace ImportSources {

const QList<ImportSource>& all()
{
    static const QList<ImportSource> list{ImportSource::chrome,      ImportSource::firefox, ImportSource::safari,
                                          ImportSource::onePassword, ImportSource::keepass, ImportSource::generic};
    return list;
}

QString rawValue(ImportSource source)
{
    switch (source) {
    case ImportSource::chrome: return QStringLiteral("Chrome");
    case ImportSource::firefox: return QStringLiteral("Firefox");
    case ImportSource::safari: return QStringLiteral("Safari");
    case ImportSource::onePassword: return QStringLiteral("1Password");
    case ImportSource::keepass: return QStringLiteral("KeePass");
    case ImportSource::generic: return QStringLiteral("Generic CSV");
    }
    return {};
}

// The match is exact and case-sensitive: "Firefox" gives the source, "firefox" gives nothing.
std::optional<ImportSource> fromRawValue(const QString& raw)
{
    for (ImportSource s : all())
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString instructions(ImportSource source)
{
    switch (source) {
    case ImportSource::chrome: return tr("Export from Chrome: Settings → Passwords → Export passwords");
    case ImportSource::firefox: return tr("Export from Firefox: Settings → Privacy → Logins → Export");
    case ImportSource::safari: return tr("Export from Safari: Passwords → Export All Passwords");
    case ImportSource::onePassword: return tr("Export from 1Password: File → Export → CSV");
    case ImportSource::keepass: return tr("Import directly from KeePass database (.kdbx file)");
    case ImportSource::generic: return tr("CSV with columns: name, url, username, password");
    }
    return {};
}

}  // namespace ImportSources

namespace ImportRows {

QString siteLabel(const QString& site)
{
    // "mail.example.com" gives "mail", and a site that starts with a dot gives an empty label.
    const qsizetype dot = site.indexOf(QLatin1Char('.'));
    return dot < 0 ? site : site.left(dot);
}

QString titleOrSiteLabel(const QString& title, const QString& site)
{
    // Trimming only decides which text is used; a title that is kept keeps its outer spaces.
    return title.trimmed().isEmpty() ? siteLabel(site) : title;
}

QString siteOf(const QString& link)
{
    return FaviconCache::host(link).value_or(link);
}

std::optional<ImportItem> itemFromCsvRow(const QStringList& row, ImportSource source)
{
    ImportItem item;
    switch (source) {
    case ImportSource::keepass: return std::nullopt;
    case ImportSource::firefox:
        // Read as link, username, password. There is no title column, so the site label stands in.
        if (row.size() < 3) return std::nullopt;
        item.url = siteOf(row[0]);
        item.title = siteLabel(item.url);
        item.username = row[1];
        item.password = row[2];
        return item;
    case ImportSource::chrome:
    case ImportSource::safari:
    case ImportSource::onePassword:
    case ImportSource::generic:
        // Read as title, link, username, password, with notes taken from a fifth column if there
        // is one.
        if (row.size() < 4) return std::nullopt;
        item.url = siteOf(row[1]);
        item.title = titleOrSiteLabel(row[0], item.url);
        item.username = row[2];
        item.password = row[3];
        if (row.size() >= 5) item.notes = row[4];
        return item;
    }
    return std::nullopt;
}

}  // namespace ImportRows
