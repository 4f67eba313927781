#include "Notes/Markdown/WebEngineGraphics.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's application-wide shared context: exported by Qt GUI, declared in its private headers.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

WebEngineGraphicsHold::WebEngineGraphicsHold()
{
    // Something set up earlier (Qt::AA_ShareOpenGLContexts) keeps its own context.
    if (qt_gl_global_share_context()) return;
    m_standIn = new QOpenGLContext;
    qt_gl_set_global_share_context(m_standIn);
}

WebEngineGraphicsHold::~WebEngineGraphicsHold()
{
    release();
}

void WebEngineGraphicsHold::release()
{
    if (!m_standIn) return;
    if (qt_gl_global_share_context() == m_standIn) qt_gl_set_global_share_context(nullptr);
    delete m_standIn;
    m_standIn = nullptr;
}

namespace {

QOpenGLContext* webEngineGraphicsContext = nullptr;

void dropWebEngineGraphicsContext()
{
    if (qt_gl_global_share_context() == webEngineGraphicsContext) qt_gl_set_global_share_context(nullptr);
    delete webEngineGraphicsContext;
    webEngineGraphicsContext = nullptr;
}

}  // namespace

void ensureWebEngineGraphics()
{
    if (qt_gl_global_share_context()) return;
    // As the engine does it: the default format, and the context kept (even one that could not
    // be created, where the platform has no OpenGL and the engine draws in software) until the
    // application object goes.
    webEngineGraphicsContext = new QOpenGLContext;
    webEngineGraphicsContext->setFormat(QSurfaceFormat::defaultFormat());
    webEngineGraphicsContext->create();
    qt_gl_set_global_share_context(webEngineGraphicsContext);
    qAddPostRoutine(dropWebEngineGraphicsContext);
}
