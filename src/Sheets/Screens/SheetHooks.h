#pragma once

// What the spreadsheet screens need of the shell's clipboard: copied cells are sensitive (the
// shell marks them concealed and clears them after its expiry), and a paste reads the plain text
// of the clipboard. The shell installs both at start-up; tests install their own. Without an
// installed copy nothing is copied, so cell text never reaches the clipboard unmarked.

#include <QString>

#include <functional>
#include <optional>

namespace SheetHooks {

using SensitiveCopy = std::function<void(const QString& text)>;
using ReadText = std::function<std::optional<QString>()>;

void setSensitiveCopy(SensitiveCopy fn);
void setReadText(ReadText fn);

void copySensitive(const QString& text);
// The clipboard's plain text, or nothing when it holds none. Without an installed reader the
// application clipboard is read.
std::optional<QString> readText();

}  // namespace SheetHooks
