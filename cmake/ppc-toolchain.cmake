# 32-bit big-endian PowerPC, the boards' architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
# The board's libraries and headers: the sysroot given (-DCMAKE_SYSROOT=...,
# as an embedded build system passes it), else the distribution's cross libc.
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
else()
  set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The emulator runs the tests and the simulator; the board's programs and
# their installation need none.
find_program(TB_QEMU_PPC qemu-ppc-static)
if(TB_QEMU_PPC)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TB_QEMU_PPC})
endif()
