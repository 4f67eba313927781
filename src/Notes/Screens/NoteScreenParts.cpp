#include "Notes/Screens/NoteScreenParts.h"

NoteScreenParts& NoteScreenParts::shared()
{
    static NoteScreenParts parts;
    return parts;
}
