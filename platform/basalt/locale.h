#pragma once
// Localized resource modules.
#include "platform/win/types.h"

namespace QUORLocale {

// The localized resource module loaded for `module`, or null when there is
// none; the caller frees a non-null result with FreeLibrary. There are no
// satellite resource modules on this platform, so the answer is always null
// and a module serves its own strings.
HINSTANCE LoadLocalizedRes(HINSTANCE module);

}  // namespace QUORLocale
