# What every Debian cross toolchain shares: the triple's compiler, its sysroot under /usr/TRIPLE, and
# qemu-user over that sysroot to run what was built (CTest and the test discovery go through it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TOMAREL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOMAREL_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TOMAREL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${TOMAREL_CROSS_TRIPLE})
# The C++ runtime goes into each program, so that `qemu-ARCH -L /usr/TRIPLE PROGRAM` runs it as it is.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
