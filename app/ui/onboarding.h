#pragma once

#include <QWidget>

#include <functional>

// The first-run setup.
class OnboardingFlow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingFlow)

public:
    explicit OnboardingFlow(std::function<void()> onComplete, QWidget *parent = nullptr);

private:
    std::function<void()> m_onComplete;
};
