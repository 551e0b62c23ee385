#include "panel/debug_categories.h"

namespace panel {

// Information and above stay on; debug lines wait for the user's rules.
Q_LOGGING_CATEGORY(hidLines, "panel.hid", QtInfoMsg)
Q_LOGGING_CATEGORY(pollLines, "panel.poll", QtInfoMsg)

} // namespace panel
