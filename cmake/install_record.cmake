# What an install wrote, so that the uninstall removes exactly that. CMake's own
# install_manifest.txt names the files without DESTDIR and none of the directories, so a staged
# install would be undone on the live system, and the directories it made would stay behind.
#
# The install includes this file from its script: first to note which of its directories do not
# exist yet, last to add those and the files it wrote, with DESTDIR, to the build tree's record for
# that DESTDIR. The uninstall target runs it as a script with PHONEBOOK_BUILD_DIR set, and removes
# what the record for its own DESTDIR names: the files, then each directory if it is empty, deepest
# first. As with automake's `make DESTDIR=... uninstall`, DESTDIR names the tree to clean: a staged
# install is undone only with the same DESTDIR, and one to the live prefix only without.

# Sets `out` to the record, in `build_dir`, of the installs made with the DESTDIR of the
# environment: one for the live prefix, and one for each staging tree, named by its DESTDIR as
# given (less any trailing slash), so that a relative one names the same record from any
# working directory.
function(phonebook_record_path out build_dir)
  set(destdir "$ENV{DESTDIR}")
  string(REGEX REPLACE "(.)/+$" "\\1" destdir "${destdir}")
  if(destdir STREQUAL "")
    set(${out} "${build_dir}/install_record.txt" PARENT_SCOPE)
  else()
    string(SHA256 key "${destdir}")
    set(${out} "${build_dir}/install_record-${key}.txt" PARENT_SCOPE)
  endif()
endfunction()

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

# Adds to the record for this DESTDIR the directories `dirs` that the install made and the files it wrote, as
# `files` names them without DESTDIR. An earlier install's entries stay, since its files and
# directories are still there until the uninstall.
function(phonebook_write_record build_dir dirs files)
  phonebook_record_path(record "${build_dir}")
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

function(phonebook_uninstall build_dir)
  phonebook_record_path(record "${build_dir}")
  if(NOT EXISTS "${record}")
    if("$ENV{DESTDIR}" STREQUAL "")
      message(STATUS "Nothing to uninstall: no install to the prefix since the last uninstall")
    else()
      message(STATUS "Nothing to uninstall: no install with DESTDIR=$ENV{DESTDIR} since the last "
                     "uninstall")
    endif()
    return()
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

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED PHONEBOOK_BUILD_DIR)
  phonebook_uninstall("${PHONEBOOK_BUILD_DIR}")
endif()
