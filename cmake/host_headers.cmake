# SPDX-License-Identifier: MIT
# A library of headers only, taken from the host for every build: the
# Windows build too, which puts only the library's own folder on its path
# (through a link in the build folder), never the host's whole include
# folder, whose other headers are the host's and not mingw-w64's.
#
#   use_host_headers(TARGET SCOPE VARIABLE PROBE FOLDER WHAT)
#
# finds PROBE (a header under FOLDER) into the cache's VARIABLE, stops with
# WHAT (the library and its Debian package) when it is missing, and adds
# the folder to TARGET's include path as a system folder in SCOPE.
function(use_host_headers target scope variable probe folder what)
  find_path(${variable} ${probe} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${variable})
    message(FATAL_ERROR "${what} not found")
  endif()
  set(only ${CMAKE_CURRENT_BINARY_DIR}/${folder}-only)
  file(MAKE_DIRECTORY ${only})
  file(CREATE_LINK ${${variable}}/${folder} ${only}/${folder} SYMBOLIC)
  target_include_directories(${target} SYSTEM ${scope} ${only})
endfunction()
