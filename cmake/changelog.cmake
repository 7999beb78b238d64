# The program's one version and its date are those of the newest entry of CHANGELOG, the upstream
# changelog, whose first line reads "phonebook 0.1.0 (2026-12-22)". A tree without debian/ (a port,
# or a distribution that packages it another way) builds from that alone; where debian/changelog
# is there, its newest entry must be a Debian form of the same version.
#
# phonebook_read_changelog sets, in the caller's scope:
#   PHONEBOOK_VERSION       the upstream version
#   PHONEBOOK_VERSION_CMAKE its leading numbers, at most four, which is what project() takes
#   PHONEBOOK_DATE          the entry's date as YYYY-MM-DD, for the manual page

function(phonebook_read_changelog path)
  file(STRINGS "${path}" head LIMIT_COUNT 1)
  if(NOT head MATCHES "^phonebook ([0-9][A-Za-z0-9.+~]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
    message(FATAL_ERROR "${path}: the first line is not \"phonebook VERSION (YYYY-MM-DD)\"")
  endif()
  set(version "${CMAKE_MATCH_1}")
  set(date "${CMAKE_MATCH_2}")
  string(REGEX MATCH "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?" numbers "${version}")
  set(PHONEBOOK_VERSION "${version}" PARENT_SCOPE)
  set(PHONEBOOK_VERSION_CMAKE "${numbers}" PARENT_SCOPE)
  set(PHONEBOOK_DATE "${date}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
endfunction()

# Stops the configure unless the newest entry of the Debian changelog at `path` is for the source
# package phonebook, at a Debian version of `version`: [epoch:]upstream[-revision], where upstream
# is `version` itself or `version` followed by a packager's + or ~ part (0.1.0+nmu1,
# 0.1.0~bpo12+1, 0.1.0+dfsg).
function(phonebook_check_debian_changelog path version)
  file(STRINGS "${path}" head LIMIT_COUNT 1)
  if(NOT head MATCHES "^([a-z0-9][a-z0-9.+-]*) \\(([^ )]+)\\)")
    message(FATAL_ERROR "${path}: the first line names no source package and version")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL "phonebook")
    message(FATAL_ERROR "${path}: the newest entry is for the source package ${CMAKE_MATCH_1}, "
                        "not phonebook")
  endif()
  set(debian "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${debian}")
  string(REGEX REPLACE "-[A-Za-z0-9.+~]+$" "" upstream "${upstream}")
  string(FIND "${upstream}" "${version}" at)
  set(rest "")
  if(at EQUAL 0)
    string(LENGTH "${version}" length)
    string(SUBSTRING "${upstream}" ${length} -1 rest)
  endif()
  if(NOT at EQUAL 0 OR NOT rest MATCHES "^([+~].*)?$")
    message(FATAL_ERROR "${path}: the newest entry's version ${debian} is not a Debian version of "
                        "${version}, the version of CHANGELOG's newest entry")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
endfunction()
