# The Debian package declares the libraries it needs, as dpkg-shlibdeps
# finds them with the help of the file program. Without them CPack would
# build a package that declares nothing and installs anywhere.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(FIELDTOOLS_SHLIBDEPS dpkg-shlibdeps)
  find_program(FIELDTOOLS_FILE file)
  if(NOT FIELDTOOLS_SHLIBDEPS OR NOT FIELDTOOLS_FILE)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps and file "
      "to declare its dependencies: packaging/deps package "
      "(apt-get install dpkg-dev file)")
  endif()
endif()
