#pragma once

// The one gate through which text written by users becomes a web link to open or to draw as a
// link: a Markdown link target, a link cell, the link field of a password. Only "http" and
// "https" addresses with a real host and a valid port pass; other schemes, paths, bare words
// with a colon and text with blanks or control characters are refused. A bare host without a
// scheme passes only where the caller allows it, and then opens over "https://".
//
// Pure; any thread.

#include <QString>
#include <QUrl>

#include <optional>

// The URL to open, exactly as the text (trimmed of blanks, tabs and line breaks) parses, or
// nothing when the text is not an openable web address.
std::optional<QUrl> openableWebURL(const QString& text, bool allowBareHost);
