#include "engine/engine.h"

#include "channels/library_folder.h"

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

// The root widget goes first, then what the entry point left in the engine's care (the
// services behind the root widget), all before the messenger they may still use.
Engine::~Engine()
{
    if (m_root && !m_root->parent())
        delete m_root;
    qDeleteAll(findChildren<QObject *>(Qt::FindDirectChildrenOnly));
}

QString Engine::defaultLibraryPath()
{
    return QDir(libraryFolder()).filePath(u"libhalvix_app.so"_s);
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
    if (m_root && !m_root->parent())
        m_root->deleteLater();
    m_root = widget;
    watchForFirstFrame(m_root && !m_firstFrameDone);
    Q_EMIT rootWidgetChanged(widget);
}

void Engine::addPostFrameCallback(std::function<void()> callback)
{
    m_postFrameCallbacks.push_back(std::move(callback));
    if (m_firstFrameDone)
        runPostFrameCallbacks();
}

// The root is usually embedded in the host's window and covered by its own opaque children, so
// it may never be painted itself: any paint of the window that shows it makes the frame.
void Engine::watchForFirstFrame(bool watch)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (watch)
        app->installEventFilter(this);
    else
        app->removeEventFilter(this);
}

bool Engine::paintsRootWindow(QObject *watched) const
{
    if (!m_root || !watched->isWidgetType() || !m_root->isVisible())
        return false;
    return static_cast<QWidget *>(watched)->window() == m_root->window();
}

bool Engine::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && !m_firstFrameDone && paintsRootWindow(watched)) {
        m_firstFrameDone = true;
        watchForFirstFrame(false);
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
    auto callbacks = std::exchange(m_postFrameCallbacks, {});
    for (auto &callback : callbacks)
        callback();
}

} // namespace halvix
