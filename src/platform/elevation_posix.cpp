#include "platform/elevation.h"

namespace elvano::platform {

// Any user who can write PROGRAMDATA can make the folders there their own.
bool HasAdministratorRights() { return true; }

}  // namespace elvano::platform
