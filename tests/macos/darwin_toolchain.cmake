# Configures this project as a macOS build, for the portability check
# (scripts/check-macos.sh): CMake then makes every choice it makes on a Mac
# (APPLE is true, the Darwin and dns_sd sources, the Objective-C++ shell) and
# lists what it would compile in compile_commands.json. The compilers are
# clang and libc++, the nearest this machine has to Xcode's; their target
# stays Linux, so nothing is ever linked.
set(CMAKE_SYSTEM_NAME Darwin)
# Full paths: CMake looks for the Objective-C++ compiler only by that.
find_program(clang_c clang-19 REQUIRED)
find_program(clang_cxx clang++-19 REQUIRED)
set(CMAKE_C_COMPILER ${clang_c})
set(CMAKE_CXX_COMPILER ${clang_cxx})
set(CMAKE_OBJCXX_COMPILER ${clang_cxx})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Asked for by CMake's Darwin setup, never run: nothing is installed.
find_program(CMAKE_INSTALL_NAME_TOOL true REQUIRED)
set(CMAKE_OSX_DEPLOYMENT_TARGET 14.0 CACHE STRING "")

set(stand_ins ${CMAKE_CURRENT_LIST_DIR})
# Debian's Boost.Asio 1.74 still uses std::result_of, which libc++ drops in
# C++20; Homebrew's newer Boost does not (the check says so when it runs).
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -D_LIBCPP_ENABLE_CXX20_REMOVED_TYPE_TRAITS -isystem ${stand_ins}/include -include ${stand_ins}/linux_only_names.h")
# The shell parses against GNUstep's AppKit and Foundation, on GCC's
# Objective-C runtime headers (after libc++'s and clang's own, whose
# <stddef.h> must win), with the AppKit names GNUstep lacks forced in front.
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_OBJCXX_FLAGS_INIT
  "${CMAKE_CXX_FLAGS_INIT} -fblocks -fobjc-runtime=gcc -fconstant-string-class=NSConstantString \
-DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1 \
-isystem /usr/include/GNUstep -idirafter ${gcc_include} -include ${stand_ins}/appkit_compat.h \
-Wobjc-method-access -Wundeclared-selector -Wprotocol -Wincomplete-implementation")

# A generated source (the embedded page) is then made on its own, without
# first compiling the libraries its target links.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
