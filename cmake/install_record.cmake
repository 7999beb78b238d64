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
#
# A path may hold any byte but NUL, and a CMake list splits at a semicolon (and not inside
# brackets): every path here goes through lists and the record percent-encoded, and is decoded
# only where a file is named.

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

# Sets `out` to `path` with the bytes that CMake's lists, regular expressions and the record's lines
# treat apart written as %XX: the list separator and brackets, the backslash, the line feed and the
# percent sign itself.
function(phonebook_encode out path)
  string(REPLACE "%" "%25" path "${path}")
  string(REPLACE "\\" "%5C" path "${path}")
  string(REPLACE "[" "%5B" path "${path}")
  string(REPLACE "]" "%5D" path "${path}")
  string(REPLACE "\n" "%0A" path "${path}")
  string(REPLACE ";" "%3B" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Sets `out` to the path that phonebook_encode() gave `encoded`.
function(phonebook_decode out encoded)
  string(REPLACE "%3B" ";" path "${encoded}")
  string(REPLACE "%0A" "\n" path "${path}")
  string(REPLACE "%5D" "]" path "${path}")
  string(REPLACE "%5B" "[" path "${path}")
  string(REPLACE "%5C" "\\" path "${path}")
  string(REPLACE "%25" "%" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Sets `out` to the directories, of `dirs` (relative to the install prefix, or absolute) and their
# parents, that do not exist yet, as full paths under DESTDIR, encoded.
function(phonebook_missing_dirs out dirs)
  set(missing)
  foreach(dir IN LISTS dirs)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    get_filename_component(dir "$ENV{DESTDIR}${dir}" ABSOLUTE)
    while(NOT EXISTS "${dir}")
      phonebook_encode(encoded "${dir}")
      list(APPEND missing "${encoded}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES missing)
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# Sets `out` to the files of `manifest`, CMAKE_INSTALL_MANIFEST_FILES, encoded. The install joins
# their paths with semicolons, which a path under the prefix may hold too: a path that begins with
# the prefix runs to the first semicolon after it.
function(phonebook_manifest_files out manifest)
  set(files)
  string(LENGTH "${CMAKE_INSTALL_PREFIX}" prefix_length)
  while(NOT manifest STREQUAL "")
    set(skip 0)
    string(FIND "${manifest}" "${CMAKE_INSTALL_PREFIX}" at)
    if(at EQUAL 0)
      set(skip ${prefix_length})
    endif()
    string(SUBSTRING "${manifest}" ${skip} -1 rest)
    string(FIND "${rest}" ";" end)
    if(end EQUAL -1)
      set(path "${manifest}")
      set(manifest "")
    else()
      math(EXPR end "${skip} + ${end}")
      string(SUBSTRING "${manifest}" 0 ${end} path)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${manifest}" ${end} -1 manifest)
    endif()
    if(NOT path STREQUAL "")
      phonebook_encode(encoded "${path}")
      list(APPEND files "${encoded}")
    endif()
  endwhile()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Adds to the record for this DESTDIR the directories `dirs` that the install made and the files
# that `manifest` names without DESTDIR. An earlier install's entries stay, since its files and
# directories are still there until the uninstall.
function(phonebook_write_record build_dir dirs manifest)
  phonebook_record_path(record "${build_dir}")
  set(lines)
  if(EXISTS "${record}")
    phonebook_read_record(lines "${record}")
  endif()
  foreach(dir IN LISTS dirs)
    list(APPEND lines "dir ${dir}")
  endforeach()
  phonebook_manifest_files(files "${manifest}")
  foreach(encoded IN LISTS files)
    phonebook_decode(path "${encoded}")
    get_filename_component(path "$ENV{DESTDIR}${path}" ABSOLUTE)
    phonebook_encode(encoded "${path}")
    list(APPEND lines "file ${encoded}")
  endforeach()
  list(REMOVE_DUPLICATES lines)
  list(JOIN lines "\n" text)
  file(WRITE "${record}" "${text}\n")
endfunction()

# Sets `out` to the lines of the record at `path`, whose paths are encoded.
function(phonebook_read_record out path)
  file(READ "${path}" text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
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
  phonebook_read_record(lines "${record}")
  set(dirs)
  foreach(line IN LISTS lines)
    if(line MATCHES "^file (.+)$")
      phonebook_decode(file "${CMAKE_MATCH_1}")
      if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(STATUS "Removing: ${file}")
        file(REMOVE "${file}")
      endif()
    elseif(line MATCHES "^dir (.+)$")
      list(APPEND dirs "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # A parent's path is a beginning of its child's, also encoded, so the reverse order of the sorted
  # paths puts each directory before its parent.
  list(SORT dirs)
  list(REVERSE dirs)
  foreach(encoded IN LISTS dirs)
    phonebook_decode(dir "${encoded}")
    if(NOT IS_DIRECTORY "${dir}" OR IS_SYMLINK "${dir}")
      continue()
    endif()
    # rmdir removes only an empty directory; a pattern of the path, which may hold brackets or a
    # star, could miss what is in it.
    execute_process(COMMAND rmdir -- "${dir}" RESULT_VARIABLE kept ERROR_QUIET)
    if(kept)
      message(STATUS "Keeping: ${dir}, which holds files of others")
    else()
      message(STATUS "Removing: ${dir}")
    endif()
  endforeach()
  file(REMOVE "${record}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED PHONEBOOK_BUILD_DIR)
  phonebook_uninstall("${PHONEBOOK_BUILD_DIR}")
endif()
