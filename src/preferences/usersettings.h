#pragma once

// The process-wide user settings ("kwelo.cfg"): UserSettings and
// UserSettingsPointer.
#include "preferences/configobject.h"
