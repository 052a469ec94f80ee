/*
 * Loads a shared library, calls a named function in it with this engine, and looks after the root
 * widget set on the engine. An event filter on the root waits for the first paint, after which the
 * queued callbacks run and firstFrameRendered is emitted.
 */
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace halvix {

Engine::Engine(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
{
}

Engine::~Engine()
{
    // A root with a parent is deleted by that parent.
    if (m_root && !m_root->parent())
        delete m_root;
}

QString Engine::defaultLibraryPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(u"libhalvix_app.so"_s);
}

bool Engine::run(const QString &entryPoint, const QString &libraryPath)
{
    m_library.setFileName(libraryPath);
    if (!m_library.load()) {
        m_error = m_library.errorString();
        return false;
    }
    const auto function = reinterpret_cast<EntryPoint>(m_library.resolve(entryPoint.toUtf8().constData()));
    if (!function) {
        m_error = u"entry point %1 not found in %2"_s.arg(entryPoint, libraryPath);
        return false;
    }
    m_error.clear();
    function(this);
    return true;
}

QWidget *Engine::rootWidget() const
{
    return m_root;
}

void Engine::setRootWidget(QWidget *widget)
{
    if (m_root == widget)
        return;
    // The old root may still be handling an event, so it is deleted later, and only if no parent
    // owns it.
    if (m_root) {
        m_root->removeEventFilter(this);
        if (!m_root->parent())
            m_root->deleteLater();
    }
    m_root = widget;
    if (m_root && !m_firstFrameDone)
        m_root->installEventFilter(this);
    Q_EMIT rootWidgetChanged(widget);
}

void Engine::addPostFrameCallback(std::function<void()> callback)
{
    // Once the first frame has been painted, the callback runs before this call returns.
    m_postFrameCallbacks.push_back(std::move(callback));
    if (m_firstFrameDone)
        runPostFrameCallbacks();
}

bool Engine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_root && event->type() == QEvent::Paint && !m_firstFrameDone) {
        m_firstFrameDone = true;
        m_root->removeEventFilter(this);
        // After the paint has finished, not inside it.
        QTimer::singleShot(0, this, [this] {
            runPostFrameCallbacks();
            Q_EMIT firstFrameRendered();
        });
    }
    return QObject::eventFilter(watched, event);
}

void Engine::runPostFrameCallbacks()
{
    // The list is emptied first, so a callback may add another without changing the vector being
    // iterated.
    auto callbacks = std::exchange(m_postFrameCallbacks, {});
    for (auto &callback : callbacks)
        callback();
}

} // namespace halvix
