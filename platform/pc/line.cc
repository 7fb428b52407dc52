#include "platform/pc/line.h"

namespace platform {

// Out of line, with the code every cycle runs (the monitor asks at each
// cycle's end), rather than in a page of its own where the header's copy
// would land.
[[gnu::hot]] std::string Line::Trouble() const { return {}; }

}  // namespace platform
