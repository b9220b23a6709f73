# Build helpers shared by every folder.

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(KIV_WIN32 ON)
  set(KIV_PLATFORM win32)
  if(KIV_CDECL)
    set(KIV_CALLCONV __cdecl)
  else()
    set(KIV_CALLCONV __stdcall)
  endif()
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # Everything links statically: the DLLs import only Windows system DLLs.
  set(KIV_STATIC_LINK -static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
else()
  set(KIV_WIN32 OFF)
  set(KIV_PLATFORM linux)
  set(KIV_CALLCONV "")
  set(KIV_STATIC_LINK "")
endif()

# One macro picks the exports' calling convention (see include/kivdrv.h).
add_compile_definitions("KIVAPI=${KIV_CALLCONV}")
add_compile_options(-Wall -Wextra)

if(NOT KIV_WIN32 AND KIV_SANITIZE)
  add_compile_options(-fsanitize=${KIV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KIV_SANITIZE})
endif()

# The include directories of the source tree ("ipgate/telnet_port.h" from the top, the public
# header beside it), for every target built from it. Hosts written from the public header alone
# (examples/, tests/win32/header_host) name include/ instead.
add_library(kiv_includes INTERFACE)
target_include_directories(kiv_includes INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)

# Writes a module-definition file for the NAME/ARGBYTES pairs. With __stdcall the compiler
# decorates NAME as NAME@ARGBYTES: style EXPORT aliases each plain name to its decorated
# symbol (the DLL exports plain names); style IMPORT lists the decorated names, for dlltool's
# --kill-at to import them under their plain names.
function(kiv_write_module_def out library style)
  set(text "LIBRARY ${library}\nEXPORTS\n")
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} name)
    list(GET args ${j} bytes)
    if(NOT KIV_CALLCONV STREQUAL "__stdcall")
      string(APPEND text "  ${name}\n")
    elseif(style STREQUAL "IMPORT")
      string(APPEND text "  ${name}@${bytes}\n")
    else()
      string(APPEND text "  ${name} = ${name}@${bytes}\n")
    endif()
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()

# The exports of one of our DLLs under their plain names.
function(kiv_write_def out library)
  kiv_write_module_def(${out} ${library} EXPORT ${ARGN})
endfunction()

# The module definition shipped for hosts (build/<dir>/host-def/LIBRARY.def, see
# scripts/dist.sh): the exports as a host's import library needs them, for dlltool --kill-at.
function(kiv_write_host_def library)
  get_filename_component(stem ${library} NAME_WE)
  kiv_write_module_def(${CMAKE_BINARY_DIR}/host-def/${stem}.def ${library} IMPORT ${ARGN})
endfunction()

# The five driver exports with their argument sizes.
set(KIV_DRIVER_EXPORTS OpenKivDriver 12 CloseKivDriver 4 ReadKivDriver 24 WriteKivDriver 24 StatKivDriver 20)

find_package(Threads REQUIRED)

# GoogleTest: natively from the system packages, for Windows built from its sources (by
# default Debian's, from the googletest package).
if(KIV_WIN32)
  set(KIV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows test programs")
  if(NOT TARGET gtest)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KIV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(KIV_GTEST_LIBS gtest gmock)
  set(KIV_GTEST_MAIN gtest_main)
else()
  find_package(GTest REQUIRED)
  set(KIV_GTEST_LIBS GTest::gtest GTest::gmock)
  set(KIV_GTEST_MAIN GTest::gtest_main)
endif()

# kiv_add_test(name SOURCES ... LIBS ... [WIN32_ONLY] [NATIVE_ONLY] [MAIN] [LABELS ...] [TIMEOUT s])
# Adds a GoogleTest program and registers each of its cases as a ctest test of its own, named
# <name>.<Suite>.<Case>, so that a failing or hung case shows alone and costs only its own time
# limit: TIMEOUT s (default 60) is each case's limit, not the program's. In the Windows build
# the cases run under Wine (the toolchain's emulator, cmake/wine-run.sh) from the folder that
# holds the DLLs; they are listed when ctest starts, after each build of the program, rather
# than at build time, when the build's Wine prefix may not be made yet. A Windows test program
# ends the processes it started when it ends (tests/support/children_end_with_test_win32.cpp).
include(GoogleTest)
function(kiv_add_test name)
  cmake_parse_arguments(T "WIN32_ONLY;NATIVE_ONLY;MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_WIN32_ONLY AND NOT KIV_WIN32)
    return()
  endif()
  if(T_NATIVE_ONLY AND KIV_WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${KIV_GTEST_LIBS} Threads::Threads ${KIV_STATIC_LINK})
  if(T_MAIN)
    target_link_libraries(${name} PRIVATE ${KIV_GTEST_MAIN})
  endif()
  target_link_libraries(${name} PRIVATE kiv_includes)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  if(KIV_WIN32)
    set(labels win32 ${T_LABELS})
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/children_end_with_test_win32.cpp)
    # The prefix also for the listing, which runs outside ctest's test environment.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;KIV_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;${CMAKE_CROSSCOMPILING_EMULATOR}")
    gtest_discover_tests(${name} TEST_PREFIX "${name}." TEST_LIST ${name}_cases NO_PRETTY_VALUES
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "KIV_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
  else()
    set(labels native ${T_LABELS})
    gtest_discover_tests(${name} TEST_PREFIX "${name}." TEST_LIST ${name}_cases NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 60)
  endif()
  # The labels and the limit, given to the cases once ctest has listed them (a list of labels
  # does not pass whole through the listing's own properties).
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_properties.cmake)
  file(WRITE ${properties}
    "set_tests_properties(\${${name}_cases} PROPERTIES LABELS \"${labels}\" TIMEOUT ${T_TIMEOUT})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()

# kiv_add_scenario_test(name DLL driver SOURCES ... [NATIVE_SOURCES ...] [WINE_SOURCES ...]
#                       [NATIVE_LIBS ...] [WINE_LIBS ...] [LABELS ...] [TIMEOUT s])
# One test body for both modes, over tests/support/driver_host.h: native_<name> links the
# driver's logic (kiv_<driver>) into the program, win32_<name> loads <driver>.dll under Wine.
# NATIVE_SOURCES and WINE_SOURCES hold what only one mode has, NATIVE_LIBS and WINE_LIBS what
# only one mode links (such as the simulated node library: natively its core, under Wine the
# import library of its DLL). TIMEOUT is each case's limit, as in kiv_add_test.
function(kiv_add_scenario_test name)
  cmake_parse_arguments(T "" "DLL;TIMEOUT" "SOURCES;NATIVE_SOURCES;WINE_SOURCES;NATIVE_LIBS;WINE_LIBS;LABELS"
    ${ARGN})
  if(KIV_WIN32)
    set(labels ${T_LABELS})
    list(REMOVE_ITEM labels tsan) # the sanitizers run natively only
    kiv_add_test(win32_${name} MAIN SOURCES ${T_SOURCES} ${T_WINE_SOURCES}
      LIBS kiv_test_driver_host ${T_WINE_LIBS} LABELS ${labels} TIMEOUT ${T_TIMEOUT})
    add_dependencies(win32_${name} ${T_DLL})
  else()
    kiv_add_test(native_${name} MAIN SOURCES ${T_SOURCES} ${T_NATIVE_SOURCES}
      LIBS kiv_test_driver_host kiv_${T_DLL} ${T_NATIVE_LIBS} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
