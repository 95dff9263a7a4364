# Cross-build for the handset's 32-bit ARM (armv4t, soft float) with Debian's armel
# toolchain; the armel OpenSSL and GoogleTest come from the sysroot scripts/setup unpacks.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
get_filename_component(_top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(VEXA_ARMEL_SYSROOT "${_top}/build/sysroot-armel")
set(CMAKE_FIND_ROOT_PATH "${VEXA_ARMEL_SYSROOT}" /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
# The project's own code targets the handset's CPU; Debian's armel libraries are ARMv5TE,
# so qemu runs the tests on its default CPU.
# Debian keeps the architecture's own headers (openssl/opensslconf.h) under include/<triplet>.
set(_multiarch_inc "-isystem ${VEXA_ARMEL_SYSROOT}/usr/include/arm-linux-gnueabi")
set(CMAKE_C_FLAGS_INIT "-march=armv4t -marm ${_multiarch_inc}")
set(CMAKE_CXX_FLAGS_INIT "-march=armv4t -marm ${_multiarch_inc}")
# The static libcrypto finds OpenSSL's legacy module (and the libcrypto it loads) only
# when told where they are in the sysroot.
set(_armel_lib "${VEXA_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi")
set(CMAKE_CROSSCOMPILING_EMULATOR env OPENSSL_MODULES=${_armel_lib}/ossl-modules qemu-arm -L /usr/arm-linux-gnueabi
    -E LD_LIBRARY_PATH=${_armel_lib})
set(OPENSSL_USE_STATIC_LIBS TRUE)
# The static libcrypto uses 64-bit atomics, which armv4t gets from libatomic.
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-latomic")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")
set(OPENSSL_ROOT_DIR "${VEXA_ARMEL_SYSROOT}/usr")
