#include "ui/onboarding.h"

#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

OnboardingFlow::OnboardingFlow(std::function<void()> onComplete, QWidget *parent)
    : QWidget(parent)
    , m_onComplete(std::move(onComplete))
{
    auto *layout = new QVBoxLayout(this);
    auto *finish = new QPushButton(u"Fertig"_s, this);
    layout->addWidget(finish, 0, Qt::AlignCenter);
    connect(finish, &QPushButton::clicked, this, [this] { m_onComplete(); });
}
