#pragma once

// The debug lines that come with every headset command or every poll cycle,
// each in its own logging category whose debug level is off unless the user
// turns it on, e.g. QT_LOGGING_RULES="panel.hid.debug=true;panel.poll.debug=true".

#include <QLoggingCategory>

namespace panel {

// "panel.hid": the command set's transport ("hid_get", "hid_write",
// "hid_read"), its guarded senders ("disConnect...") and its named commands.
Q_DECLARE_LOGGING_CATEGORY(hidLines)
// "panel.poll": the device engine's poll cycle ("while start (Hid) ...",
// "run...").
Q_DECLARE_LOGGING_CATEGORY(pollLines)

} // namespace panel
