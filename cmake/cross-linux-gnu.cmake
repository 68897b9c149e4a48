# Cross-builds for another Linux machine with Debian's g++-<triplet> packages; the triplet comes
# from ADDRTRANS_TRIPLET (aarch64-linux-gnu, s390x-linux-gnu, ...). What it builds runs here
# under the matching qemu-user emulator, with the triplet's libraries for a dynamic executable.
if(NOT ADDRTRANS_TRIPLET)
  set(ADDRTRANS_TRIPLET "$ENV{ADDRTRANS_TRIPLET}")
endif()
if(NOT ADDRTRANS_TRIPLET)
  message(FATAL_ERROR "name the target in ADDRTRANS_TRIPLET, such as aarch64-linux-gnu")
endif()
set(ADDRTRANS_TRIPLET "${ADDRTRANS_TRIPLET}" CACHE STRING "The Debian triplet of the target")

# The processor of each triplet, and the emulator that runs it.
set(processors aarch64-linux-gnu=aarch64:aarch64 arm-linux-gnueabi=arm:arm arm-linux-gnueabihf=arm:arm
  i686-linux-gnu=i686:i386 mips64el-linux-gnuabi64=mips64:mips64el powerpc64le-linux-gnu=ppc64le:ppc64le
  s390x-linux-gnu=s390x:s390x riscv64-linux-gnu=riscv64:riscv64 x86_64-linux-gnu=x86_64:x86_64)
foreach(entry ${processors})
  if(entry MATCHES "^${ADDRTRANS_TRIPLET}=([^:]+):(.+)$")
    set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
    set(emulator qemu-${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT emulator)
  message(FATAL_ERROR "no emulator known for ${ADDRTRANS_TRIPLET}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ADDRTRANS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ADDRTRANS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ADDRTRANS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator} -L /usr/${ADDRTRANS_TRIPLET})
set(ADDRTRANS_EMULATOR "${emulator}" CACHE INTERNAL "The emulator that runs what is built here")
