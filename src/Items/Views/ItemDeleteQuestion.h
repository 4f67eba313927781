#pragma once
// The question before an item goes from the vault: Delete (or Exit Share for an item shared with
// the user) or Cancel, as a window-modal warning over the item's screen, Cancel by default. Its
// texts are shown as written (an item's title is outside text), never read as markup.
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace ItemDeleteQuestion {

struct Texts {
    QString deleteTitle;    // "Delete Note"
    QString deleteMessage;  // what deleting does
    QString exitMessage;    // what exiting the share does
};

// Opens the question over `owner`; `answered` gets whether the user confirmed, after any button
// (Escape included) closed it. Answers the box while it is shown.
QMessageBox* open(QWidget* owner, bool exitShare, const Texts& texts, std::function<void(bool confirmed)> answered);

}  // namespace ItemDeleteQuestion
