/*
 * Creates the shared updater on first use and never deletes it.
 */
#include "services/updater_service.h"

UpdaterService &UpdaterService::instance()
{
    static auto *service = new UpdaterService;
    return *service;
}
