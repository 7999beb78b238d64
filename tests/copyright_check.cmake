# The copyright files (packaging/copyright, which an install ships, and debian/copyright) hold the
# licence in the machine-readable format; each must hold LICENSE's holder and text, word for word,
# so that they cannot drift apart.
#   cmake -DLICENSE=path -DCOPYRIGHT=path -P copyright_check.cmake
file(READ ${LICENSE} license)
file(READ ${COPYRIGHT} copyright)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "${LICENSE}: no copyright line followed by the licence text")
endif()
set(holder "${CMAKE_MATCH_1}")
# The copyright format folds a paragraph break into " ." and indents every line by one blank.
string(REPLACE "\n\n" "\n.\n" folded "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " folded " ${folded}")
string(FIND "${copyright}" "\nCopyright: ${holder}\nLicense: Expat\n\nLicense: Expat\n${folded}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${COPYRIGHT} does not hold the holder and text of ${LICENSE} under Expat")
endif()
