#pragma once

// The web engine makes the shared OpenGL context it renders with while the application object
// is built, whether or not a note editor ever opens; on Linux that loads the system's GL driver,
// tens of MiB of a client that only lists passwords. The executables hold that back over the
// building of their QApplication, and the first note editor makes the context instead, just
// before its web view: the engine reads the shared context only when its first page is made.

class QOpenGLContext;

// Made before the QApplication and released right after it. While it is held, a context that
// is never created stands in as the shared one, so the engine's start-up step finds one in
// place and makes nothing.
class WebEngineGraphicsHold {
public:
    WebEngineGraphicsHold();
    ~WebEngineGraphicsHold();
    WebEngineGraphicsHold(const WebEngineGraphicsHold&) = delete;
    WebEngineGraphicsHold& operator=(const WebEngineGraphicsHold&) = delete;

    void release();

private:
    QOpenGLContext* m_standIn = nullptr;
};

// Makes the shared context the engine would have made at start, once; nothing when one is in
// place already (a start without the hold). Called before a web view is made.
void ensureWebEngineGraphics();
