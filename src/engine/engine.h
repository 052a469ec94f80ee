#pragma once

#include "channels/binary_messenger.h"

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace halvix {

class Engine;

// The signature of the library's entry points: they receive the engine they run in.
using EntryPoint = void (*)(Engine *engine);

// One named instance of the UI engine ("main", "overlay-icon", "overlay-preview"): it runs one
// entry point of the application library by name, owns the root widget that entry point shows,
// and carries that engine's channels. All engines live in the one host process on the GUI thread
// and share nothing but the library code.
class Engine final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Engine)

public:
    explicit Engine(QString name, QObject *parent = nullptr);
    ~Engine() override;

    const QString &name() const { return m_name; }
    BinaryMessenger *messenger() { return &m_messenger; }

    // The application library among the program's libraries, unless set otherwise.
    static QString defaultLibraryPath();

    // Loads the library and runs the entry point of that name. Returns false, with the reason in
    // errorString(), when the library or the entry point cannot be found.
    bool run(const QString &entryPoint, const QString &libraryPath = defaultLibraryPath());
    QString errorString() const { return m_error; }

    // Called by the running entry point: the engine takes ownership of the widget until the
    // host embeds it somewhere. Child objects of the engine are deleted after the root widget
    // and before the messenger.
    void setRootWidget(QWidget *widget);
    QWidget *rootWidget() const;

    // Runs the callback once, after the window showing the root widget has been painted for the
    // first time with the root visible in it.
    void addPostFrameCallback(std::function<void()> callback);

Q_SIGNALS:
    void rootWidgetChanged(QWidget *widget);
    void firstFrameRendered();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchForFirstFrame(bool watch);
    bool paintsRootWindow(QObject *watched) const;
    void runPostFrameCallbacks();

    QString m_name;
    BinaryMessenger m_messenger;
    QLibrary m_library;
    QPointer<QWidget> m_root;
    QString m_error;
    bool m_firstFrameDone = false;
    std::vector<std::function<void()>> m_postFrameCallbacks;
};

} // namespace halvix
