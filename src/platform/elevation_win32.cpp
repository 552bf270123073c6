#include <windows.h>

#include "platform/elevation.h"

namespace elvano::platform {

bool HasAdministratorRights() {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    return true;
  }
  // With no token given, the thread's own (or a copy of the process's): a
  // group held for denying only is no membership.
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) return true;
  return member != FALSE;
}

}  // namespace elvano::platform
