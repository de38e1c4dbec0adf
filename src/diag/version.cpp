#include "diag/version.hpp"

namespace qelt {

const char* programVersion() { return QELT_VERSION; }

}  // namespace qelt
