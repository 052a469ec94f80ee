/*
 * Checks that the startup steps come in a fixed order and that the router shows onboarding first
 * and the control panel once the settings store records it as completed.
 */
#include "main.h"

#include "engine/engine.h"
#include "stores/settings_store.h"
#include "ui/control_panel.h"
#include "ui/onboarding.h"

#include "support/await_task.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(Startup, StepsRunInTheirFixedOrder)
{
    halvix::Engine engine(u"main"_s);
    QStringList names;
    for (const StartupStep &step : appStartupSteps(&engine))
        names << step.name;
    EXPECT_EQ(names, (QStringList {u"binding"_s, u"database"_s, u"i18n"_s, u"settings"_s}));
}

TEST(Startup, RouterFollowsOnboardingCompleted)
{
    HalvixAppRouter router;
    EXPECT_NE(qobject_cast<OnboardingFlow *>(router.currentView()), nullptr);
    // The same router object must follow this change in the shared store.
    SettingsStore::instance().setOnboardingCompleted();
    EXPECT_NE(qobject_cast<ControlPanel *>(router.currentView()), nullptr);
}

} // namespace
