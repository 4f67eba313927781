#pragma once

// The edits whose item another device deleted while they were open here. Another device never
// takes away what this one is typing: such an edit stays in its tab with the user's text (and
// its draft) until the user keeps the text as a new item or lets it go. The item view models
// implement this; the editors' shared strip finds it behind the tab's view model.
//
// GUI thread only.

#include <QString>

class DeletedEdits {
public:
    enum class State {
        none,     // the item is not known deleted, or nothing edits it
        waiting,  // deleted elsewhere; the edit waits for the user's choice
        keeping,  // the text is being saved as a new item
    };

    virtual ~DeletedEdits() = default;

    virtual State deletedEditState(const QString& fileId) const = 0;
    // Saves what the edit holds as a new item, which the edit's tab then shows.
    virtual void keepDeletedEdit(const QString& fileId) = 0;
    // Lets the edit go with its draft, and its tab with it.
    virtual void discardDeletedEdit(const QString& fileId) = 0;
};
