# find_package for what the build cannot do without: when the package is missing, the build
# stops with the Debian package that provides it instead of CMake's own search report.
#
#   quarvel_find_required(OpenSSL libssl-dev 3 COMPONENTS Crypto)
macro(quarvel_find_required name debian_package)
  find_package(${name} ${ARGN})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${name} was not found: install Debian's ${debian_package} "
                        "(scripts/install_deps.sh installs every package quarvel builds with).")
  endif()
endmacro()
