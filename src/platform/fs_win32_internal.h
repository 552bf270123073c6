// The access rights the files facility gives what it makes private on Windows,
// built apart from applying them so that they can be read back and checked.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/result.h"
#include "platform/fs.h"

namespace elvano::platform::internal {

// Who owns what a private descriptor is applied to: the Administrators group,
// or the creator's default (a caller that is not an administrator cannot give
// a file it creates to the Administrators group).
enum class Owner { Administrators, CreatorDefault };

// The security descriptor of a private folder (`for_folder`) or file: owned
// as `owner` says, with a protected access list (nothing inherited from the
// parent) that gives full control to SYSTEM and to the Administrators group
// only, passed on to everything a folder holds. `access` is the right each of
// the two is given (another kind of object has its own full-control mask).
// Self-relative. When it cannot be built: kFileSystemError, the detail the
// system's text alone (the caller says what it was for).
Result<std::vector<unsigned char>> PrivateSecurityDescriptor(bool for_folder, Owner owner,
                                                             DWORD access = FILE_ALL_ACCESS);

// The descriptor of the mutex that holds a data folder for one run: full
// control for SYSTEM and the Administrators group only, owned as the creator's
// default.
Result<std::vector<unsigned char>> MutexSecurityDescriptor();

// The system's text for `error` in UTF-8, without its trailing line end and
// full stop ("error <n>" when the system has none).
std::string SystemText(DWORD error);

// `code` with the detail "<operation> <path>: <SystemText(error)>".
Error SystemError(const char* operation, const std::string& path, DWORD error,
                  const char* code = kFileSystemError);

}  // namespace elvano::platform::internal
