// The upload of a backup configuration's service form for the newly
// registered machine.
#pragma once

#include <string>

#include "common/result.h"
#include "service/credentials.h"
#include "transport/https.h"

namespace elvano::service {

// PATCH <service base URL>configuration with the form as body, the machine's
// Basic credentials and Content-Type application/json. Status 200 is success;
// 401 gives "ERR_UNAUTHORIZED", any other status "ERR_CONF_REQ <status>", a
// transport failure its simplified network error code. The form is taken
// over and sent from its own buffer: pass it moved, and the run holds it once.
Status SendConfigForm(std::string form, const Credentials& machine,
                      const transport::HttpsSender& sender = transport::SendHttps);

}  // namespace elvano::service
