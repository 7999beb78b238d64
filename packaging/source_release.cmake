# Writes the source release with git archive, under a git configuration of its own: the caller's
# and the system's are left out, and git's defaults restated over the clone's own, since the file
# modes (tar.umask), the compressor (tar.tar.gz.command), line ends (core.autocrlf) and further
# attributes (core.attributesFile) would all change the bytes. Only the caller's safe.directory
# entries are passed on, on the command line: they change no byte, and without them git refuses
# a checkout that another user owns, as a container's, a sudo build's or a CI runner's may be.
#   cmake -DGIT=path -DSOURCE=dir -DRELEASE=name -DOUTPUT=file -P source_release.cmake

# Only the system, global and command-line scopes count for safe.directory: git ignores the
# repository's own.
execute_process(COMMAND "${GIT}" config --get-all --show-scope safe.directory
                WORKING_DIRECTORY "${SOURCE}" OUTPUT_VARIABLE entries RESULT_VARIABLE status)
set(safe)
if(status EQUAL 0)
  string(REPLACE "\n" ";" entries "${entries}")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^(system|global|command)\t(.*)$")
      list(APPEND safe -c "safe.directory=${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
unset(ENV{GIT_CONFIG_PARAMETERS})
unset(ENV{GIT_CONFIG_COUNT})
execute_process(
  COMMAND "${GIT}" -C "${SOURCE}" ${safe} -c tar.umask=0002 -c core.autocrlf=false
          -c core.attributesFile=/dev/null
          archive --format=tar.gz "--prefix=${RELEASE}/" -o "${OUTPUT}" HEAD
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git archive failed")
endif()
