# What an install wrote, so that the uninstall removes exactly that. CMake's own
# install_manifest.txt names the files without DESTDIR and none of the directories, so a staged
# install would be undone on the live system, and the directories it made would stay behind.
#
# The install includes this file from its script: first to note which of its directories do not
# exist yet, last to add those and the files it wrote, with DESTDIR, to the build tree's record.
# The uninstall target runs it as a script with PHONEBOOK_RECORD set, and removes what the record
# names: the files, then each directory if it is empty, deepest first.

# Sets `out` to the directories, of `dirs` (relative to the install prefix, or absolute) and their
# parents, that do not exist yet, as full paths under DESTDIR.
function(phonebook_missing_dirs out dirs)
  set(missing)
  foreach(dir IN LISTS dirs)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    get_filename_component(dir "$ENV{DESTDIR}${dir}" ABSOLUTE)
    while(NOT EXISTS "${dir}")
      list(APPEND missing "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES missing)
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# Adds to `record` the directories `dirs` that the install made and the files it wrote, as
# `files` names them without DESTDIR. An earlier install's entries stay, since its files and
# directories are still there until the uninstall.
function(phonebook_write_record record dirs files)
  set(lines)
  if(EXISTS "${record}")
    file(STRINGS "${record}" lines)
  endif()
  foreach(dir IN LISTS dirs)
    list(APPEND lines "dir ${dir}")
  endforeach()
  foreach(path IN LISTS files)
    get_filename_component(path "$ENV{DESTDIR}${path}" ABSOLUTE)
    list(APPEND lines "file ${path}")
  endforeach()
  list(REMOVE_DUPLICATES lines)
  list(JOIN lines "\n" text)
  file(WRITE "${record}" "${text}\n")
endfunction()

function(phonebook_uninstall record)
  if(NOT EXISTS "${record}")
    message(FATAL_ERROR "${record}: no install to undo")
  endif()
  file(STRINGS "${record}" lines)
  set(dirs)
  foreach(line IN LISTS lines)
    if(line MATCHES "^file (.+)$")
      if(EXISTS "${CMAKE_MATCH_1}" OR IS_SYMLINK "${CMAKE_MATCH_1}")
        message(STATUS "Removing: ${CMAKE_MATCH_1}")
        file(REMOVE "${CMAKE_MATCH_1}")
      endif()
    elseif(line MATCHES "^dir (.+)$")
      list(APPEND dirs "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # A parent's path is a beginning of its child's, so the reverse order of the sorted paths puts
  # each directory before its parent.
  list(SORT dirs)
  list(REVERSE dirs)
  foreach(dir IN LISTS dirs)
    if(NOT IS_DIRECTORY "${dir}")
      continue()
    endif()
    file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(left)
      message(STATUS "Keeping: ${dir}, which holds files of others")
      continue()
    endif()
    message(STATUS "Removing: ${dir}")
    file(REMOVE_RECURSE "${dir}")
  endforeach()
  file(REMOVE "${record}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED PHONEBOOK_RECORD)
  phonebook_uninstall("${PHONEBOOK_RECORD}")
endif()
