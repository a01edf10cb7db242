#include "lib.h"

namespace korvane {

int run(int, char**) { return 0; }

}  // namespace korvane
