# Authenticode signatures for the Windows build. Set FLASHKEEL_SIGN_CERT and FLASHKEEL_SIGN_KEY
# (paths of a PEM certificate and its unencrypted PEM key) in the environment when configuring,
# and FLASHKEEL_SIGN_TIMESTAMP_URL, a time-stamp server (or none); the build then signs both programs, the
# installer and its uninstaller. Only the paths are kept in the cache, never the key.
# What the environment says at a configure wins over what an earlier one kept.
foreach(var CERT KEY TIMESTAMP_URL)
  if(DEFINED ENV{FLASHKEEL_SIGN_${var}})
    set(FLASHKEEL_SIGN_${var} "$ENV{FLASHKEEL_SIGN_${var}}" CACHE STRING "" FORCE)
  endif()
endforeach()
set(FLASHKEEL_SIGN_CERT "" CACHE STRING "PEM certificate for signing (empty: no signing)")
set(FLASHKEEL_SIGN_KEY "" CACHE STRING "Unencrypted PEM private key for signing")
set(FLASHKEEL_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server (none: sign without one)")

set(FLASHKEEL_SIGN_COMMAND "")
if(FLASHKEEL_SIGN_CERT OR FLASHKEEL_SIGN_KEY)
  if(NOT EXISTS "${FLASHKEEL_SIGN_CERT}" OR NOT EXISTS "${FLASHKEEL_SIGN_KEY}")
    message(FATAL_ERROR "Signing needs both FLASHKEEL_SIGN_CERT and FLASHKEEL_SIGN_KEY as existing files")
  endif()
  find_program(FLASHKEEL_OSSLSIGNCODE osslsigncode REQUIRED)
  # A signature without a time-stamp lapses with the certificate: only when asked for.
  set(timestamp "${FLASHKEEL_SIGN_TIMESTAMP_URL}")
  if(NOT timestamp)
    message(FATAL_ERROR "Signing needs a time-stamp server in FLASHKEEL_SIGN_TIMESTAMP_URL "
                        "(FLASHKEEL_SIGN_TIMESTAMP_URL=none signs without one)")
  endif()
  set(FLASHKEEL_SIGN_COMMAND ${PROJECT_SOURCE_DIR}/packaging/windows/sign.sh
                             ${FLASHKEEL_SIGN_CERT} ${FLASHKEEL_SIGN_KEY} ${timestamp})
  message(STATUS "Windows programs are signed with ${FLASHKEEL_SIGN_CERT}")
endif()

# Signs a program after each link.
function(flashkeel_sign_program target)
  if(FLASHKEEL_SIGN_COMMAND)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${FLASHKEEL_SIGN_COMMAND} $<TARGET_FILE:${target}>
                       VERBATIM)
  endif()
endfunction()
