#pragma once

// Words of a note being edited, counted on the Markdown with its syntax stripped, so that
// markers, tags and link targets do not count.

#include <QString>

QString stripMarkdownForWordCount(const QString& text);
// Pieces of the stripped text between white space and line breaks.
int countMarkdownWords(const QString& text);
