# What the Linux cross builds share; a toolchain file sets FRESHSIG_CROSS_TRIPLET (the GNU
# name of the target, as Debian's g++-TRIPLET names it) and FRESHSIG_QEMU (qemu-user's name
# of the target) and, where it needs them, FRESHSIG_QEMU_OPTIONS, then includes this. The tests are built for the target and run under
# qemu-user, named as Debian 12 (qemu-user-static) or 13 (qemu-user) installs it.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${FRESHSIG_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FRESHSIG_CROSS_TRIPLET}-g++)

find_program(FRESHSIG_QEMU_PROGRAM NAMES qemu-${FRESHSIG_QEMU}-static qemu-${FRESHSIG_QEMU})
if(FRESHSIG_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FRESHSIG_QEMU_PROGRAM} ${FRESHSIG_QEMU_OPTIONS})
endif()

# Debian's cross compilers find the target's headers and libraries themselves; GoogleTest is
# built from its source for the target.
set(CMAKE_FIND_ROOT_PATH /usr/${FRESHSIG_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
