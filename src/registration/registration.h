// The run request: what the command line, the environment and the console
// questions gathered, checked by three rules and sent by RegisterMachine.
#pragma once

#include <string>

#include "platform/secret.h"

namespace elvano::registration {

inline constexpr const char* kDefaultType = "workstation";
inline constexpr const char* kDefaultContext = "elvanoRegistrationToolCli";

struct Registration {
  std::string Iduser;         // account login
  platform::Secret Password;  // account password, wiped when dropped
  std::string Idmac;          // machine name
  bool Target = false;
  bool BackupAppliance = false;
  std::string Type = kDefaultType;
  std::string Context = kDefaultContext;

  bool CheckIduser() const;
  bool CheckPassword() const;
  bool CheckIdmac() const;
};

}  // namespace elvano::registration
