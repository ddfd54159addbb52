#include "platform/basalt/locale.h"

namespace QUORLocale {

// No satellite resource modules exist here; modules serve their own strings.
HINSTANCE LoadLocalizedRes(HINSTANCE) { return nullptr; }

}  // namespace QUORLocale
