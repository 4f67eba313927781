#pragma once

// A quick four-step rating of a password for the user: length and which character classes
// occur, nothing more. Pure; any thread.

#include <QColor>
#include <QString>

namespace PswdStrength {

struct Rating {
    int score = 0;  // 0 to 6
    int bars = 1;   // 1 to 4
    const char* label = "Weak";  // English text, also the translation key
    QColor color;
};

// The symbols that earn a point: the generator's symbol class, nothing else.
inline const QString symbols = QStringLiteral("!@#$%^&*()_+-=[]{}|;:,.<>?");

// The number of user-perceived characters (an emoji or a letter with its accent counts once).
int perceivedLength(const QString& text);

Rating rating(const QString& text);

}  // namespace PswdStrength
