#pragma once
// The unsaved-changes question of every editor: Save, Don't Save or Cancel, as a window-modal box
// over the editor. It follows the editor model's flag: shown once while the model asks, closed when
// it stops asking, and its answer goes back to the model.
#include <QPointer>

#include <functional>

class QMessageBox;
class QWidget;

namespace EditorCloseQuestion {

struct Answers {
    std::function<void()> save;
    std::function<void()> dontSave;
    std::function<void()> cancel;
    // Whether the model still asks when the box closes without Save or Don't Save (Escape, the
    // window's close button): only then is that a Cancel.
    std::function<bool()> stillAsking;
};

// Opens the question over `owner` while `asking` (keeping one that is open), closes it otherwise.
void follow(QWidget* owner, QPointer<QMessageBox>& question, bool asking, Answers answers);

}  // namespace EditorCloseQuestion
