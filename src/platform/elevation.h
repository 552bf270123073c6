// Whether this process may give the data folders to SYSTEM and the
// Administrators group, as the files facility does (Folder::MakePrivate).
#pragma once

namespace elvano::platform {

// Windows: the run's token (the thread's, else the process's) holds the
// Administrators group enabled, as an elevated process's does (an
// administrator's console that was not elevated holds it for denying only).
// A check that cannot be made counts as held: the folder set-up then reports
// what it meets.
//
// POSIX: always true. The data folders there are made the running user's own
// (mode 0700), which needs no right beyond writing PROGRAMDATA.
bool HasAdministratorRights();

}  // namespace elvano::platform
