# Compiles through ccache when it is installed, so that a tree built before on
# this machine, in this clone or in another one, is rebuilt from the cache.
# The cache is keyed on the preprocessed source and the compiler's flags, so a
# changed header or flag is never served stale. Paths are made relative to the
# clone (base_dir) and the working directory is left out of the key
# (hash_dir), so a fresh clone in another folder hits too; debug information
# names paths relative to the clone for the same reason.
#
# Off with -DOCELIX_COMPILER_CACHE=OFF; the cache lives where ccache keeps it
# by default (CCACHE_DIR to move it).
option(OCELIX_COMPILER_CACHE "Compile through ccache when it is installed" ON)
find_program(OCELIX_CCACHE ccache)
if(OCELIX_COMPILER_CACHE AND OCELIX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
    /usr/bin/env
    "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
    CCACHE_NOHASHDIR=true
    # Four trees (native, two sanitizers, arm64) come close to ccache's
    # default of 5 GB.
    CCACHE_MAXSIZE=12G
    "${OCELIX_CCACHE}")
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()
