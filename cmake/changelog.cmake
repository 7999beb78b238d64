# The program's one version and its date are those of the newest entry of debian/changelog, so
# that a packager's entry (a revision, an NMU, a backport) is the version everywhere at once.
#
# Sets, in the caller's scope:
#   PHONEBOOK_VERSION       the upstream version: the Debian version less its epoch and revision
#                           (0.1.0+nmu1 and 0.1.0~bpo12+1 stay whole, 1:0.1.0-2 gives 0.1.0)
#   PHONEBOOK_VERSION_CMAKE its leading numbers, at most four, which is what project() takes
#   PHONEBOOK_DATE          the entry's date as YYYY-MM-DD, for the manual page

function(phonebook_read_changelog path)
  file(STRINGS ${path} head LIMIT_COUNT 1)
  # Debian's version syntax: [epoch:]upstream[-revision], the upstream part starting with a digit.
  if(NOT head MATCHES "^phonebook \\(([0-9]+:)?([0-9][A-Za-z0-9.+~-]*)\\) ")
    message(FATAL_ERROR "${path}: the first line names no version")
  endif()
  set(upstream "${CMAKE_MATCH_2}")
  if(upstream MATCHES "^(.+)-[A-Za-z0-9.+~]+$")
    set(upstream "${CMAKE_MATCH_1}")
  endif()
  string(REGEX MATCH "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?" numbers "${upstream}")

  # The first trailer line is the newest entry's: " -- Name <address>  Tue, 22 Dec 2026 ...".
  file(STRINGS ${path} trailer REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${path}: the newest entry has no date")
  endif()
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months "${CMAKE_MATCH_2}" month)
  if(month EQUAL -1)
    message(FATAL_ERROR "${path}: the newest entry's date has no month")
  endif()
  math(EXPR month "${month} + 1")
  foreach(part month CMAKE_MATCH_1)
    string(LENGTH "${${part}}" length)
    if(length EQUAL 1)
      set(${part} "0${${part}}")
    endif()
  endforeach()

  set(PHONEBOOK_VERSION "${upstream}" PARENT_SCOPE)
  set(PHONEBOOK_VERSION_CMAKE "${numbers}" PARENT_SCOPE)
  set(PHONEBOOK_DATE "${CMAKE_MATCH_3}-${month}-${CMAKE_MATCH_1}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
endfunction()
