#include "app/dialogs/dialogs.hpp"

namespace qelt {

// The dialogs are not built yet: nothing is chosen, nothing opens.
bool ShowPlatformPathDialog(bool) { return false; }
void showRoomDialog() {}

}  // namespace qelt
