#pragma once

#include <QtGlobal>

#include <functional>

// The user's permission to record the microphone, as the operating system keeps it.
class MicPermission {
public:
    enum class Status { notDetermined, restricted, denied, authorised };

    virtual ~MicPermission() = default;

    virtual Status status() const = 0;
    // Asks the user; the answer may arrive on any thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
};

// Linux keeps no per-application microphone permission: whoever may open the sound server may
// record, so the answer is always "authorised".
class SystemMicPermission final : public MicPermission {
public:
    SystemMicPermission() = default;
    Q_DISABLE_COPY_MOVE(SystemMicPermission)

    Status status() const override;
    void requestAccess(std::function<void(bool granted)> answer) override;
};
