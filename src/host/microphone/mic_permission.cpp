/*
 * Reports microphone access as granted and answers requests at once, on the caller's thread.
 */
#include "host/microphone/mic_permission.h"

MicPermission::Status SystemMicPermission::status() const
{
    return Status::authorised;
}

void SystemMicPermission::requestAccess(std::function<void(bool granted)> answer)
{
    answer(true);
}
