// Progress of a long operation in percent (0 to 100), reported by the thread that does the work.
// The one progress type of the operations that pages and the CLI run (erase, dump, replacement,
// generation); the upgrade reports lines through ProgressLog instead.
#pragma once

#include <functional>

namespace qirvo {

using ProgressCallback = std::function<void(int percent)>;

}  // namespace qirvo
