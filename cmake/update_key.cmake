# The update path's build-time facts: where the program looks for the release manifest (the settings
# file may name another address) and the public key whose signature a manifest must carry (nothing may
# replace it after the build). The release build refuses to configure without a key given to it; other
# builds carry the test key of tests/update/keys, whose private half the tests sign with.
#
# Sets QELT_UPDATE_KEY_XY (the key's point as 128 hex digits) and QELT_UPDATE_KEY_IS_TEST.
set(QELT_UPDATE_URL "https://updates.qelt-swap.example/qelt-swap-update.manifest" CACHE STRING
    "Where the program finds the signed release manifest (https)")
set(QELT_UPDATE_KEY "" CACHE FILEPATH
    "PEM public key (ECDSA P-256) that signs release manifests; required by the release build")
set(QELT_TEST_UPDATE_KEY ${PROJECT_SOURCE_DIR}/tests/update/keys/test-update-key.pub.pem)

if(NOT QELT_UPDATE_URL MATCHES "^https://[^\"\\\\ ]+$")
  message(FATAL_ERROR "QELT_UPDATE_URL must be an https address without blanks, quotes or backslashes: ${QELT_UPDATE_URL}")
endif()

set(update_key ${QELT_UPDATE_KEY})
if(NOT update_key)
  if(QELT_PACKAGE)
    message(FATAL_ERROR "The release build needs the public key that signs update manifests: "
            "-DQELT_UPDATE_KEY=/path/to/release-update-key.pub.pem (README, \"Releasing\"). "
            "Tests use -DQELT_UPDATE_KEY=${QELT_TEST_UPDATE_KEY}.")
  endif()
  set(update_key ${QELT_TEST_UPDATE_KEY})
endif()
if(NOT EXISTS ${update_key})
  message(FATAL_ERROR "QELT_UPDATE_KEY: no such file: ${update_key}")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${update_key} ${QELT_TEST_UPDATE_KEY})

# The key's SubjectPublicKeyInfo is a fixed prefix for P-256 followed by the uncompressed point 04 X Y.
function(qelt_public_key_point pem out)
  find_program(QELT_OPENSSL openssl REQUIRED)
  set(der ${CMAKE_BINARY_DIR}/update-key-check.der)
  execute_process(COMMAND ${QELT_OPENSSL} pkey -pubin -in ${pem} -outform DER -out ${der}
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "${pem} is not a PEM public key. Make it from the private key with "
            "openssl pkey -in KEY.pem -pubout -out KEY.pub.pem, and keep the private key off build machines.")
  endif()
  file(READ ${der} hex HEX)
  file(REMOVE ${der})
  set(prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
  string(LENGTH "${hex}" length)
  string(FIND "${hex}" "${prefix}" at)
  if(NOT length EQUAL 182 OR NOT at EQUAL 0)
    message(FATAL_ERROR "${pem} is not an ECDSA P-256 (prime256v1) public key")
  endif()
  string(SUBSTRING "${hex}" 54 128 point)
  set(${out} ${point} PARENT_SCOPE)
endfunction()

qelt_public_key_point(${update_key} QELT_UPDATE_KEY_XY)
qelt_public_key_point(${QELT_TEST_UPDATE_KEY} test_point)
if(QELT_UPDATE_KEY_XY STREQUAL test_point)
  set(QELT_UPDATE_KEY_IS_TEST ON)
  if(QELT_PACKAGE)
    message(WARNING "This release build carries the TEST update key: fit for the tests only, never for users.")
  endif()
else()
  set(QELT_UPDATE_KEY_IS_TEST OFF)
endif()
