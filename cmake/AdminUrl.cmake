# The administration address follows the service address unless it is given:
# a build for https://service.example/ must not send administrators to
# localhost.
#
# ELVANO_ADMIN_URL empty (the default) becomes <origin of ELVANO_SERVICE_URL>/admin/
# (scheme, host and port; the service address holds no user information). A
# value derived that way is derived again when the service address changes in
# an existing build folder; a value given by hand is kept. A given value must be
# an absolute http or https address.
function(elvano_admin_url_from_service service_url out_var)
  if(NOT service_url MATCHES "^(https://[^/]+)/")
    message(FATAL_ERROR "ELVANO_SERVICE_URL has no origin to derive ELVANO_ADMIN_URL from: ${service_url}")
  endif()
  set(${out_var} "${CMAKE_MATCH_1}/admin/" PARENT_SCOPE)
endfunction()

macro(elvano_resolve_admin_url)
  elvano_admin_url_from_service("${ELVANO_SERVICE_URL}" _elvano_admin_derived)
  # Folders configured before the address was derived hold the old fixed
  # default, which counts as derived too.
  if(NOT DEFINED ELVANO_ADMIN_URL_DERIVED)
    set(_elvano_admin_previous "https://localhost:8443/admin/")
  else()
    set(_elvano_admin_previous "${ELVANO_ADMIN_URL_DERIVED}")
  endif()
  if(ELVANO_ADMIN_URL STREQUAL "" OR ELVANO_ADMIN_URL STREQUAL _elvano_admin_previous)
    set(ELVANO_ADMIN_URL "${_elvano_admin_derived}" CACHE STRING
        "Address of the administration interface that ends the closing messages (empty: <origin of ELVANO_SERVICE_URL>/admin/)"
        FORCE)
    set(ELVANO_ADMIN_URL_DERIVED "${_elvano_admin_derived}" CACHE INTERNAL
        "ELVANO_ADMIN_URL as last derived from ELVANO_SERVICE_URL")
  elseif(NOT ELVANO_ADMIN_URL MATCHES "^https?://[^/ ]+(/[^ ]*)?$")
    message(FATAL_ERROR "ELVANO_ADMIN_URL must be an absolute http or https address, or empty to follow ELVANO_SERVICE_URL: ${ELVANO_ADMIN_URL}")
  else()
    # Given by hand: no longer follows the service address.
    set(ELVANO_ADMIN_URL_DERIVED "" CACHE INTERNAL
        "ELVANO_ADMIN_URL as last derived from ELVANO_SERVICE_URL")
  endif()
endmacro()
