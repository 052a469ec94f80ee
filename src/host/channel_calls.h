#pragma once

#include "channels/method_channel.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

// Sends a call on a host channel without waiting for it: the other side's refusal or a lost call
// is only logged. The channel is used only before the send returns.
void sendChannelEvent(const halvix::MethodChannel &channel, const QString &method, const QVariant &argument);

// The arguments of a call as a map from text to values; any other argument counts as an empty map.
QVariantMap channelArguments(const QVariant &arguments);
