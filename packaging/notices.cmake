# The notices of the libraries compiled and linked into the program, written
# for each package from packaging/notices/: one NAME.notice a library, with
# the fields What, Files, Copyright and License (a line that begins with a
# space goes on with the field before it), and one LICENCE.txt a licence's
# text. The program's own licence is LICENSE at the top: its copyright line,
# then the text of the MIT licence.

set(NOTICES ${CMAKE_CURRENT_LIST_DIR}/notices)

# Reads the fields of NAME.notice into PREFIX_what, PREFIX_files,
# PREFIX_copyright (its lines joined by line feeds) and PREFIX_license in the
# caller's scope. Stops the configuration on a line of no field, or a field
# missing.
function(read_notice name prefix)
  file(STRINGS ${NOTICES}/${name}.notice lines)
  set(field "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ (.*)$" AND field)
      string(APPEND value_${field} "\n${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([A-Za-z]+): (.*)$")
      string(TOLOWER "${CMAKE_MATCH_1}" field)
      set(value_${field} "${CMAKE_MATCH_2}")
    else()
      message(FATAL_ERROR "${NOTICES}/${name}.notice: a line of no field: ${line}")
    endif()
  endforeach()
  foreach(field what files copyright license)
    if(NOT DEFINED value_${field})
      message(FATAL_ERROR "${NOTICES}/${name}.notice has no field ${field}")
    endif()
    set(${prefix}_${field} "${value_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Sets out to the program's copyright holders, from LICENSE's copyright line
# ("2026 The Tollenbrix authors"), and text_out to the text of its licence.
function(own_licence out text_out)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]*)\n\n")
    message(FATAL_ERROR "LICENSE has no line Copyright (c) YEAR HOLDERS")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  string(FIND "${licence}" "${CMAKE_MATCH_0}" at)
  string(LENGTH "${CMAKE_MATCH_0}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${licence}" ${at} -1 text)
  set(${text_out} "${text}" PARENT_SCOPE)
endfunction()

# Sets out to the text of the licence called name (MIT: the program's own).
function(licence_text name out)
  if(name STREQUAL "MIT")
    own_licence(holders text)
  else()
    file(READ ${NOTICES}/${name}.txt text)
  endif()
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Sets out to text as the lines of a field that go on: each begun with a
# space, an empty one as " .".
function(dep5_lines text out)
  string(REPLACE "\n" "\n " text " ${text}")
  # Twice, for the empty lines that follow one another.
  string(REPLACE "\n \n" "\n .\n" text "${text}\n")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes out, the Debian package's copyright file in the machine-readable
# format: the program's files under its own licence, a paragraph for each
# library of the list names, and each licence's text once.
function(write_debian_copyright out contact names)
  own_licence(holders own_text)
  string(CONCAT doc "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
          "Upstream-Name: tollenbrix\nUpstream-Contact: ${contact}\n"
          "Comment: The program in /usr/bin/tollenbrix is built from the files of\n"
          " Tollenbrix and from the headers of the libraries below, which are\n"
          " compiled into it. The libraries it links at run time come with\n"
          " notices of their own.\n\n"
          "Files: *\nCopyright: ${holders}\nLicense: MIT\n")
  set(licences MIT)
  foreach(name IN LISTS names)
    read_notice(${name} n)
    string(REPLACE "\n" "\n " copyright "${n_copyright}")
    string(APPEND doc "\nFiles: ${n_files}\nCopyright: ${copyright}\nLicense: ${n_license}\n"
         "Comment: ${n_what}\n")
    list(APPEND licences ${n_license})
  endforeach()
  list(REMOVE_DUPLICATES licences)
  foreach(licence IN LISTS licences)
    licence_text(${licence} text)
    dep5_lines("${text}" text)
    string(APPEND doc "\nLicense: ${licence}\n${text}")
  endforeach()
  file(WRITE ${out} "${doc}")
endfunction()

# Writes out, the plain text of the notices for a package that has no
# copyright file of its own (the Windows zip): the program's own licence is
# in license_file; then intro, a paragraph of lines; then each library of
# the list names, with what it does, who holds its copyright and its
# licence; then each licence's text once.
function(write_notices_text out license_file intro names)
  own_licence(holders own_text)
  string(CONCAT doc "Tollenbrix: the notices of the libraries in the program\n"
          "=======================================================\n\n"
          "The program is Tollenbrix's own code, Copyright (c) ${holders},\n"
          "under the MIT licence (${license_file}), and code of the libraries below,\n"
          "each under its own licence, whose text follows the list.\n\n${intro}\n")
  set(licences "")
  foreach(name IN LISTS names)
    read_notice(${name} n)
    string(REPLACE "\n" "\n    " copyright "${n_copyright}")
    string(APPEND doc "\n${n_what}\n  Copyright (c) ${copyright}\n  Licence: ${n_license}\n")
    list(APPEND licences ${n_license})
  endforeach()
  list(REMOVE_DUPLICATES licences)
  foreach(licence IN LISTS licences)
    licence_text(${licence} text)
    string(LENGTH "${licence}" length)
    string(REPEAT "-" ${length} rule)
    string(APPEND doc "\n\n${licence}\n${rule}\n\n${text}\n")
  endforeach()
  file(WRITE ${out} "${doc}")
endfunction()
