#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QStackedLayout;

namespace halvix {
class Engine;
}

// Entry points that the host runs by name, one engine each.
extern "C" {
Q_DECL_EXPORT void appMain(halvix::Engine *engine);
Q_DECL_EXPORT void overlayIconMain(halvix::Engine *engine);
Q_DECL_EXPORT void overlayPreviewMain(halvix::Engine *engine);
}

// One step of the main engine's start-up; each step contains its own failures.
struct StartupStep {
    QString name;
    std::function<QCoro::Task<>()> run;
};

// The start-up of the main engine in its fixed order, before the root view is shown.
std::vector<StartupStep> appStartupSteps(halvix::Engine *engine);
// Runs every step in turn, then shows the root view and schedules the first-frame work.
QCoro::Task<> runAppMain(halvix::Engine *engine);

// Chooses between the first-run setup and the control panel.
class HalvixAppRouter final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HalvixAppRouter)

public:
    explicit HalvixAppRouter(QWidget *parent = nullptr);

    QWidget *currentView() const { return m_current; }

private:
    void rebuild();

    QStackedLayout *m_layout = nullptr;
    QPointer<QWidget> m_current;
    bool m_showingControlPanel = false;
};

// The root view of the main engine.
class HalvixApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HalvixApp)

public:
    explicit HalvixApp(QWidget *parent = nullptr);

    HalvixAppRouter *router() const { return m_router; }

private:
    void rebuild();

    HalvixAppRouter *m_router = nullptr;
};
