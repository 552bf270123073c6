/*
 * Each Check method applies the matching rule from rules.cpp to one field: login, password or
 * machine name.
 */
#include "registration/registration.h"

#include "registration/rules.h"

namespace elvano::registration {

bool Registration::CheckIduser() const { return IsValidLogin(Iduser); }
bool Registration::CheckPassword() const { return IsValidPassword(Password.view()); }
bool Registration::CheckIdmac() const { return IsValidMachineName(Idmac); }

}  // namespace elvano::registration
