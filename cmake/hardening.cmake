# Hardening the way Debian builds its packages: a stack protector, checked buffer functions,
# format-string checks, and a read-only relocation table bound at start. Each flag is added only
# where the flags a packager passed hold none of its kind, so that theirs win.

option(PHONEBOOK_HARDEN "Compile and link with the hardening flags Debian uses" ON)

function(phonebook_harden)
  if(NOT PHONEBOOK_HARDEN)
    return()
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(compile_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  set(link_flags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${config}}")
  if(NOT compile_flags MATCHES "-f(no-)?stack-protector")
    add_compile_options(-fstack-protector-strong)
  endif()
  if(NOT compile_flags MATCHES "-Wformat")
    add_compile_options(-Wformat -Werror=format-security)
  endif()
  # The checked functions need optimisation (glibc warns at -O0, and dpkg-buildflags leaves them out
  # under DEB_BUILD_OPTIONS=noopt), and would hide calls from the sanitizers. The flags' last -O
  # decides; with none, a single build type has no optimisation, and a multi-config generator's
  # Debug alone.
  string(REGEX MATCHALL "(^| )-O[^ ]*" levels " ${compile_flags}")
  set(optimised TRUE)
  if(levels)
    list(GET levels -1 level)
    if(level MATCHES "-O0$")
      set(optimised FALSE)
    endif()
  elseif(NOT CMAKE_CONFIGURATION_TYPES)
    set(optimised FALSE)
  endif()
  if(optimised AND NOT compile_flags MATCHES "_FORTIFY_SOURCE" AND NOT PHONEBOOK_SANITIZE
     AND NOT PHONEBOOK_FUZZ)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  if(NOT link_flags MATCHES "relro")
    add_link_options(LINKER:-z,relro)
  endif()
  # A packager's -z lazy chooses the binding as surely as -z now would.
  if(NOT link_flags MATCHES "-z,(now|lazy)|-z (now|lazy)")
    add_link_options(LINKER:-z,now)
  endif()
endfunction()

# Debug information names the build's own directories; mapped to fixed names, two builds of the
# same sources in different places give the same bytes.
function(phonebook_map_build_paths)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endfunction()
