#pragma once

// The site of a password's link: its host as typed, the registrable domain that groups the
// passwords of one site, and whether a host is a public name worth asking for an icon. Pure text
// functions, callable from any thread. (The process-wide icon cache joins this class later.)

#include <QString>

#include <optional>

class FaviconCache {
public:
    // The host of a link text, or nothing. Blanks and tabs around it are trimmed (line breaks are
    // not); "https://" is put in front when the text holds no "://"; a leading "www." is dropped.
    // Letter case stays as typed.
    static std::optional<QString> host(const QString& link);
    // The key that groups the passwords of one site: the last two labels of the host, or three
    // under a known two-label public suffix ("co.uk"). Never empty-handed: a text without a
    // readable host is itself used as the host.
    static QString rootDomain(const QString& link);
    // Whether an icon may be requested for this host: a dotted public name, not an address, not
    // carrying a port, not a reserved or local name.
    static bool isFetchableHost(const QString& host);

private:
    static bool isReservedHost(const QString& host);
};
